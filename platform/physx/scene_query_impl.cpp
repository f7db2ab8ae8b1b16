/*
 * Collects raycasts and overlaps and answers them later as a batch through the user's report
 * object. Each query method packs its arguments into a Query and returns a placeholder at once.
 * execute() then either answers the pending queries on the spot, in synchronous mode, or sets them
 * aside until finish() is called. Both ways end in answer(), which runs the queries in order with
 * the same engine the scene's immediate queries use.
 */
#include "physx/scene_query_impl.h"

#include "physx/scene_impl.h"
#include "physx/shape_impl.h"

namespace nxi {
// Fills in what all kinds share; the caller adds the ray or the volume. The filter holds the
// groups mask by value, so the query does not depend on the caller's pointer later, whereas
// user_data is kept as a bare pointer and handed back with the answer.
SceneQueryImpl::Query SceneQueryImpl::make(Query::Kind kind, NxShapesType types, NxU32 groups, const NxGroupsMask* mask,
                                           void* user_data) {
    Query q;
    q.kind = kind;
    q.filter = make_query_filter(types, groups, mask);
    q.user_data = user_data;
    return q;
}

void SceneQueryImpl::execute() {
    if (desc_.executeMode == NX_SQE_SYNCHRONOUS) {
        std::vector<Query> batch;
        // Emptying pending_ before answering keeps the batch separate from the member, so queries
        // added from a report callback do not disturb the loop over it.
        batch.swap(pending_);
        answer(batch);
        return;
    }
    // A batch handed over before the last one was finished joins it.
    executed_.insert(executed_.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    // Moving the elements out leaves their moved-from shells in the vector, so it must be cleared
    // or they would be handed over again.
    pending_.clear();
}

// Answers on the calling thread, so the blocking flag has no meaning and the result is true even
// for an empty batch. Queries added since the last execute() are still in pending_ and are not
// answered here.
bool SceneQueryImpl::finish(bool) {
    std::vector<Query> batch;
    batch.swap(executed_);
    answer(batch);
    return true;
}

void SceneQueryImpl::answer(std::vector<Query>& batch) {
    NxSceneQueryReport& report = *desc_.report;
    std::vector<RayHit> hits;
    std::vector<NxRaycastHit> out;
    std::vector<ShapeImpl*> shapes;
    std::vector<NxShape*> shape_out;
    for (Query& q : batch) {
        NxQueryReportResult result = NX_SQR_CONTINUE;
        switch (q.kind) {
        case Query::ray_any:
            // The vectors are declared outside the loop so that their memory is reused from query
            // to query.
            raycast(*scene_, q.ray, q.max_distance, q.filter, RayMode::any, hits);
            result = report.onBooleanQuery(q.user_data, !hits.empty());
            break;
        case Query::ray_closest:
        case Query::ray_all:
            raycast(*scene_, q.ray, q.max_distance, q.filter, q.kind == Query::ray_all ? RayMode::all : RayMode::closest,
                    hits);
            out.resize(hits.size());
            for (size_t i = 0; i < hits.size(); ++i)
                fill_raycast_hit(hits[i], q.hint_flags, out[i]);
            // Called even without a hit, with a count of 0, so each query that is reached gets its
            // answer. The array is reused by later queries and is valid only during the call.
            result = report.onRaycastQuery(q.user_data, NxU32(out.size()), out.data());
            break;
        case Query::overlap:
            // overlap() is skipped for an empty volume, so without this the shapes of an earlier
            // query would be reported again.
            shapes.clear();
            if (!q.empty_volume)
                overlap(*scene_, q.volume, q.filter, q.accurate, shapes);
            shape_out.assign(shapes.begin(), shapes.end());
            result = report.onShapeQuery(q.user_data, NxU32(shape_out.size()), shape_out.data());
            break;
        }
        // The switch has ended here, so this break leaves the loop: the remaining queries of the
        // batch are dropped without a report.
        if (result == NX_SQR_ABORT_ALL_QUERIES)
            break;
    }
}

// The returned false is a placeholder and says nothing about a hit; the real answer goes to
// onBooleanQuery() together with user_data.
bool SceneQueryImpl::raycastAnyShape(const NxRay& ray, NxShapesType types, NxU32 groups, NxReal max_distance,
                                     const NxGroupsMask* mask, NxShape**, void* user_data) {
    Query q = make(Query::ray_any, types, groups, mask, user_data);
    q.ray = ray;
    q.max_distance = max_distance;
    add(std::move(q));
    return false;
}

// The null result is likewise no miss. The answer arrives in onRaycastQuery() as an array of at
// most one hit.
NxShape* SceneQueryImpl::raycastClosestShape(const NxRay& ray, NxShapesType types, NxU32 hint_flags, NxU32 groups,
                                             NxReal max_distance, const NxGroupsMask* mask, NxShape**,
                                             void* user_data) {
    Query q = make(Query::ray_closest, types, groups, mask, user_data);
    q.ray = ray;
    q.max_distance = max_distance;
    q.hint_flags = hint_flags;
    add(std::move(q));
    return nullptr;
}

NxU32 SceneQueryImpl::raycastAllShapes(const NxRay& ray, NxShapesType types, NxU32 groups, NxReal max_distance,
                                       NxU32 hint_flags, const NxGroupsMask* mask, void* user_data) {
    Query q = make(Query::ray_all, types, groups, mask, user_data);
    q.ray = ray;
    q.max_distance = max_distance;
    q.hint_flags = hint_flags;
    add(std::move(q));
    return 0;
}

void SceneQueryImpl::add_overlap(const QueryVolume* volume, NxShapesType types, NxU32 groups, const NxGroupsMask* mask,
                                 void* user_data, bool accurate) {
    Query q = make(Query::overlap, types, groups, mask, user_data);
    // A null volume is recorded rather than skipped, so the user still gets a report with 0
    // shapes. The scene's immediate overlaps make no callback in that case.
    q.empty_volume = volume == nullptr;
    if (volume)
        q.volume = *volume;
    q.accurate = accurate;
    add(std::move(q));
}

NxU32 SceneQueryImpl::overlapSphereShapes(const NxSphere& sphere, NxShapesType types, NxU32 groups,
                                          const NxGroupsMask* mask, void* user_data, bool accurate) {
    QueryVolume volume = sphere_volume(sphere);
    add_overlap(&volume, types, groups, mask, user_data, accurate);
    return 0;
}

NxU32 SceneQueryImpl::overlapAABBShapes(const NxBounds3& bounds, NxShapesType types, NxU32 groups,
                                        const NxGroupsMask* mask, void* user_data, bool accurate) {
    QueryVolume volume = aabb_volume(bounds);
    // Emptiness is decided now, from the bounds, because the stored query keeps only the converted
    // volume.
    add_overlap(bounds.isEmpty() ? nullptr : &volume, types, groups, mask, user_data, accurate);
    return 0;
}

NxU32 SceneQueryImpl::overlapOBBShapes(const NxBox& box, NxShapesType types, NxU32 groups, const NxGroupsMask* mask,
                                       void* user_data, bool accurate) {
    QueryVolume volume = obb_volume(box);
    add_overlap(&volume, types, groups, mask, user_data, accurate);
    return 0;
}

NxU32 SceneQueryImpl::overlapCapsuleShapes(const NxCapsule& capsule, NxShapesType types, NxU32 groups,
                                           const NxGroupsMask* mask, void* user_data, bool accurate) {
    // The capsule is converted at once, so later changes to the caller's object do not reach the
    // stored query.
    QueryVolume volume = capsule_volume(capsule);
    add_overlap(&volume, types, groups, mask, user_data, accurate);
    return 0;
}

} // namespace nxi
