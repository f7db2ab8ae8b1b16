/*
 * Serves two audiences: callers see the abstract NxScene interface, while the internal classes use
 * the accessors below it to reach the Bullet world, the filter settings, the materials and the
 * pair flags. A frame is one simulate() followed by one fetchResults(), and two flags record where
 * in that cycle the scene stands. Raycasts and overlaps called on the scene itself answer at once,
 * whereas createSceneQuery() returns an object that gathers queries into batches.
 */
#pragma once
// A scene over a discrete dynamics world of the simulation library: owns the
// world, its actors, materials, joints and query batches, runs the fixed
// sub-steps and keeps the reports of the last simulate until they are
// fetched. Internal; one thread at a time.

#include <memory>
#include <unordered_map>
#include <vector>

#include "physx/filtering.h"
#include "physx/nx_physics_sdk.h"
#include "physx/step_reports.h"

// The Bullet classes are only declared here, which keeps their headers out of every includer. A
// unique_ptr needs the complete type to delete its object, so the constructor and destructor must
// stay in the .cpp file.
class btBroadphaseInterface;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btOverlapFilterCallback;
class btRigidBody;
class btSequentialImpulseConstraintSolver;

namespace nxi {

class ActorImpl;
class JointImpl;
class MaterialImpl;
class SceneQueryImpl;
class SdkImpl;
class ShapeImpl;

class SceneImpl final : public NxScene {
public:
    SceneImpl(SdkImpl& sdk, const NxSceneDesc& desc);
    ~SceneImpl() override;

    NxPhysicsSDK& getPhysicsSDK() override;
    void setGravity(const NxVec3& gravity) override;
    void getGravity(NxVec3& gravity) override { gravity = gravity_; }
    void setTiming(NxReal maxTimestep, NxU32 maxIter, NxTimeStepMethod method) override;
    void getTiming(NxReal& maxTimestep, NxU32& maxIter, NxTimeStepMethod& method, NxU32* numSubSteps) const override;
    void simulate(NxReal elapsedTime) override;
    // simulate() does all its work before it returns, so there is nothing to wait for. True does
    // not mean that results are pending; the return value of fetchResults() tells that.
    bool checkResults(NxSimulationStatus status, bool block) override { return true; }
    bool fetchResults(NxSimulationStatus status, bool block, NxU32* errorState) override;
    void flushStream() override {}
    NxActor* createActor(const NxActorDesc& desc) override;
    void releaseActor(NxActor& actor) override;
    NxU32 getNbActors() const override { return NxU32(actors_.size()); }
    // Points into the scene's own vector. Creating an actor may reallocate it and releasing one
    // shifts its entries, so the pointer must not be kept across such calls.
    NxActor** getActors() override { return actors_.data(); }
    NxMaterial* createMaterial(const NxMaterialDesc& desc) override;
    void releaseMaterial(NxMaterial& material) override;
    NxMaterial* getMaterialFromIndex(NxMaterialIndex index) override;
    NxU32 getNbMaterials() const override;
    NxJoint* createJoint(const NxJointDesc& desc) override;
    void releaseJoint(NxJoint& joint) override;
    void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) override;
    NxU32 getActorPairFlags(NxActor& a, NxActor& b) const override;
    void setFilterOps(NxFilterOp op0, NxFilterOp op1, NxFilterOp op2) override;
    void setFilterBool(bool flag) override;
    void setFilterConstant0(const NxGroupsMask& mask) override;
    void setFilterConstant1(const NxGroupsMask& mask) override;
    // As with the two report setters below, the new callback also receives reports gathered
    // earlier but not yet fetched, because the pointer is read in fetchResults().
    void setUserNotify(NxUserNotify* callback) override { notify_ = callback; }
    NxUserNotify* getUserNotify() const override { return notify_; }
    void setUserContactReport(NxUserContactReport* callback) override { contact_report_ = callback; }
    NxUserContactReport* getUserContactReport() const override { return contact_report_; }
    void setUserTriggerReport(NxUserTriggerReport* callback) override { trigger_report_ = callback; }
    NxUserTriggerReport* getUserTriggerReport() const override { return trigger_report_; }
    NxSceneQuery* createSceneQuery(const NxSceneQueryDesc& desc) override;
    bool releaseSceneQuery(NxSceneQuery& query) override;
    bool raycastAnyShape(const NxRay& worldRay, NxShapesType shapesType, NxU32 groups, NxReal maxDist,
                         const NxGroupsMask* groupsMask, NxShape** cache) const override;
    NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxRaycastHit& hit, NxU32 groups,
                                 NxReal maxDist, NxU32 hintFlags, const NxGroupsMask* groupsMask,
                                 NxShape** cache) const override;
    NxU32 raycastAllShapes(const NxRay& worldRay, NxUserRaycastReport& report, NxShapesType shapesType, NxU32 groups,
                           NxReal maxDist, NxU32 hintFlags, const NxGroupsMask* groupsMask) const override;
    NxU32 overlapSphereShapes(const NxSphere& worldSphere, NxShapesType shapeType, NxU32 nbShapes, NxShape** shapes,
                              NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups,
                              const NxGroupsMask* groupsMask, bool accurateCollision) override;
    NxU32 overlapAABBShapes(const NxBounds3& worldBounds, NxShapesType shapeType, NxU32 nbShapes, NxShape** shapes,
                            NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask* groupsMask,
                            bool accurateCollision) override;
    NxU32 overlapOBBShapes(const NxBox& worldBox, NxShapesType shapeType, NxU32 nbShapes, NxShape** shapes,
                           NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask* groupsMask,
                           bool accurateCollision) override;
    NxU32 overlapCapsuleShapes(const NxCapsule& worldCapsule, NxShapesType shapeType, NxU32 nbShapes, NxShape** shapes,
                               NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups,
                               const NxGroupsMask* groupsMask, bool accurateCollision) override;

    SdkImpl& sdk() const { return *sdk_; }
    btDiscreteDynamicsWorld& world() const { return *world_; }
    btRigidBody& world_body() const { return *world_body_; }
    const FilterSettings& filter() const { return filter_; }
    // Gives material 0 for an empty slot or an index past the end, so callers need no null test;
    // getMaterialFromIndex() returns null in those cases.
    const MaterialImpl& material(NxMaterialIndex index) const;
    // The order of the two actors does not matter, and a pair that was never given flags yields 0.
    NxU32 pair_flags(const ActorImpl& a, const ActorImpl& b) const;
    const std::vector<NxActor*>& actors() const { return actors_; }
    const std::vector<JointImpl*>& joints() const { return joints_; }
    // Counts up before returning, so the first shape gets 1. Numbers are not given back when a
    // shape goes away.
    NxU32 next_shape_serial() { return ++shape_serial_; }
    // Reported through the SDK's output stream.
    void report_error(NxErrorCode code, const char* message) const;
    void report_joint_break(JointImpl& joint, NxReal force) { reports_.add_joint_break(joint, force); }
    // Called by actors whose filtering inputs changed.
    void refilter(ActorImpl& actor);
    // Detaches what refers to a released actor (joints, reports, controllers).
    void forget_actor(ActorImpl& actor);

