#pragma once
// A joint: one constraint of the simulation library between two bodies (the
// scene's fixed world body standing in for a null actor), with break
// detection from the constraint's force feedback. Internal; main thread.

#include <memory>

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

#include "physx/nx_joint.h"

namespace nxi {

class ActorImpl;
class SceneImpl;

class JointImpl final : public NxJoint {
public:
    // Null (after reporting the reason) for an invalid description.
    static JointImpl* create(SceneImpl& scene, const NxJointDesc& desc);
    ~JointImpl() override;

    NxJointType getType() const override { return type_; }
    NxJointState getState() override { return state_; }
    NxScene& getScene() const override;
    void getActors(NxActor** actor1, NxActor** actor2) override;
    void setBreakable(NxReal maxForce, NxReal maxTorque) override;
    void getBreakable(NxReal& maxForce, NxReal& maxTorque) override;
    NxVec3 getGlobalAnchor() const override;
    NxVec3 getGlobalAxis() const override;

    // Sub-step hooks: spring forces before, break test after.
    void before_substep();
    void after_substep(btScalar step);
    // The actor is going away: the joint stops simulating.
    void detach(ActorImpl& actor);
    bool refers_to(const ActorImpl& actor) const { return actors_[0] == &actor || actors_[1] == &actor; }
    // The other actor of a joint that refers to actor; null otherwise, or
    // when the other side is the world.
    ActorImpl* partner_of(const ActorImpl& actor) const {
        return actors_[0] == &actor ? actors_[1] : actors_[1] == &actor ? actors_[0] : nullptr;
    }

private:
    JointImpl(SceneImpl& scene, NxJointType type) : scene_(&scene), type_(type) {}
    void remove_constraint();

    SceneImpl* scene_;
    NxJointType type_;
    ActorImpl* actors_[2] = {nullptr, nullptr};
    NxJointState state_ = NX_JS_SIMULATING;
    NxReal max_force_ = NX_MAX_REAL, max_torque_ = NX_MAX_REAL;
    btTransform frames_[2]; // joint frames in each body's frame
    std::unique_ptr<btTypedConstraint> constraint_;
    btJointFeedback feedback_;
    // Spherical joints with a swing limit: the cone, beside the main constraint.
    std::unique_ptr<btTypedConstraint> cone_;
    btJointFeedback cone_feedback_;
    bool in_world_ = false;
    // Distance joints, and spherical joints with a joint spring: a spring
    // along the anchor line toward its target distance.
    bool distance_spring_ = false;
    NxSpringDesc spring_;
};

} // namespace nxi
