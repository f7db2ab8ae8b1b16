#pragma once
// Scene queries of a physics world: raycasts (any, closest, all hits) and
// overlaps (sphere, axis-aligned box, oriented box, capsule). A request
// without a delivery function is answered inside the call; one with a
// delivery function is copied into the filling batch, executed by the next
// update and delivered by a later one (never after the world is destroyed).
//
//   RaycastCallback r(allocator);
//   world.raycast_closest(ray, filter, cache, r);   // immediate: r.hit, r.closest

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "physics/physics_properties.h"

namespace torven {

class SimulatedPhysicsWorld;
struct Actor;

struct ActorHandle {
    Actor* actor;
    i32 serial;
};

// types: 1 static shapes, 2 dynamic shapes, 3 both.
struct QueryFilter {
    u32 types = 3;
    CollisionFilter filter;
};

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
    f32 max_distance;
};

// Reset (shape cleared, count updated) whenever actors were destroyed since.
struct ShapeCache {
    void* shape = nullptr;
    u32 destroyed_actors = 0;
};

struct RaycastHit {
    Vector3 position;
    Vector3 normal;
    f32 distance;
    ActorHandle actor;
};

struct RaycastCallback {
    using Deliver = void (*)(SimulatedPhysicsWorld& world, RaycastCallback& request);
    explicit RaycastCallback(Allocator& allocator) : hits(allocator) {}
    void* owner = nullptr;
    Deliver deliver = nullptr;
    i32 mode = 1;  // 0 any, 1 closest, 2 all
    u8 hit = 0;
    RaycastHit closest{{0, 0, 0}, {0, 0, 0}, 0, {nullptr, -1}};
    Array<RaycastHit> hits;
};

struct OverlapRequest {
    using Deliver = void (*)(SimulatedPhysicsWorld& world, OverlapRequest& request);
    explicit OverlapRequest(Allocator& allocator) : actors(allocator) {}
    void* owner = nullptr;
    Deliver deliver = nullptr;
    Array<ActorHandle> actors;
};

enum : u32 { overlap_sphere = 0, overlap_aabb = 1, overlap_obb = 2, overlap_capsule = 3 };

struct OverlapShape {
    u32 kind;
    Matrix4x4 pose;  // centre in the last row
    Vector3 size;
};

}  // namespace torven