private:
    // Wakes the bodies a released actor touches or is joined to: what it
    // held up falls, even when asleep.
    void wake_neighbours(ActorImpl& actor);
    NxU32 substeps_for(NxReal elapsed);
    void run_substep(int i, int n, btScalar h);

    // Not owned. It has to outlive the scene, since errors are reported through it.
    SdkImpl* sdk_;
    std::unique_ptr<btDefaultCollisionConfiguration> configuration_;
    std::unique_ptr<btCollisionDispatcher> dispatcher_;
    std::unique_ptr<btBroadphaseInterface> broadphase_;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
    std::unique_ptr<btDiscreteDynamicsWorld> world_;
    // The world's pair cache points to this object. It is declared after world_ and would be
    // destroyed before it, so the destructor resets the world explicitly first.
    std::unique_ptr<btOverlapFilterCallback> filter_callback_;
    std::unique_ptr<btRigidBody> world_body_;

    NxVec3 gravity_;
    // Length of each sub-step in fixed mode; variable mode uses the elapsed time instead. The
    // initial values here are replaced by the scene description in the constructor.
    NxReal max_timestep_ = 1.0f / 60.0f;
    // Most sub-steps one simulate() may run in fixed mode; whole steps beyond it are dropped, not
    // postponed.
    NxU32 max_iter_ = 8;
    NxTimeStepMethod method_ = NX_TIMESTEP_FIXED;
    // Time not yet simulated in fixed mode, less than one step after each simulate(). A double
    // keeps the rounding of many small additions low.
    double accumulated_ = 0;
    NxU32 last_substeps_ = 0;
    FilterSettings filter_;
    // The callbacks belong to the user; the scene stores the pointers and does not delete them.
    NxUserNotify* notify_ = nullptr;
    NxUserContactReport* contact_report_ = nullptr;
    NxUserTriggerReport* trigger_report_ = nullptr;

    // Holds NxActor* rather than ActorImpl* so that getActors() can hand out the array itself.
    // Each actor's scene_index equals its position here.
    std::vector<NxActor*> actors_; // owned ActorImpl objects
    // The last serial handed out. It keeps identifying an actor when positions in actors_ shift
    // after a release.
    NxU32 actor_serial_ = 0;
    NxU32 shape_serial_ = 0;
    std::vector<MaterialImpl*> materials_; // owned; index = material index, null = free
    std::vector<JointImpl*> joints_;       // owned
    std::vector<SceneQueryImpl*> queries_; // owned
    // Keyed by both actors' serials. A missing entry means 0, and forget_actor() removes the
    // entries of an actor being released.
    std::unordered_map<NxU64, NxU32> pair_flags_;
    StepReports reports_;
    // Set at the end of simulate() and cleared by fetchResults(); while it is set, another
    // simulate() is refused.
    bool results_pending_ = false;
    // True only while the report callbacks run; it refuses both simulate() and fetchResults()
    // called from inside them.
    bool delivering_ = false;
};

} // namespace nxi
