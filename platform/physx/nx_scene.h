#pragma once
// A scene: actors, materials, joints and queries that simulate together.
// Created and released through NxPhysicsSDK and used from one thread at a
// time; simulate() runs the whole step on the calling thread and
// fetchResults() delivers the step's reports.
//
//   NxSceneDesc d; d.gravity = NxVec3(0, 0, -9.82f); NxScene* s = sdk->createScene(d);
//   s->simulate(1 / 60.f); s->flushStream(); s->fetchResults(NX_RIGID_BODY_FINISHED, true);
//
// Timing (NX_TIMESTEP_FIXED): elapsed time accumulates and the scene runs
// whole steps of maxTimestep, at most maxIter per simulate; the fraction of a
// step left over is carried to the next simulate, whole steps beyond maxIter
// are dropped. NX_TIMESTEP_VARIABLE runs one step of the elapsed time.
//
// Filtering: two shapes collide (and a query with a groups mask hits a shape)
// when ((G0 op0 K0) op2 (G1 op1 K1)) != 0 equals the filter boolean, with
// G0, G1 the two groups masks and K0, K1 the filter constants. The defaults
// (AND, AND, AND, false, zero constants) let every pair collide. Pairs of two
// actors without a free body (static or kinematic) never collide, and never
// meet as trigger and other shape either.

#include "physx/nx_actor.h"
#include "physx/nx_joint.h"
#include "physx/nx_material.h"
#include "physx/nx_reports.h"
#include "physx/nx_scene_query.h"

enum NxTimeStepMethod : NxU32 { NX_TIMESTEP_FIXED, NX_TIMESTEP_VARIABLE, NX_TIMESTEP_INHERIT };

enum NxSimulationStatus {
    NX_RIGID_BODY_FINISHED = 1 << 0,
    NX_ALL_FINISHED = NX_RIGID_BODY_FINISHED,
    NX_PRIMARY_FINISHED = 1 << 1,
};

enum NxFilterOp : NxU32 {
    NX_FILTEROP_AND,
    NX_FILTEROP_OR,
    NX_FILTEROP_XOR,
    NX_FILTEROP_NAND,
    NX_FILTEROP_NOR,
    NX_FILTEROP_NXOR,
    NX_FILTEROP_SWAP_AND,
};

enum NxSimulationType { NX_SIMULATION_SW, NX_SIMULATION_HW };
enum NxThreadPriority { NX_TP_HIGH, NX_TP_ABOVE_NORMAL, NX_TP_NORMAL, NX_TP_BELOW_NORMAL, NX_TP_LOW };
enum NxPruningStructure { NX_PRUNING_NONE, NX_PRUNING_OCTREE, NX_PRUNING_QUADTREE, NX_PRUNING_DYNAMIC_AABB_TREE, NX_PRUNING_STATIC_AABB_TREE };
enum NxBroadPhaseType { NX_BP_TYPE_SAP_SINGLE, NX_BP_TYPE_SAP_MULTI };

struct NxSceneLimits {
    NxU32 maxNbActors = 0, maxNbBodies = 0, maxNbStaticShapes = 0, maxNbDynamicShapes = 0, maxNbJoints = 0;
};

// The fields the stand-in acts on are gravity, the report pointers and the
// timing; the others are accepted and have no effect (the simulation always
// runs in software on the calling thread).
class NxSceneDesc {
public:
    bool groundPlane = false;
    bool boundsPlanes = false;
    NxVec3 gravity;
    NxUserNotify* userNotify = nullptr;
    NxUserTriggerReport* userTriggerReport = nullptr;
    NxUserContactReport* userContactReport = nullptr;
    void* userContactModify = nullptr;
    void* fluidUserNotify = nullptr;
    void* clothUserNotify = nullptr;
    void* softBodyUserNotify = nullptr;
    void* userActorPairFiltering = nullptr;
    NxReal maxTimestep = 1.0f / 60.0f;
    NxU32 maxIter = 8;
    NxTimeStepMethod timeStepMethod = NX_TIMESTEP_FIXED;
    NxBounds3* maxBounds = nullptr;
    NxSceneLimits* limits = nullptr;
    NxSimulationType simType = NX_SIMULATION_SW;
    NxU32 flags = 0;
    NxUserScheduler* customScheduler = nullptr;
    NxU32 simThreadStackSize = 0;
    NxThreadPriority simThreadPriority = NX_TP_NORMAL;
    NxU32 simThreadMask = 0;
    NxU32 internalThreadCount = 0;
    NxU32 workerThreadStackSize = 0;
    NxThreadPriority workerThreadPriority = NX_TP_NORMAL;
    NxU32 threadMask = 0;
    NxU32 backgroundThreadCount = 0;
    NxThreadPriority backgroundThreadPriority = NX_TP_NORMAL;
    NxU32 backgroundThreadMask = 0;
    NxU32 upAxis = 0;
    NxU32 subdivisionLevel = 5;
    NxPruningStructure staticStructure = NX_PRUNING_STATIC_AABB_TREE;
    NxPruningStructure dynamicStructure = NX_PRUNING_NONE;
    NxU32 dynamicTreeRebuildRateHint = 100;
    void* userData = nullptr;
    NxBroadPhaseType bpType = NX_BP_TYPE_SAP_SINGLE;
    NxU32 nbGridCellsX = 0;
    NxU32 nbGridCellsY = 0;
    NxU32 solverBatchSize = 32;
};

class NxPhysicsSDK;

class NxScene {
public:
    void* userData = nullptr;

