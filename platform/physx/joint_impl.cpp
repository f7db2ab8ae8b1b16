/*
 * Builds joints out of Bullet constraints and runs their springs and break tests around each
 * sub-step. JointImpl::create validates the description, turns anchors and axes into frames
 * relative to each body, picks a constraint for the joint type and adds it to the scene's world. A
 * spring along the anchor line is not part of the constraint: before_substep applies it as forces.
 * The solver then writes its loads into the feedback members, and after_substep compares them with
 * the break limits. The world refers to the constraints without owning them, so they must be
 * removed from it before the joint or a body goes away.
 */
#include "physx/joint_impl.h"

#include <algorithm>
#include <cmath>

#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/cone_limit_constraint.h"
#include "physx/distance_constraint.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// A unit vector normal to a (unit length).
NxVec3 perpendicular(const NxVec3& a) {
    // A unit vector cannot have all components far above 0.57, so the chosen world axis is never
    // near parallel to a and the cross product stays well away from zero. For a = (0, 0, 1) the
    // pick is X and the result (0, 1, 0).
    NxVec3 pick = std::fabs(a.x) < 0.57f ? NxVec3(1, 0, 0) : std::fabs(a.y) < 0.57f ? NxVec3(0, 1, 0) : NxVec3(0, 0, 1);
    NxVec3 n = a.cross(pick);
    n.normalize();
    return n;
}

// Joint frame: origin at the anchor, X along the axis, Y along the normal
// made orthogonal to the axis.
bool joint_frame(const NxVec3& anchor, const NxVec3& axis, const NxVec3& normal, btTransform& frame) {
    if (!anchor.isFinite() || !axis.isFinite() || !normal.isFinite())
        return false;
    btVector3 x = to_bt(axis);
    if (x.length2() < btScalar(1e-12))
        return false;
    x.normalize();
    // Removes the part of the normal that lies along the axis. Axis (2, 0, 0) and normal (1, 1, 0)
    // give x = (1, 0, 0), y = (0, 1, 0) and z = (0, 0, 1). A normal parallel to the axis leaves
    // nothing, and an arbitrary perpendicular takes its place.
    btVector3 y = to_bt(normal) - x * x.dot(to_bt(normal));
    if (y.length2() < btScalar(1e-12))
        y = to_bt(perpendicular(to_nx(x)));
    y.normalize();
    btVector3 z = x.cross(y);
    // The constructor takes its values row by row, so this order makes x, y and z the columns.
    frame.setBasis(btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z()));
    frame.setOrigin(to_bt(anchor));
    return true;
}

// NaN passes through the clamp, so callers test the raw angles for it.
btScalar clamp_angle(NxReal a) { return btClamped(btScalar(a), -SIMD_PI, SIMD_PI); }

// Limits for the six degrees of freedom, all locked at zero to begin with. Bullet treats a lower
// limit above the upper one as no limit, which is how the free_ methods release an axis.
struct Limits {
    btVector3 linear_low{0, 0, 0}, linear_high{0, 0, 0}, angular_low{0, 0, 0}, angular_high{0, 0, 0};
    void free_linear(int i) { linear_low[i] = 1, linear_high[i] = -1; }
    void free_angular(int i) { angular_low[i] = 1, angular_high[i] = -1; }
};

// Index 0 to 2 selects a linear axis, 3 to 5 a rotation about X, Y or Z of the joint frame.
void enable_spring(btGeneric6DofSpring2Constraint& c, int index, const NxSpringDesc& s) {
    c.enableSpring(index, true);
    c.setStiffness(index, s.spring);
    c.setDamping(index, s.damper);
    c.setEquilibriumPoint(index, s.targetValue);
}

bool finite_spring(const NxSpringDesc& s) {
    return std::isfinite(s.spring) && std::isfinite(s.damper) && std::isfinite(s.targetValue) && s.spring >= 0 &&
           s.damper >= 0;
}

