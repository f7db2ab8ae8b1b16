/*
 * Runs raycasts and overlaps against a PhysX scene, either at once or in batches. A request
 * without a delivery function goes to the scene and is filled before the call returns. One with a
 * delivery function is copied to the heap and added to the filling batch; PhysX hands its results
 * to the on_ functions through the user pointer. deliver_queries swaps the two batches, starts the
 * newly filled one, then calls back and deletes the requests of the finished one.
 */
#include "physics/physics_queries.h"

#include <algorithm>
#include <cfloat>

#include "foundation/containers/hash_map.h"
#include "foundation/memory/temp_allocator.h"
#include "physics/physics_world.h"
#include "physx/nx_scene.h"

namespace torven {

// The batch is given the address of this object as its user pointer, so each request is allocated
// on its own and must not move or be deleted until its batch has finished.
struct SimulatedPhysicsWorld::SceneQueryRequest {
    explicit SceneQueryRequest(Allocator& allocator) : raycast(allocator), overlap(allocator) {}
    u32 kind;  // 0 raycast, 1 overlap
    Ray ray{{0, 0, 0}, {0, 0, 0}, FLT_MAX};
    RaycastCallback raycast;
    OverlapRequest overlap;
    NxGroupsMask mask;  // the batch keeps a pointer to it until executed
};

namespace {

constexpr u32 raycast_hints = 0x53;
// Capacity of the stack buffer that an immediate overlap fills, counted in shapes and not in
// actors.
constexpr u32 overlap_buffer_shapes = 300;

NxVec3 nx(const Vector3& v) { return NxVec3(v.x, v.y, v.z); }
Vector3 vec(const NxVec3& v) { return Vector3{v.x, v.y, v.z}; }

// Splits each 64-bit mask into its low and high halves. A first mask of 0x0000000200000001 gives
// bits0 = 1 and bits1 = 2; the second mask fills bits2 and bits3 the same way.
NxGroupsMask mask_of(const CollisionFilter& filter) {
    NxGroupsMask mask;
    mask.bits0 = static_cast<u32>(filter.first);
    mask.bits1 = static_cast<u32>(filter.first >> 32);
    mask.bits2 = static_cast<u32>(filter.second);
    mask.bits3 = static_cast<u32>(filter.second >> 32);
    return mask;
}

// The bits of types match the PhysX values for static (1) and dynamic (2) shapes; the mask drops
// higher bits, so 7 becomes 3.
NxShapesType shapes_type(const QueryFilter& filter) { return static_cast<NxShapesType>(filter.types & 3u); }

// Hits are appended one by one, so the copy keeps the storage it was built with and the caller's
// request may go away before delivery.
void copy_request(const RaycastCallback& from, RaycastCallback& to) {
    to.owner = from.owner;
    to.deliver = from.deliver;
    to.mode = from.mode;
    to.hit = from.hit;
    to.closest = from.closest;
    for (const RaycastHit& hit : from.hits)
        to.hits.push_back(hit);
}

void copy_request(const OverlapRequest& from, OverlapRequest& to) {
    to.owner = from.owner;
    to.deliver = from.deliver;
    for (const ActorHandle& handle : from.actors)
        to.actors.push_back(handle);
}

struct Geometry {
    NxSphere sphere;
    NxBounds3 bounds;
    NxBox box;
    NxCapsule capsule;
};

// Builds all four shapes from one pose and size, and the caller picks the one its kind needs. Size
// holds half extents: the bounds and box reach from c - s to c + s along their axes, and the
// sphere takes the largest of the three as its radius. The bounds ignore the rotation. Pose rows
// are used as they stand, so a scale in the pose would also stretch the capsule and distort the
// box.
Geometry geometry(const OverlapShape& shape) {
    Geometry g;
    const NxVec3 c(shape.pose.m[3][0], shape.pose.m[3][1], shape.pose.m[3][2]);
    const NxVec3 s = nx(shape.size);
    g.sphere = NxSphere(c, std::max(s.x, std::max(s.y, s.z)));
    g.bounds = NxBounds3(c - s, c + s);
    NxMat33 rotation;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            rotation(r, col) = shape.pose.m[col][r];
    // The pose keeps its axes in rows while the PhysX matrix wants them in columns, hence the
    // swapped indices in the loop above.
    g.box = NxBox(c, s, rotation);
    const f32 radius = std::max(s.x, s.z);
    // The capsule stands along the pose's y axis and size.y includes the round cap. A size of
    // (0.5, 2, 0.5) gives radius 0.5 and half 1.5, so the segment ends 1.5 from the centre and the
    // caps reach 2.
    const f32 half = s.y - radius;
    const NxVec3 axis(shape.pose.m[1][0], shape.pose.m[1][1], shape.pose.m[1][2]);
    g.capsule = NxCapsule(NxSegment(c + axis * half, c - axis * half), radius);
    return g;
}

// Appends every hit to the request (immediate all-hits raycasts).
struct MyRaycastReport final : NxUserRaycastReport {
    MyRaycastReport(SimulatedPhysicsWorld& w, RaycastCallback& r) : world(w), request(r) {}
    bool onHit(const NxRaycastHit& hit) override;
    SimulatedPhysicsWorld& world;
    RaycastCallback& request;
};

}  // namespace

RaycastHit SimulatedPhysicsWorld::hit_record(const NxRaycastHit& hit) {
    // The PhysX actor's userData holds the Actor; a hit without a shape is recorded with a null
    // one.
    Actor* actor = hit.shape ? static_cast<Actor*>(hit.shape->getActor().userData) : nullptr;
    return RaycastHit{vec(hit.worldImpact), vec(hit.worldNormal), hit.distance, make_handle(actor)};
}

bool MyRaycastReport::onHit(const NxRaycastHit& hit) {
    request.hits.push_back(world.hit_record(hit));
    // Returning true asks PhysX to go on to the next hit; false would end the raycast early.
    return true;
}

// Appends each actor once, in the order its first shape appears, however many of its shapes were
// hit. PhysX actors with no Actor in userData are left out. Earlier entries in out are kept and
// not compared.
void SimulatedPhysicsWorld::add_unique_actors(NxShape** shapes, u32 count, Array<ActorHandle>& out) {
    TempAllocator scratch;
    HashMap<NxActor*, u8> seen(scratch);
    for (u32 i = 0; i < count; ++i) {
        NxActor* px = &shapes[i]->getActor();
        if (seen.lookup(px))
            continue;
        seen[px] = 1;
        if (Actor* actor = static_cast<Actor*>(px->userData))
            out.push_back(make_handle(actor));
    }
}

// The request joins filling_requests_, which must stay paired with the filling_ batch, so the
// caller has to add its query to filling_ next. The list owns the request until deliver_queries or
// drop_requests deletes it.
SimulatedPhysicsWorld::SceneQueryRequest* SimulatedPhysicsWorld::defer(u32 kind, const QueryFilter& filter) {
    SceneQueryRequest* request = allocator_.make_new<SceneQueryRequest>(allocator_);
    request->kind = kind;
    request->mask = mask_of(filter.filter);
    filling_requests_.push_back(request);
    return request;
}

// Common path of the three raycast modes: 0 any, 1 closest, 2 all. The presence of a delivery
// function decides between batch and scene.
void SimulatedPhysicsWorld::raycast(u32 mode, const Ray& ray, const QueryFilter& filter, ShapeCache& cache,
                                    RaycastCallback& request) {
    // A shape remembered from before an actor was destroyed may no longer exist, so a changed
    // count drops it.
    if (cache.destroyed_actors != destroyed_actors_) {
        cache.shape = nullptr;
        cache.destroyed_actors = destroyed_actors_;
    }
    const NxRay px_ray(nx(ray.origin), nx(ray.direction));
    const NxShapesType types = shapes_type(filter);
    if (request.deliver) {
        SceneQueryRequest* deferred = defer(0, filter);
        deferred->ray = ray;
        copy_request(request, deferred->raycast);
        // on_raycast_query sees only the stored request, so the mode must be kept there for it to
        // know where the hits go.
        deferred->raycast.mode = static_cast<i32>(mode);
        const NxGroupsMask* mask = &deferred->mask;
        if (mode == 0)
            filling_->raycastAnyShape(px_ray, types, 0xFFFFFFFFu, ray.max_distance, mask, nullptr, deferred);
        else if (mode == 1)
            filling_->raycastClosestShape(px_ray, types, raycast_hints, 0xFFFFFFFFu, ray.max_distance, mask, nullptr,
                                          deferred);
        else
            filling_->raycastAllShapes(px_ray, types, 0xFFFFFFFFu, ray.max_distance, raycast_hints, mask, deferred);
        return;
    }
    // A mask on the stack is enough here, because the scene calls finish before this function
    // returns.
    const NxGroupsMask mask = mask_of(filter.filter);
    if (mode == 0) {
        request.hit = scene_->raycastAnyShape(px_ray, types, 0xFFFFFFFFu, ray.max_distance, &mask);
    } else if (mode == 1) {
        NxRaycastHit hit;
        NxShape* shape =
            scene_->raycastClosestShape(px_ray, types, hit, 0xFFFFFFFFu, ray.max_distance, raycast_hints, &mask);
        request.hit = shape != nullptr;
        // On a miss closest keeps its old contents, so callers must test hit first.
        if (shape)
            request.closest = hit_record(hit);
    } else {
        MyRaycastReport report(*this, request);
        scene_->raycastAllShapes(px_ray, report, types, 0xFFFFFFFFu, ray.max_distance, raycast_hints, &mask);
    }
}

void SimulatedPhysicsWorld::raycast_any(const Ray& r, const QueryFilter& f, ShapeCache& c, RaycastCallback& q) {
    raycast(0, r, f, c, q);
}
void SimulatedPhysicsWorld::raycast_closest(const Ray& r, const QueryFilter& f, ShapeCache& c, RaycastCallback& q) {
    raycast(1, r, f, c, q);
}
bool SimulatedPhysicsWorld::raycast_closest_position(const Vector3& origin, const Vector3& direction, f32 length,
                                                     Vector3& hit) {
    TempAllocator scratch;
    // This request has no delivery function, so it is answered inside the call and can live in
    // scratch memory. On a miss the output position is left untouched.
    RaycastCallback request(scratch);
    ShapeCache cache;
    // Every group: particles collide with whatever the world holds.
    raycast(1, Ray{origin, direction, length}, QueryFilter{3, CollisionFilter{~0ull, ~0ull}}, cache, request);
    if (!request.hit)
        return false;
    hit = request.closest.position;
    return true;
}

void SimulatedPhysicsWorld::raycast_all(const Ray& r, const QueryFilter& f, ShapeCache& c, RaycastCallback& q) {
    raycast(2, r, f, c, q);
}

void SimulatedPhysicsWorld::overlap(const OverlapShape& shape, const QueryFilter& filter, OverlapRequest& request) {
    // An unknown kind queues nothing and leaves the request as it was. It also means the default
    // cases below can only be the capsule.
    if (shape.kind > overlap_capsule)
        return;
    const Geometry g = geometry(shape);
    const NxShapesType types = shapes_type(filter);
    if (request.deliver) {
        SceneQueryRequest* deferred = defer(1, filter);
        copy_request(request, deferred->overlap);
        const NxGroupsMask* mask = &deferred->mask;
        switch (shape.kind) {
        case overlap_sphere: filling_->overlapSphereShapes(g.sphere, types, 0xFFFFFFFFu, mask, deferred); break;
        case overlap_aabb: filling_->overlapAABBShapes(g.bounds, types, 0xFFFFFFFFu, mask, deferred); break;
        case overlap_obb: filling_->overlapOBBShapes(g.box, types, 0xFFFFFFFFu, mask, deferred); break;
        default: filling_->overlapCapsuleShapes(g.capsule, types, 0xFFFFFFFFu, mask, deferred); break;
        }
        return;
    }
    const NxGroupsMask mask = mask_of(filter.filter);
    NxShape* shapes[overlap_buffer_shapes];
    NxU32 n = 0;
    switch (shape.kind) {
    case overlap_sphere:
        n = scene_->overlapSphereShapes(g.sphere, types, overlap_buffer_shapes, shapes, nullptr, 0xFFFFFFFFu, &mask);
        break;
    case overlap_aabb:
        n = scene_->overlapAABBShapes(g.bounds, types, overlap_buffer_shapes, shapes, nullptr, 0xFFFFFFFFu, &mask);
        break;
    case overlap_obb:
        n = scene_->overlapOBBShapes(g.box, types, overlap_buffer_shapes, shapes, nullptr, 0xFFFFFFFFu, &mask);
        break;
    default:
        n = scene_->overlapCapsuleShapes(g.capsule, types, overlap_buffer_shapes, shapes, nullptr, 0xFFFFFFFFu, &mask);
        break;
    }
    // The count is clamped so that reading never passes the end of the buffer: a reported 350
    // would still read 300.
    add_unique_actors(shapes, std::min<u32>(n, overlap_buffer_shapes), request.actors);
}

// The user pointer is the request given to the batch when the query was queued.
void SimulatedPhysicsWorld::on_boolean_query(void* user, bool result) {
    static_cast<SceneQueryRequest*>(user)->raycast.hit = result;
}

void SimulatedPhysicsWorld::on_raycast_query(void* user, u32 count, const NxRaycastHit* hits) {
    // With no hits the request keeps the values copied when it was queued.
    if (count == 0)
        return;
    RaycastCallback& request = static_cast<SceneQueryRequest*>(user)->raycast;
    request.hit = 1;
    if (request.mode == 1) {
        request.closest = hit_record(hits[0]);
    } else if (request.mode == 2) {
        // Hits are appended, so results reported in several calls for one request add up.
        for (u32 i = 0; i < count; ++i)
            request.hits.push_back(hit_record(hits[i]));
    }
}

void SimulatedPhysicsWorld::on_shape_query(void* user, u32 count, NxShape** shapes) {
    add_unique_actors(shapes, count, static_cast<SceneQueryRequest*>(user)->overlap.actors);
}

void SimulatedPhysicsWorld::deliver_queries() {
    // Asks without waiting. While the batch is still running nothing changes, and new requests
    // keep gathering in the filling list.
    if (!in_flight_->finish(false))
        return;
    // Batches and request lists must swap together. If A is in flight with its requests and B is
    // filling, B becomes the one in flight and is executed, while A and its finished requests move
    // to the filling side. Once the list is emptied below, A can take new queries.
    std::swap(in_flight_, filling_);
    std::swap(in_flight_requests_, filling_requests_);
    in_flight_->execute();
    // The finished requests; callbacks may queue new ones in the filling list.
    Array<SceneQueryRequest*> finished(allocator_);
    // Moving the list out first lets a callback push new requests without changing the array this
    // loop walks, and without their being deleted here.
    std::swap(finished, filling_requests_);
    for (SceneQueryRequest* request : finished) {
        if (request->kind == 0 && request->raycast.deliver)
            request->raycast.deliver(*this, request->raycast);
        else if (request->kind == 1 && request->overlap.deliver)
            request->overlap.deliver(*this, request->overlap);
        // The request dies right after its callback, so a callback must copy whatever it wants to
        // keep.
        allocator_.delete_object(request);
    }
}

// Deletes requests without delivering them. The batch behind the list must be done with them,
// since it holds pointers to both the requests and their masks. Emptying the list keeps them from
// being deleted twice.
void SimulatedPhysicsWorld::drop_requests(Array<SceneQueryRequest*>& list) {
    for (SceneQueryRequest* request : list)
        allocator_.delete_object(request);
    list.resize(0);
}

}  // namespace torven
