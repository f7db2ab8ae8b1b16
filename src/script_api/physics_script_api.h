#pragma once
// The records behind the PhysicsWorld, Raycast, Actor and Mover script
// modules: a Raycast object that casts with a script callback, and the
// pending overlap query. Both deliver one physics update later, inside
// World.update, on the main thread.

#include "physics/physics_queries.h"
#include "script_api/script_callback.h"

namespace torven {

class SimulatedPhysicsWorld;

// A script's raycast: the query options it was made with and the callback
// each of its casts reports to. `request` is the template every cast copies
// (its owner is the raycast). While casts are pending, `self_reference`
// keeps the script's box alive, so the raycast outlives its results.
struct Raycast {
    explicit Raycast(Allocator& allocator) : request(allocator) {}

    SimulatedPhysicsWorld* world = nullptr;
    i32 mode = 1;  // 0 any, 1 closest, 2 all
    u32 padding = 0;
    QueryFilter filter{3, CollisionFilter{0, ~0ull}};
    ShapeCache shape_cache;
    RaycastCallback request;
    ScriptCallback callback;
    i32 self_reference = LUA_NOREF;
    u32 pending = 0;
};
static_assert(offsetof(Raycast, world) == 0 && offsetof(Raycast, mode) == 8 && offsetof(Raycast, filter) == 16 &&
              offsetof(Raycast, shape_cache) == 40 && offsetof(Raycast, request) == 56 &&
              alignof(Raycast) == 8);
static_assert(offsetof(Raycast, self_reference) == offsetof(Raycast, callback) + sizeof(ScriptCallback) &&
              sizeof(Raycast) == offsetof(Raycast, pending) + 4);

// One pending overlap query: the callback its result goes to.
struct OverlapCallback {
    ScriptCallback callback;
};
static_assert(sizeof(OverlapCallback) == 16 && alignof(OverlapCallback) == 8);

// Live overlap records (from the overlap call until delivery or teardown).
u32 pending_overlap_count();

}  // namespace torven