// Fills a joint description from world-space values. It reads the actors' current poses, so
// desc.actor must be set before these calls and the actors should not move until the joint is
// created. A null actor stands for the world, whose local space is world space.
class UtilLib final : public NxUtilLib {
public:
    void NxJointDesc_SetGlobalAnchor(NxJointDesc& desc, const NxVec3& anchor) override {
        for (int i = 0; i < 2; ++i)
            desc.localAnchor[i] = desc.actor[i] ? desc.actor[i]->getGlobalPose().multiplyByInverseRT(anchor) : anchor;
    }
    void NxJointDesc_SetGlobalAxis(NxJointDesc& desc, const NxVec3& axis) override {
        NxVec3 a = axis;
        // A zero axis leaves the description as it was.
        if (a.normalize() == 0)
            return;
        // Both sides get the same world-space normal, so the two joint frames start out aligned
        // and the joint angles start at zero.
        NxVec3 n = perpendicular(a);
        for (int i = 0; i < 2; ++i) {
            if (desc.actor[i]) {
                NxMat33 m = desc.actor[i]->getGlobalPose().M;
                // The transpose of a rotation is its inverse, so this turns the world direction
                // into the actor's frame.
                desc.localAxis[i] = m.multiplyByTranspose(a);
                desc.localNormal[i] = m.multiplyByTranspose(n);
            } else {
                desc.localAxis[i] = a;
                desc.localNormal[i] = n;
            }
        }
    }
};

} // namespace

