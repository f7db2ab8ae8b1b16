#pragma once
// Scene queries: raycasts and shape overlaps, asked of the scene directly
// (answered inside the call) or collected in an NxSceneQuery batch.
// Main thread.
//
//   NxRaycastHit hit;
//   NxShape* s = scene->raycastClosestShape(NxRay(from, dir), NX_ALL_SHAPES, hit);
//
// Filtering: a shape is considered when (1 << its group) is in the active
// groups, its actor's kind is in the shapes type, it passes the scene's groups
// mask equation against the query's mask (no mask: not tested), and neither
// NX_SF_DISABLE_SCENE_QUERIES nor, for raycasts, NX_SF_DISABLE_RAYCASTING is
// set. Raycasts skip trigger shapes; overlaps include them.

#include "physx/nx_geometry.h"

class NxShape;

enum NxShapesType : NxU32 {
    NX_STATIC_SHAPES = 1 << 0,
    NX_DYNAMIC_SHAPES = 1 << 1,
    NX_ALL_SHAPES = NX_STATIC_SHAPES | NX_DYNAMIC_SHAPES,
};

enum NxRaycastBit : NxU32 {
    NX_RAYCAST_SHAPE = 1 << 0,
    NX_RAYCAST_IMPACT = 1 << 1,
    NX_RAYCAST_NORMAL = 1 << 2,
    NX_RAYCAST_FACE_INDEX = 1 << 3,
    NX_RAYCAST_DISTANCE = 1 << 4,
    NX_RAYCAST_UV = 1 << 5,
    NX_RAYCAST_FACE_NORMAL = 1 << 6,
    NX_RAYCAST_MATERIAL = 1 << 7,
};

struct NxRaycastHit {
    NxShape* shape = nullptr;
    NxVec3 worldImpact;
    NxVec3 worldNormal;
    NxU32 faceID = 0;
    NxU32 internalFaceID = 0;
    NxReal distance = 0;
    NxReal u = 0, v = 0;
    NxMaterialIndex materialIndex = 0;
    NxU32 flags = 0; // NxRaycastBit: which fields are valid
};

class NxUserRaycastReport {
public:
    // Return false to stop the raycast.
    virtual bool onHit(const NxRaycastHit& hit) = 0;

protected:
    virtual ~NxUserRaycastReport() = default;
};

template <typename T>
class NxUserEntityReport {
public:
    // Called with batches of results; return false to stop.
    virtual bool onEvent(NxU32 count, T* entities) = 0;

protected:
    virtual ~NxUserEntityReport() = default;
};

struct NxSweepQueryHit {
    NxReal t = 0;
    NxShape* hitShape = nullptr;
    NxShape* sweepShape = nullptr;
    void* userData = nullptr;
    NxU32 internalFaceID = 0;
    NxU32 faceID = 0;
    NxVec3 point;
    NxVec3 normal;
};

enum NxQueryReportResult : NxU32 { NX_SQR_CONTINUE, NX_SQR_ABORT_QUERY, NX_SQR_ABORT_ALL_QUERIES };

// Receives the results of a batch, one call per query in the order the
// queries were added. Every query is answered, also with zero hits.
class NxSceneQueryReport {
public:
    virtual NxQueryReportResult onBooleanQuery(void* userData, bool result) = 0;
    virtual NxQueryReportResult onRaycastQuery(void* userData, NxU32 nbHits, const NxRaycastHit* hits) = 0;
    virtual NxQueryReportResult onShapeQuery(void* userData, NxU32 nbHits, NxShape** hits) = 0;
    virtual NxQueryReportResult onSweepQuery(void* userData, NxU32 nbHits, NxSweepQueryHit* hits) = 0;

protected:
    virtual ~NxSceneQueryReport() = default;
};

enum NxSceneQueryExecuteMode : NxU32 { NX_SQE_SYNCHRONOUS, NX_SQE_ASYNCHRONOUS };

struct NxSceneQueryDesc {
    NxSceneQueryReport* report = nullptr;
    NxSceneQueryExecuteMode executeMode = NX_SQE_SYNCHRONOUS;
};

// A batch of queries. Queries added since the last execute() form the next
// batch. Synchronous: execute() answers it at once. Asynchronous: execute()
// hands the batch over and finish() answers it, against the scene as it is
// then, on the calling thread; finish() is never left waiting. Masks and rays
// are copied when a query is added. Query calls return nothing useful here
// (false, null, 0): the results go to the report.
class NxSceneQuery {
public:
    virtual NxSceneQueryReport& getQueryReport() = 0;
    virtual NxSceneQueryExecuteMode getExecuteMode() = 0;
    virtual void execute() = 0;
    virtual bool finish(bool block = false) = 0;

    virtual bool raycastAnyShape(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups = 0xffffffff,
                                 NxReal maxDist = NX_MAX_F32, const NxGroupsMask* groupsMask = nullptr,
                                 NxShape** cache = nullptr, void* userData = nullptr) = 0;
    virtual NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxU32 hintFlags,
                                         NxU32 groups = 0xffffffff, NxReal maxDist = NX_MAX_F32,
                                         const NxGroupsMask* groupsMask = nullptr, NxShape** cache = nullptr,
                                         void* userData = nullptr) = 0;
    virtual NxU32 raycastAllShapes(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups = 0xffffffff,
                                   NxReal maxDist = NX_MAX_F32, NxU32 hintFlags = 0xffffffff,
                                   const NxGroupsMask* groupsMask = nullptr, void* userData = nullptr) = 0;
    virtual NxU32 overlapSphereShapes(const NxSphere& worldSphere, NxShapesType shapeType, NxU32 activeGroups = 0xffffffff,
                                      const NxGroupsMask* groupsMask = nullptr, void* userData = nullptr,
                                      bool accurateCollision = false) = 0;
    virtual NxU32 overlapAABBShapes(const NxBounds3& worldBounds, NxShapesType shapeType, NxU32 activeGroups = 0xffffffff,
                                    const NxGroupsMask* groupsMask = nullptr, void* userData = nullptr,
                                    bool accurateCollision = false) = 0;
    virtual NxU32 overlapOBBShapes(const NxBox& worldBox, NxShapesType shapeType, NxU32 activeGroups = 0xffffffff,
                                   const NxGroupsMask* groupsMask = nullptr, void* userData = nullptr,
                                   bool accurateCollision = false) = 0;
    virtual NxU32 overlapCapsuleShapes(const NxCapsule& worldCapsule, NxShapesType shapeType,
                                       NxU32 activeGroups = 0xffffffff, const NxGroupsMask* groupsMask = nullptr,
                                       void* userData = nullptr, bool accurateCollision = false) = 0;

protected:
    virtual ~NxSceneQuery() = default;
};
