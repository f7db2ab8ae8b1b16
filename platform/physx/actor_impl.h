#pragma once
// An actor: one rigid body of the simulation library (static, dynamic or
// kinematic) carrying the actor's solid shapes, plus the separate objects of
// its trigger and non-responding shapes. The body's frame is the actor's mass
// frame; poses read and written through the interface are the actor's frame.
// Internal; main thread.

#include <memory>
#include <vector>

#include <LinearMath/btTransform.h>

#include "physx/nx_actor.h"
#include "physx/shape_impl.h"

class btCompoundShape;
class btEmptyShape;
class btRigidBody;

namespace nxi {

class SceneImpl;
class CapsuleControllerImpl;

class ActorImpl final : public NxActor {
public:
    // Null (after reporting the reason) for an invalid description.
    static std::unique_ptr<ActorImpl> create(SceneImpl& scene, const NxActorDesc& desc, NxU32 serial);
    ~ActorImpl() override;

    NxScene& getScene() const override;
    bool isDynamic() const override { return dynamic_; }
    NxMat34 getGlobalPose() const override;
    NxVec3 getGlobalPosition() const override { return getGlobalPose().t; }
    NxMat33 getGlobalOrientation() const override { return getGlobalPose().M; }
    void setGlobalPose(const NxMat34& pose) override;
    void setGlobalPosition(const NxVec3& position) override;
    void moveGlobalPose(const NxMat34& pose) override;
    NxU32 getNbShapes() const override { return NxU32(shape_list_.size()); }
    NxShape* const* getShapes() const override { return shape_list_.data(); }
    void raiseActorFlag(NxActorFlag flag) override;
    void clearActorFlag(NxActorFlag flag) override;
    bool readActorFlag(NxActorFlag flag) const override { return (actor_flags_ & flag) != 0; }
    void raiseBodyFlag(NxBodyFlag flag) override;
    void clearBodyFlag(NxBodyFlag flag) override;
    bool readBodyFlag(NxBodyFlag flag) const override { return dynamic_ && (body_flags_ & flag) != 0; }
    NxReal getMass() const override { return dynamic_ ? mass_ : 0; }
    void setMass(NxReal mass) override;
    NxVec3 getMassSpaceInertiaTensor() const override { return dynamic_ ? inertia_ : NxVec3(); }
    void setMassSpaceInertiaTensor(const NxVec3& inertia) override;
    NxMat34 getCMassLocalPose() const override;
    NxVec3 getCMassGlobalPosition() const override;
    void setLinearDamping(NxReal damping) override;
    NxReal getLinearDamping() const override { return linear_damping_; }
    void setAngularDamping(NxReal damping) override;
    NxReal getAngularDamping() const override { return angular_damping_; }
    void setLinearVelocity(const NxVec3& v) override;
    NxVec3 getLinearVelocity() const override;
    void setAngularVelocity(const NxVec3& w) override;
    NxVec3 getAngularVelocity() const override;
    void setMaxAngularVelocity(NxReal w) override { max_angular_velocity_ = w; }
    NxReal getMaxAngularVelocity() const override { return max_angular_velocity_; }
    NxVec3 getPointVelocity(const NxVec3& worldPoint) const override;
    void addForce(const NxVec3& force, NxForceMode mode, bool wakeup) override;
    void addForceAtPos(const NxVec3& force, const NxVec3& worldPos, NxForceMode mode, bool wakeup) override;
    void addTorque(const NxVec3& torque, NxForceMode mode, bool wakeup) override;
    bool isSleeping() const override;
    void wakeUp(NxReal wakeCounter) override;
    void putToSleep() override;
    void setCCDMotionThreshold(NxReal threshold) override;
    NxReal getCCDMotionThreshold() const override { return ccd_threshold_; }
    void setContactReportFlags(NxU32 flags) override { contact_report_flags_ = flags; }
    NxU32 getContactReportFlags() const override { return contact_report_flags_; }
    void setGroup(NxCollisionGroup group) override { group_ = group; }
    NxCollisionGroup getGroup() const override { return group_; }

    SceneImpl& scene() const { return *scene_; }
    NxU32 serial() const { return serial_; }
    btRigidBody* body() const { return body_.get(); }
    NxU32 actor_flags() const { return actor_flags_; }
    bool is_kinematic() const { return dynamic_ && (body_flags_ & NX_BF_KINEMATIC) != 0; }
    // Dynamic and not kinematic: moved by the simulation.
    bool is_free_body() const { return dynamic_ && (body_flags_ & NX_BF_KINEMATIC) == 0; }
    bool has_solid_shapes() const { return !solid_.empty(); }
    const std::vector<ShapeImpl*>& solid_shapes() const { return solid_; }
    const std::vector<std::unique_ptr<ShapeImpl>>& shapes() const { return shapes_; }
    // The solid shape behind a body contact: child index for a compound body.
    ShapeImpl* solid_shape_at(int child_index) const;
    btTransform body_to_actor() const { return mass_frame_inverse_; }

    // Sub-step hooks of the scene (step i of n, each h seconds long).
    void before_substep(int i, int n, btScalar h);
    void after_substep();
    void after_simulate(int substeps);
    // Re-runs broad-phase filtering for the body and the separate objects.
    void refresh_filtering();
    void sync_separate_objects();
    // A shape became solid or separate (flags set after creation): the body
    // takes the solid shapes anew, keeping its pose, velocity and mass.
    void rebuild_shapes();

    // Wake and sleep bookkeeping of the step reports.
    bool reported_sleeping = false;
    bool woke_in_step = false;
    bool slept_in_step = false;
    CapsuleControllerImpl* controller = nullptr;
    size_t scene_index = 0;

private:
    ActorImpl(SceneImpl& scene, NxU32 serial);
    bool init(const NxActorDesc& desc, const char*& error);
    bool compute_mass(const NxActorDesc& desc, const char*& error);
    void build_body(const NxActorDesc& desc);
    // The body's shape for the solid shapes: the one shape itself, else a
    // compound (or an empty shape) owned in body_shape_.
    btCollisionShape* make_body_shape();
    void apply_response_flag();
    void add_separate_objects();
    void set_body_transform(const btTransform& actor_pose, bool teleport);
    void apply_damping();
    void apply_mass();
    void wake(btScalar counter);

    SceneImpl* scene_;
    NxU32 serial_;
    bool dynamic_ = false;
    NxU32 actor_flags_ = 0, body_flags_ = 0, contact_report_flags_ = 0;
    NxCollisionGroup group_ = 0;
    NxReal mass_ = 0;
    NxVec3 inertia_;
    btTransform mass_frame_ = btTransform::getIdentity();        // mass frame in the actor frame
    btTransform mass_frame_inverse_ = btTransform::getIdentity();
    NxReal linear_damping_ = 0, angular_damping_ = 0;
    NxReal max_angular_velocity_ = -1;
    NxReal ccd_threshold_ = 0;
    std::vector<std::unique_ptr<ShapeImpl>> shapes_;
    std::vector<NxShape*> shape_list_;
    std::vector<ShapeImpl*> solid_;
    std::unique_ptr<btCollisionShape> body_shape_; // compound or empty shape, when not a single shape
    std::unique_ptr<btRigidBody> body_;

    // Motion asked for the next simulate.
    bool has_target_ = false;
    btTransform move_start_, move_target_;
    btVector3 force_{0, 0, 0}, torque_{0, 0, 0};                   // applied in every sub-step
    btVector3 smooth_impulse_{0, 0, 0}, smooth_angular_impulse_{0, 0, 0}; // spread over the sub-steps
};

} // namespace nxi