// Works in the order validate, build, add to the world. Any failure reports its reason and returns
// null before the world has been touched; on success the caller receives a raw pointer that it
// must see deleted.
JointImpl* JointImpl::create(SceneImpl& scene, const NxJointDesc& desc) {
    auto fail = [&](const char* why) -> JointImpl* {
        scene.report_error(NXE_INVALID_PARAMETER, why);
        return nullptr;
    };
    auto* a = static_cast<ActorImpl*>(desc.actor[0]);
    auto* b = static_cast<ActorImpl*>(desc.actor[1]);
    // Also catches two null actors, which would join the world to itself.
    if (a == b)
        return fail("createJoint: a joint needs two different actors (or one actor and the world)");
    for (ActorImpl* x : {a, b})
        if (x && &x->scene() != &scene)
            return fail("createJoint: actor of another scene");
    if (!(a && a->isDynamic()) && !(b && b->isDynamic()))
        return fail("createJoint: a joint needs at least one dynamic actor");
    // NaN needs its own test because NaN <= 0 is false. Infinity is accepted and makes the joint
    // unbreakable in that respect.
    if (std::isnan(desc.maxForce) || std::isnan(desc.maxTorque) || desc.maxForce <= 0 || desc.maxTorque <= 0)
        return fail("createJoint: break force and torque must be positive");

    // The constructor is private, so make_unique cannot be used. Until release() below, a failed
    // check destroys the half-built joint, whose destructor leaves the world alone because
    // in_world_ is still false.
    std::unique_ptr<JointImpl> joint(new JointImpl(scene, desc.getType()));
    joint->actors_[0] = a;
    joint->actors_[1] = b;
    joint->userData = desc.userData;
    joint->max_force_ = desc.maxForce;
    joint->max_torque_ = desc.maxTorque;
    for (int i = 0; i < 2; ++i) {
        btTransform frame;
        if (!joint_frame(desc.localAnchor[i], desc.localAxis[i], desc.localNormal[i], frame))
            return fail("createJoint: anchors, axes and normals must be finite and axes not zero");
        ActorImpl* actor = joint->actors_[i];
        // Descriptions use the actor's frame, while Bullet works from the body's centre of mass.
        // The other methods multiply frames_ by the centre-of-mass transform and rely on this
        // conversion.
        joint->frames_[i] = actor ? actor->body_to_actor() * frame : frame;
    }
    btRigidBody& body_a = a ? *a->body() : scene.world_body();
    btRigidBody& body_b = b ? *b->body() : scene.world_body();

    if (desc.getType() == NX_JOINT_DISTANCE) {
        const auto& d = static_cast<const NxDistanceJointDesc&>(desc);
        bool use_min = d.flags & NX_DJF_MIN_DISTANCE_ENABLED, use_max = d.flags & NX_DJF_MAX_DISTANCE_ENABLED;
        // The negated comparisons also refuse NaN, for which >= 0 is false. Each limit is checked
        // only if enabled, the spring in any case.
        if ((use_min && !(d.minDistance >= 0 && std::isfinite(d.minDistance))) ||
            (use_max && !(d.maxDistance >= 0 && std::isfinite(d.maxDistance))) ||
            (use_min && use_max && d.minDistance > d.maxDistance) || !finite_spring(d.spring))
            return fail("createJoint: invalid distance limits or spring");
        joint->constraint_ = std::make_unique<DistanceConstraint>(body_a, body_b, joint->frames_[0].getOrigin(),
                                                                  joint->frames_[1].getOrigin(), use_min, d.minDistance,
                                                                  use_max, d.maxDistance);
        // The constraint knows only the bounds; before_substep applies the spring.
        joint->distance_spring_ = (d.flags & NX_DJF_SPRING_ENABLED) != 0;
        joint->spring_ = d.spring;
    } else {
        Limits l;
        NxU32 type = desc.getType();
        std::unique_ptr<btGeneric6DofSpring2Constraint> c;
        // Creates the constraint from the frames. Each case must call it before setting motors or
        // springs, while the limits collected in l are applied after the switch.
        auto make = [&] {
            c = std::make_unique<btGeneric6DofSpring2Constraint>(body_a, body_b, joint->frames_[0], joint->frames_[1],
                                                                 RO_XYZ);
        };
        switch (type) {
        case NX_JOINT_FIXED:
            make();
            break;
        case NX_JOINT_PRISMATIC:
            // Linear axis 0 is X, the joint axis, so the bodies slide along it and cannot turn.
            l.free_linear(0);
            make();
            break;
        case NX_JOINT_CYLINDRICAL:
            l.free_linear(0);
            l.free_angular(0);
            make();
            break;
        case NX_JOINT_POINT_ON_LINE:
            l.free_linear(0);
            for (int i = 0; i < 3; ++i)
                l.free_angular(i);
            make();
            break;
        case NX_JOINT_POINT_IN_PLANE:
            // Only X stays locked, so the joint axis is the normal of the plane.
            l.free_linear(1);
            l.free_linear(2);
            for (int i = 0; i < 3; ++i)
                l.free_angular(i);
            make();
            break;
        case NX_JOINT_REVOLUTE: {
            const auto& r = static_cast<const NxRevoluteJointDesc&>(desc);
            l.free_angular(0);
            if (r.flags & NX_RJF_LIMIT_ENABLED) {
                l.angular_low[0] = clamp_angle(r.limit.low.value);
                l.angular_high[0] = clamp_angle(r.limit.high.value);
                // The comparison uses the clamped angles. NaN must be looked for in the raw
                // values, since it would make the comparison false and slip through.
                if (std::isnan(r.limit.low.value) || std::isnan(r.limit.high.value) || l.angular_low[0] > l.angular_high[0])
                    return fail("createJoint: revolute limit low must not exceed high");
            }
            // Checked even if the motor and spring are switched off. An infinite target velocity
            // is allowed here because the clamp below brings it to 1e6 or -1e6; the motor's force
            // must be finite.
            if (!finite_spring(r.spring) || std::isnan(r.motor.velTarget) || !std::isfinite(r.motor.maxForce) ||
                r.motor.maxForce < 0)
                return fail("createJoint: invalid revolute spring or motor");
            make();
            if (r.flags & NX_RJF_MOTOR_ENABLED) {
                // Index 3 is the rotation about X, the one axis this joint leaves free.
                c->enableMotor(3, true);
                c->setTargetVelocity(3, btClamped(btScalar(r.motor.velTarget), btScalar(-1e6), btScalar(1e6)));
                c->setMaxMotorForce(3, r.motor.maxForce);
            }
            if (r.flags & NX_RJF_SPRING_ENABLED)
                enable_spring(*c, 3, r.spring);
            break;
        }
        case NX_JOINT_SPHERICAL: {
            const auto& s = static_cast<const NxSphericalJointDesc&>(desc);
            // All three rotations start free. The twist limit then narrows X, while the swing
            // limit becomes a separate cone constraint, since per-axis limits on Y and Z would not
            // describe a round cone.
            for (int i = 0; i < 3; ++i)
                l.free_angular(i);
            if (s.flags & NX_SJF_TWIST_LIMIT_ENABLED) {
                l.angular_low[0] = clamp_angle(s.twistLimit.low.value);
                l.angular_high[0] = clamp_angle(s.twistLimit.high.value);
                if (std::isnan(s.twistLimit.low.value) || std::isnan(s.twistLimit.high.value) ||
                    l.angular_low[0] > l.angular_high[0])
                    return fail("createJoint: twist limit low must not exceed high");
            }
            if (!finite_spring(s.twistSpring) || !finite_spring(s.swingSpring) || !finite_spring(s.jointSpring))
                return fail("createJoint: invalid spherical joint spring");
            if (s.flags & NX_SJF_SWING_LIMIT_ENABLED) {
                if (!(s.swingLimit.value >= 0))
                    return fail("createJoint: swing limit must not be negative");
                // The swing axis is given in the first actor's joint space
                // (normal, axis x normal, axis); the frame's columns are
                // (axis, normal, axis x normal).
                btVector3 centre(s.swingAxis.z, s.swingAxis.x, s.swingAxis.y);
                // A swing axis of (0, 0, 1) has become (1, 0, 0) here, the joint axis itself,
                // which centres the cone on it.
                if (!s.swingAxis.isFinite() || centre.length2() < btScalar(1e-12))
                    return fail("createJoint: swing axis must be finite and not zero");
                // The cone's centre is now fixed in the first body's frame, and the twist axis
                // below in the second's, so the angle between them is the swing.
                centre = joint->frames_[0].getBasis() * centre.normalized();
                btVector3 twist_axis = joint->frames_[1].getBasis().getColumn(0);
                btScalar swing = btMin(btScalar(s.swingLimit.value), SIMD_PI);
                joint->cone_ = std::make_unique<ConeLimitConstraint>(body_a, body_b, centre, twist_axis, swing);
            }
            // A joint spring holds the anchors together elastically instead
            // of rigidly.
            if (s.flags & NX_SJF_JOINT_SPRING_ENABLED) {
                // The linear axes must be free, or the rigid lock would leave the spring in
                // before_substep nothing to do.
                for (int i = 0; i < 3; ++i)
                    l.free_linear(i);
                joint->distance_spring_ = true;
                joint->spring_ = s.jointSpring;
            }
            make();
            if (s.flags & NX_SJF_TWIST_SPRING_ENABLED)
                enable_spring(*c, 3, s.twistSpring);
            if (s.flags & NX_SJF_SWING_SPRING_ENABLED) {
                // Both swing directions, Y and Z, get the same spring, so the stiffness does not
                // favour one of them.
                enable_spring(*c, 4, s.swingSpring);
                enable_spring(*c, 5, s.swingSpring);
            }
            break;
        }
        default:
            return fail("createJoint: unsupported joint type");
        }
        // Applied for all types here, once the switch has finished changing l.
        c->setLinearLowerLimit(l.linear_low);
        c->setLinearUpperLimit(l.linear_high);
        c->setAngularLowerLimit(l.angular_low);
        c->setAngularUpperLimit(l.angular_high);
        joint->constraint_ = std::move(c);
    }
    // The solver writes through this pointer, so the joint must keep its address as long as the
    // constraint is in use.
    joint->constraint_->setJointFeedback(&joint->feedback_);
    joint->constraint_->enableFeedback(true);
    // Bullet's flag has the opposite sense: true turns off collision between the linked bodies.
    // The cone links the same two bodies and must pass the same value.
    bool no_collision = !(desc.jointFlags & NX_JF_COLLISION_ENABLED);
    scene.world().addConstraint(joint->constraint_.get(), no_collision);
    if (joint->cone_) {
        joint->cone_->setJointFeedback(&joint->cone_feedback_);
        joint->cone_->enableFeedback(true);
        scene.world().addConstraint(joint->cone_.get(), no_collision);
    }
    // From here on remove_constraint has work to do, so this is set only once both constraints
    // have been added.
    joint->in_world_ = true;
    // A sleeping body would otherwise not react to its new joint.
    for (ActorImpl* x : {a, b})
        if (x && x->is_free_body())
            x->wakeUp(0.4f);
    return joint.release();
}