    virtual NxPhysicsSDK& getPhysicsSDK() = 0;

    virtual void setGravity(const NxVec3& gravity) = 0;
    virtual void getGravity(NxVec3& gravity) = 0;
    virtual void setTiming(NxReal maxTimestep = 1.0f / 60.0f, NxU32 maxIter = 8,
                           NxTimeStepMethod method = NX_TIMESTEP_FIXED) = 0;
    virtual void getTiming(NxReal& maxTimestep, NxU32& maxIter, NxTimeStepMethod& method, NxU32* numSubSteps = nullptr) const = 0;

    // Runs the sub-steps at once; reports wait for fetchResults.
    virtual void simulate(NxReal elapsedTime) = 0;
    virtual bool checkResults(NxSimulationStatus status, bool block = false) = 0;
    virtual bool fetchResults(NxSimulationStatus status, bool block = false, NxU32* errorState = nullptr) = 0;
    virtual void flushStream() = 0;

    virtual NxActor* createActor(const NxActorDesc& desc) = 0;
    virtual void releaseActor(NxActor& actor) = 0;
    virtual NxU32 getNbActors() const = 0;
    virtual NxActor** getActors() = 0;

    virtual NxMaterial* createMaterial(const NxMaterialDesc& desc) = 0;
    virtual void releaseMaterial(NxMaterial& material) = 0;
    virtual NxMaterial* getMaterialFromIndex(NxMaterialIndex index) = 0;
    virtual NxU32 getNbMaterials() const = 0;

    virtual NxJoint* createJoint(const NxJointDesc& desc) = 0;
    virtual void releaseJoint(NxJoint& joint) = 0;

    virtual void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) = 0;
    virtual NxU32 getActorPairFlags(NxActor& a, NxActor& b) const = 0;

    virtual void setFilterOps(NxFilterOp op0, NxFilterOp op1, NxFilterOp op2) = 0;
    virtual void setFilterBool(bool flag) = 0;
    virtual void setFilterConstant0(const NxGroupsMask& mask) = 0;
    virtual void setFilterConstant1(const NxGroupsMask& mask) = 0;

    virtual void setUserNotify(NxUserNotify* callback) = 0;
    virtual NxUserNotify* getUserNotify() const = 0;
    virtual void setUserContactReport(NxUserContactReport* callback) = 0;
    virtual NxUserContactReport* getUserContactReport() const = 0;
    virtual void setUserTriggerReport(NxUserTriggerReport* callback) = 0;
    virtual NxUserTriggerReport* getUserTriggerReport() const = 0;

    virtual NxSceneQuery* createSceneQuery(const NxSceneQueryDesc& desc) = 0;
    virtual bool releaseSceneQuery(NxSceneQuery& query) = 0;

    // Immediate queries (see nx_scene_query.h for the filtering rules). The
    // shape caches are accepted and not used.
    virtual bool raycastAnyShape(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups = 0xffffffff,
                                 NxReal maxDist = NX_MAX_F32, const NxGroupsMask* groupsMask = nullptr,
                                 NxShape** cache = nullptr) const = 0;
    virtual NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxRaycastHit& hit,
                                         NxU32 groups = 0xffffffff, NxReal maxDist = NX_MAX_F32,
                                         NxU32 hintFlags = 0xffffffff, const NxGroupsMask* groupsMask = nullptr,
                                         NxShape** cache = nullptr) const = 0;
    virtual NxU32 raycastAllShapes(const NxRay& worldRay, NxUserRaycastReport& report, NxShapesType shapesType,
                                   NxU32 groups = 0xffffffff, NxReal maxDist = NX_MAX_F32, NxU32 hintFlags = 0xffffffff,
                                   const NxGroupsMask* groupsMask = nullptr) const = 0;
    // Overlaps fill up to nbShapes entries of shapes (when given) and pass
    // every result to callback (when given); they return the number of
    // shapes written, or found when shapes is null. accurateCollision false
    // tests the query volume against the shapes' bounding boxes only.
    virtual NxU32 overlapSphereShapes(const NxSphere& worldSphere, NxShapesType shapeType, NxU32 nbShapes,
                                      NxShape** shapes, NxUserEntityReport<NxShape*>* callback,
                                      NxU32 activeGroups = 0xffffffff, const NxGroupsMask* groupsMask = nullptr,
                                      bool accurateCollision = false) = 0;
    virtual NxU32 overlapAABBShapes(const NxBounds3& worldBounds, NxShapesType shapeType, NxU32 nbShapes,
                                    NxShape** shapes, NxUserEntityReport<NxShape*>* callback,
                                    NxU32 activeGroups = 0xffffffff, const NxGroupsMask* groupsMask = nullptr,
                                    bool accurateCollision = false) = 0;
    virtual NxU32 overlapOBBShapes(const NxBox& worldBox, NxShapesType shapeType, NxU32 nbShapes, NxShape** shapes,
                                   NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups = 0xffffffff,
                                   const NxGroupsMask* groupsMask = nullptr, bool accurateCollision = false) = 0;
    virtual NxU32 overlapCapsuleShapes(const NxCapsule& worldCapsule, NxShapesType shapeType, NxU32 nbShapes,
                                       NxShape** shapes, NxUserEntityReport<NxShape*>* callback,
                                       NxU32 activeGroups = 0xffffffff, const NxGroupsMask* groupsMask = nullptr,
                                       bool accurateCollision = false) = 0;

protected:
    virtual ~NxScene() = default;
};
