/*
 * Each raycast or overlap call becomes one Query record that joins a pending list, so the call
 * itself does no scene work here. A second list holds the records that have been handed over and
 * wait for finish. The scene and the report object are reached through pointers, while the
 * descriptor and the records are held by value.
 */
#pragma once
// A batch of scene queries (NxSceneQuery): queries are recorded with copies
// of their inputs and answered shape by shape through the query engine when
// the batch is executed (synchronous) or finished (asynchronous). Internal;
// main thread.

#include <vector>

#include "physx/query_engine.h"

namespace nxi {

class SceneImpl;

class SceneQueryImpl final : public NxSceneQuery {
public:
    // The descriptor is copied, but the scene and the report it points to are not, so both must
    // outlive this object. getQueryReport dereferences the report pointer without a check, so it
    // must not be null.
    SceneQueryImpl(SceneImpl& scene, const NxSceneQueryDesc& desc) : scene_(&scene), desc_(desc) {}

    NxSceneQueryReport& getQueryReport() override { return *desc_.report; }
    NxSceneQueryExecuteMode getExecuteMode() override { return desc_.executeMode; }
    void execute() override;
    bool finish(bool block) override;

    bool raycastAnyShape(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups, NxReal maxDist,
                         const NxGroupsMask* groupsMask, NxShape** cache, void* userData) override;
    NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxU32 hintFlags, NxU32 groups,
                                 NxReal maxDist, const NxGroupsMask* groupsMask, NxShape** cache,
                                 void* userData) override;
    NxU32 raycastAllShapes(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups, NxReal maxDist,
                           NxU32 hintFlags, const NxGroupsMask* groupsMask, void* userData) override;
    NxU32 overlapSphereShapes(const NxSphere& worldSphere, NxShapesType shapeType, NxU32 activeGroups,
                              const NxGroupsMask* groupsMask, void* userData, bool accurateCollision) override;
    NxU32 overlapAABBShapes(const NxBounds3& worldBounds, NxShapesType shapeType, NxU32 activeGroups,
                            const NxGroupsMask* groupsMask, void* userData, bool accurateCollision) override;
    NxU32 overlapOBBShapes(const NxBox& worldBox, NxShapesType shapeType, NxU32 activeGroups,
                           const NxGroupsMask* groupsMask, void* userData, bool accurateCollision) override;
    NxU32 overlapCapsuleShapes(const NxCapsule& worldCapsule, NxShapesType shapeType, NxU32 activeGroups,
                               const NxGroupsMask* groupsMask, void* userData, bool accurateCollision) override;

private:
    // One record type serves all kinds: kind tells which of the other fields matter, and the
    // defaults fill the fields a kind does not use.
    struct Query {
        enum Kind { ray_any, ray_closest, ray_all, overlap } kind = ray_any;
        QueryFilter filter;
        NxRay ray;
        NxReal max_distance = 0;
        NxU32 hint_flags = 0;
        QueryVolume volume;
        bool accurate = false;
        bool empty_volume = false;
        // Just the pointer is kept, so what it points to must stay valid until the query has been
        // answered.
        void* user_data = nullptr;
    };

    static Query make(Query::Kind kind, NxShapesType types, NxU32 groups, const NxGroupsMask* mask, void* user_data);
    // Appends by move, so records keep the order of the calls and the caller's record must not be
    // used afterwards.
    void add(Query&& q) { pending_.push_back(std::move(q)); }
    // A null volume finds nothing (empty bounds).
    void add_overlap(const QueryVolume* volume, NxShapesType types, NxU32 groups, const NxGroupsMask* mask,
                     void* user_data, bool accurate);
    void answer(std::vector<Query>& batch);

    SceneImpl* scene_;
    NxSceneQueryDesc desc_;
    std::vector<Query> pending_;  // added since the last execute
    std::vector<Query> executed_; // handed over, answered by finish
};

} // namespace nxi