// Must run before the members are destroyed, as the world still points to the constraints.
JointImpl::~JointImpl() { remove_constraint(); }

// The flag makes a second call harmless, as when detach is followed by the destructor.
void JointImpl::remove_constraint() {
    if (in_world_) {
        scene_->world().removeConstraint(constraint_.get());
        if (cone_)
            scene_->world().removeConstraint(cone_.get());
    }
    in_world_ = false;
}

NxScene& JointImpl::getScene() const { return *scene_; }

// Either output pointer may be null; a side attached to the world yields a null actor.
void JointImpl::getActors(NxActor** a, NxActor** b) {
    if (a)
        *a = actors_[0];
    if (b)
        *b = actors_[1];
}

void JointImpl::setBreakable(NxReal max_force, NxReal max_torque) {
    // Takes both values or neither. Zero, negative and NaN limits fail the test and leave the old
    // ones in force.
    if (max_force > 0 && max_torque > 0) {
        max_force_ = max_force;
        max_torque_ = max_torque;
    }
}

void JointImpl::getBreakable(NxReal& max_force, NxReal& max_torque) {
    max_force = max_force_;
    max_torque = max_torque_;
}

// Follows the first body's side of the joint, so it can differ from the second body's anchor while
// the joint is stretched.
NxVec3 JointImpl::getGlobalAnchor() const {
    btRigidBody& body = actors_[0] ? *actors_[0]->body() : scene_->world_body();
    return to_nx(body.getCenterOfMassTransform() * frames_[0].getOrigin());
}

