// The scene's immediate raycasts and overlaps.

#include "physx/query_engine.h"
#include "physx/scene_impl.h"
#include "physx/shape_impl.h"

namespace nxi {
namespace {

// Shapes touching the volume (none for a null volume) go to the buffer,
// as far as it holds, and all of them to the callback.
NxU32 run_overlap(const SceneImpl& scene, const QueryVolume* volume, NxShapesType types, NxU32 capacity,
                  NxShape** shapes, NxUserEntityReport<NxShape*>* callback, NxU32 groups, const NxGroupsMask* mask,
                  bool accurate) {
    // Stays empty for a null volume, so the result is then 0 and the callback is not called.
    std::vector<ShapeImpl*> found;
    if (volume)
        overlap(scene, *volume, make_query_filter(types, groups, mask), accurate, found);
    NxU32 written = 0;
    // The buffer limits only what is copied. With 5 shapes found and a capacity of 3, the buffer
    // gets the first 3 and the return value is 3, while the callback still receives all 5; without
    // a buffer the return value is 5.
    if (shapes) {
        for (ShapeImpl* s : found) {
            if (written == capacity)
                break;
            shapes[written++] = s;
        }
    }
    if (callback && !found.empty()) {
        // The callback expects an array of NxShape*, and an array of ShapeImpl* cannot be passed
        // as one, so each pointer is converted. The array lives only until the callback returns.
        std::vector<NxShape*> all(found.begin(), found.end());
        callback->onEvent(NxU32(all.size()), all.data());
    }
    return shapes ? written : NxU32(found.size());
}

} // namespace

// The unnamed last parameter, the caller's shape cache, is neither read nor written.
bool SceneImpl::raycastAnyShape(const NxRay& ray, NxShapesType types, NxU32 groups, NxReal max_distance,
                                const NxGroupsMask* mask, NxShape**) const {
    std::vector<RayHit> hits;
    raycast(*this, ray, max_distance, make_query_filter(types, groups, mask), RayMode::any, hits);
    return !hits.empty();
}

NxShape* SceneImpl::raycastClosestShape(const NxRay& ray, NxShapesType types, NxRaycastHit& hit, NxU32 groups,
                                        NxReal max_distance, NxU32 hint_flags, const NxGroupsMask* mask,
                                        NxShape**) const {
    std::vector<RayHit> hits;
    raycast(*this, ray, max_distance, make_query_filter(types, groups, mask), RayMode::closest, hits);
    // On a miss the caller's hit is left untouched, so it may be read only when the returned shape
    // is not null.
    if (hits.empty())
        return nullptr;
    fill_raycast_hit(hits[0], hint_flags, hit);
    return hits[0].shape;
}

NxU32 SceneImpl::raycastAllShapes(const NxRay& ray, NxUserRaycastReport& report, NxShapesType types, NxU32 groups,
                                  NxReal max_distance, NxU32 hint_flags, const NxGroupsMask* mask) const {
    // All hits are gathered, nearest first, before the first one is reported. A report that stops
    // early therefore saves callbacks but not the search.
    std::vector<RayHit> hits;
    raycast(*this, ray, max_distance, make_query_filter(types, groups, mask), RayMode::all, hits);
    NxU32 reported = 0;
    for (const RayHit& h : hits) {
        NxRaycastHit out;
        fill_raycast_hit(h, hint_flags, out);
        // Counted before the answer is looked at, so the hit that ends the walk is included: if
        // onHit() returns false on the second of five hits, the result is 2.
        ++reported;
        if (!report.onHit(out))
            break;
    }
    return reported;
}

NxU32 SceneImpl::overlapSphereShapes(const NxSphere& sphere, NxShapesType types, NxU32 capacity, NxShape** shapes,
                                     NxUserEntityReport<NxShape*>* callback, NxU32 groups, const NxGroupsMask* mask,
                                     bool accurate) {
    // The volume is a local that run_overlap() uses only during the call, so passing its address
    // is enough.
    QueryVolume volume = sphere_volume(sphere);
    return run_overlap(*this, &volume, types, capacity, shapes, callback, groups, mask, accurate);
}

NxU32 SceneImpl::overlapAABBShapes(const NxBounds3& bounds, NxShapesType types, NxU32 capacity, NxShape** shapes,
                                   NxUserEntityReport<NxShape*>* callback, NxU32 groups, const NxGroupsMask* mask,
                                   bool accurate) {
    QueryVolume volume = aabb_volume(bounds);
    // Emptiness is asked of the bounds themselves, not of the converted volume. Empty bounds
    // become a null volume, which matches nothing.
    return run_overlap(*this, bounds.isEmpty() ? nullptr : &volume, types, capacity, shapes, callback, groups, mask,
                       accurate);
}

NxU32 SceneImpl::overlapOBBShapes(const NxBox& box, NxShapesType types, NxU32 capacity, NxShape** shapes,
                                  NxUserEntityReport<NxShape*>* callback, NxU32 groups, const NxGroupsMask* mask,
                                  bool accurate) {
    QueryVolume volume = obb_volume(box);
    return run_overlap(*this, &volume, types, capacity, shapes, callback, groups, mask, accurate);
}

NxU32 SceneImpl::overlapCapsuleShapes(const NxCapsule& capsule, NxShapesType types, NxU32 capacity, NxShape** shapes,
                                      NxUserEntityReport<NxShape*>* callback, NxU32 groups, const NxGroupsMask* mask,
                                      bool accurate) {
    // Like the other overlap methods, this one differs only in the conversion to a QueryVolume;
    // buffer, callback and count follow the rules of run_overlap().
    QueryVolume volume = capsule_volume(capsule);
    return run_overlap(*this, &volume, types, capacity, shapes, callback, groups, mask, accurate);
}

} // namespace nxi