NxVec3 JointImpl::getGlobalAxis() const {
    btRigidBody& body = actors_[0] ? *actors_[0]->body() : scene_->world_body();
    return to_nx(body.getCenterOfMassTransform().getBasis() * frames_[0].getBasis().getColumn(0));
}

// Has to run before the solver in each sub-step. Clearing the feedback keeps a constraint that the
// solver skips from showing the previous step's load to after_substep.
void JointImpl::before_substep() {
    for (btJointFeedback* f : {&feedback_, &cone_feedback_}) {
        f->m_appliedForceBodyA.setZero();
        f->m_appliedTorqueBodyA.setZero();
        f->m_appliedForceBodyB.setZero();
        f->m_appliedTorqueBodyB.setZero();
    }
    if (!distance_spring_ || state_ != NX_JS_SIMULATING)
        return;
    btRigidBody& a = constraint_->getRigidBodyA();
    btRigidBody& b = constraint_->getRigidBodyB();
    btVector3 pa = a.getCenterOfMassTransform() * frames_[0].getOrigin();
    btVector3 pb = b.getCenterOfMassTransform() * frames_[1].getOrigin();
    btVector3 delta = pb - pa;
    btScalar d = delta.length();
    // Anchors at the same point define no direction for the force.
    if (d <= SIMD_EPSILON)
        return;
    btVector3 n = delta / d;
    btVector3 ra = pa - a.getCenterOfMassPosition(), rb = pb - b.getCenterOfMassPosition();
    // Relative anchor velocity along n, that is, how fast d grows.
    btScalar speed = (b.getVelocityInLocalPoint(rb) - a.getVelocityInLocalPoint(ra)).dot(n);
    // With spring 100, target 2, damper 10, d = 2.5 and speed 1, the factor is -50 - 10 = -60,
    // which pulls B toward A. A gets the opposite force, so the pair gains no net momentum.
    btVector3 force = n * (-spring_.spring * (d - spring_.targetValue) - spring_.damper * speed);
    if (!b.isStaticOrKinematicObject())
        b.applyForce(force, rb);
    if (!a.isStaticOrKinematicObject())
        a.applyForce(-force, ra);
}

// Runs after the solver has filled the feedback. Joints with both limits at NX_MAX_REAL or above
// cannot break and skip the work.
void JointImpl::after_substep(btScalar) {
    if (state_ != NX_JS_SIMULATING || (max_force_ >= NX_MAX_REAL && max_torque_ >= NX_MAX_REAL))
        return;
    const btVector3& force = feedback_.m_appliedForceBodyA;
    btRigidBody& a = constraint_->getRigidBodyA();
    btVector3 anchor = a.getCenterOfMassTransform() * frames_[0].getOrigin();
    // The solver's torque is about body A's centre of mass; breaking compares
    // the torque about the joint's anchor.
    btVector3 torque = feedback_.m_appliedTorqueBodyA + cone_feedback_.m_appliedTorqueBodyA -
                       (anchor - a.getCenterOfMassPosition()).cross(force);
    // If a force (0, 10, 0) acts at an anchor 1 along X from the centre, its torque about the
    // centre is (0, 0, 10), which the subtraction brings to 0. A plain pull is thus judged by its
    // force alone.
    btScalar f = force.length(), t = torque.length();
    if (f <= max_force_ && t <= max_torque_)
        return;
    // The new state stops both the spring and further break tests, so a break is reported once.
    // The constraints are only disabled and stay in the world until remove_constraint takes them
    // out.
    state_ = NX_JS_BROKEN;
    constraint_->setEnabled(false);
    if (cone_)
        cone_->setEnabled(false);
    // Passes the force, even if it was the torque that exceeded its limit.
    scene_->report_joint_break(*this, f);
}

void JointImpl::detach(ActorImpl& actor) {
    // Comes first because the constraints hold references to the actor's body, which must not be
    // used once the actor is gone.
    remove_constraint();
    for (ActorImpl*& a : actors_)
        if (a == &actor)
            a = nullptr;
    // A joint that has already broken keeps that state.
    if (state_ == NX_JS_SIMULATING)
        state_ = NX_JS_UNBOUND;
}

} // namespace nxi

NxUtilLib* NxGetUtilLib() {
    // One shared instance, created on the first call; callers must not delete it.
    static nxi::UtilLib lib;
    return &lib;
}
