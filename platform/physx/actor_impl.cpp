/*
 * Puts one actor of the NX interface on a Bullet rigid body, with extra collision objects for
 * shapes kept separate from the body. Bullet places a body by its centre of mass, so poses go
 * through mass_frame_ on the way in and through its inverse on the way out. Creation checks the
 * description, makes the shapes, works out the mass, then builds the body and adds it to the
 * world, in that order. Continuous forces, smooth impulses and kinematic targets wait in the
 * actor; before_substep applies them and after_simulate clears them.
 */
#include "physx/actor_impl.h"

#include <cmath>

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "physx/bullet_math.h"
#include "physx/material_impl.h"
#include "physx/object_tags.h"
#include "physx/scene_impl.h"
#include "physx/sdk_impl.h"

namespace nxi {
namespace {

bool finite_nonnegative(NxReal v) { return std::isfinite(v) && v >= 0; }

// The wake counter, maximum angular velocity and sleep velocities may be negative. For the maximum
// and the sleep velocities, a negative value later selects the SDK's default.
bool valid_body(const NxBodyDesc& b) {
    return finite_nonnegative(b.mass) && finite_nonnegative(b.massSpaceInertia.x) &&
           finite_nonnegative(b.massSpaceInertia.y) && finite_nonnegative(b.massSpaceInertia.z) &&
           b.massLocalPose.isFinite() && b.linearVelocity.isFinite() && b.angularVelocity.isFinite() &&
           finite_nonnegative(b.linearDamping) && finite_nonnegative(b.angularDamping) &&
           std::isfinite(b.wakeUpCounter) && std::isfinite(b.maxAngularVelocity) &&
           std::isfinite(b.sleepLinearVelocity) && std::isfinite(b.sleepAngularVelocity) &&
           finite_nonnegative(b.CCDMotionThreshold);
}

btVector3 interpolate(const btVector3& a, const btVector3& b, btScalar f) { return a + (b - a) * f; }

} // namespace

ActorImpl::ActorImpl(SceneImpl& scene, NxU32 serial) : scene_(&scene), serial_(serial) {}

std::unique_ptr<ActorImpl> ActorImpl::create(SceneImpl& scene, const NxActorDesc& desc, NxU32 serial) {
    std::unique_ptr<ActorImpl> actor(new ActorImpl(scene, serial));
    const char* error = nullptr;
    // init creates body_ only after its last check, so the destructor of a failed actor finds it
    // null and leaves the world alone.
    if (!actor->init(desc, error)) {
        scene.report_error(NXE_INVALID_PARAMETER, error);
        return nullptr;
    }
    return actor;
}

bool ActorImpl::init(const NxActorDesc& desc, const char*& error) {
    dynamic_ = desc.body != nullptr;
    userData = desc.userData;
    actor_flags_ = desc.flags;
    group_ = desc.group;
    contact_report_flags_ = desc.contactReportFlags;
    if (!desc.globalPose.isFinite() || !finite_nonnegative(desc.density) || (dynamic_ && !valid_body(*desc.body))) {
        error = "createActor: invalid actor or body description";
        return false;
    }
    NxReal skin = scene_->sdk().getParameter(NX_SKIN_WIDTH);
    bool dynamic_mesh = false;
    for (NxShapeDesc* d : desc.shapes) {
        if (!d) {
            error = "createActor: null shape description";
            return false;
        }
        std::unique_ptr<ShapeImpl> shape = ShapeImpl::create(*this, *d, skin, dynamic_, scene_->next_shape_serial(), error);
        if (!shape)
            return false;
        dynamic_mesh |= dynamic_ && d->getType() == NX_SHAPE_MESH;
        // The raw pointers are taken before the move below empties shape. shapes_ owns the shapes;
        // shape_list_ and solid_ only borrow them.
        shape_list_.push_back(shape.get());
        if (!shape->is_separate())
            solid_.push_back(shape.get());
        shapes_.push_back(std::move(shape));
    }
    if (dynamic_mesh)
        scene_->report_error(NXE_DB_WARNING, "createActor: Dynamic triangle mesh instantiated!");
    if (dynamic_ && !compute_mass(desc, error))
        return false;
    build_body(desc);
    return true;
}

// A given mass wins over density. Without one, the shapes' summed mass is multiplied by the
// density: shapes with mass 2 and density 3 make an actor of mass 6. Fails when neither way gives
// a mass.
bool ActorImpl::compute_mass(const NxActorDesc& desc, const char*& error) {
    const NxBodyDesc& b = *desc.body;
    MassProperties shapes;
    for (const auto& s : shapes_)
        if (s->has_mass())
            shapes.add(s->mass());
    btVector3 diagonal;
    if (b.mass > 0) {
        mass_ = b.mass;
        if (!b.massSpaceInertia.isZero()) {
            inertia_ = b.massSpaceInertia;
            // A given inertia is meant about the axes of massLocalPose. When the shapes supply the
            // inertia instead, principal_axes also supplies the frame and massLocalPose is not
            // used.
            mass_frame_ = to_bt_orthonormal(b.massLocalPose);
        } else if (shapes.mass > 0) {
            principal_axes(shapes.scaled_to(b.mass), mass_frame_, diagonal);
            inertia_ = to_nx(diagonal);
        } else {
            // With no shape mass to measure, each axis gets an inertia equal to the mass. Zero
            // would make Bullet refuse to turn the body.
            inertia_ = NxVec3(b.mass);
            mass_frame_ = to_bt_orthonormal(b.massLocalPose);
        }
    } else if (desc.density > 0 && shapes.mass > 0) {
        MassProperties scaled = shapes.scaled_to(shapes.mass * desc.density);
        principal_axes(scaled, mass_frame_, diagonal);
        mass_ = scaled.mass;
        inertia_ = to_nx(diagonal);
    } else {
        error = "createActor: a dynamic actor needs a mass, or a density and shapes with volume";
        return false;
    }
    // Finite inputs can still overflow to infinity or underflow to zero when multiplied, so the
    // results are checked too.
    if (!std::isfinite(mass_) || !(mass_ > 0) || !inertia_.isFinite()) {
        error = "createActor: the actor's mass or inertia is not finite";
        return false;
    }
    return true;
}

void ActorImpl::build_body(const NxActorDesc& desc) {
    // Shapes are placed relative to the centre of mass, because that is the body's origin. With an
    // unrotated mass frame at (0, 1, 0), a shape at (0, 3, 0) in the actor sits at (0, 2, 0) in
    // the body. make_body_shape reads these placements, so they come first.
    mass_frame_inverse_ = mass_frame_.inverse();
    for (const auto& s : shapes_)
        s->set_body_local(mass_frame_inverse_ * s->local_transform());

    btCollisionShape* shape = make_body_shape();
    // Mass 0 is how Bullet marks a static body.
    btRigidBody::btRigidBodyConstructionInfo info(dynamic_ ? mass_ : 0, nullptr, shape,
                                                  dynamic_ ? to_bt(inertia_) : btVector3(0, 0, 0));
    info.m_startWorldTransform = to_bt_orthonormal(desc.globalPose) * mass_frame_;
    if (!solid_.empty()) {
        const NxMaterialDesc& m = scene_->material(solid_[0]->getMaterial()).desc();
        info.m_friction = m.dynamicFriction;
        info.m_restitution = m.restitution;
    }
    body_ = std::make_unique<btRigidBody>(info);
    body_->setUserPointer(this);
    body_->setUserIndex(body_object_tag);
    // Bullet calls its contact-added callback only for pairs in which at least one side has this
    // flag.
    body_->setCollisionFlags(body_->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    apply_response_flag();

    if (dynamic_) {
        const NxBodyDesc& b = *desc.body;
        const SdkImpl& sdk = scene_->sdk();
        body_flags_ = b.flags;
        linear_damping_ = b.linearDamping;
        angular_damping_ = b.angularDamping;
        max_angular_velocity_ = b.maxAngularVelocity;
        apply_damping();
        // The SDK defaults are stored squared while Bullet takes plain speeds, hence the roots:
        // 0.0225 becomes 0.15.
        body_->setSleepingThresholds(
            b.sleepLinearVelocity >= 0 ? b.sleepLinearVelocity : std::sqrt(sdk.getParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED)),
            b.sleepAngularVelocity >= 0 ? b.sleepAngularVelocity : std::sqrt(sdk.getParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED)));
        // Adding a body gives it the world's gravity unless this flag is already set, so it has to
        // come before addRigidBody.
        if (body_flags_ & NX_BF_DISABLE_GRAVITY)
            body_->setFlags(body_->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        // Only Bullet's copy of the mass becomes zero; mass_ and inertia_ keep the real values so
        // that clearBodyFlag can restore them.
        if (body_flags_ & NX_BF_KINEMATIC) {
            body_->setCollisionFlags(body_->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            body_->setMassProps(0, btVector3(0, 0, 0));
            body_->setActivationState(DISABLE_DEACTIVATION);
        } else {
            body_->setLinearVelocity(to_bt(b.linearVelocity));
            body_->setAngularVelocity(to_bt(b.angularVelocity));
        }
    }
    // Bullet sorts a body into static, kinematic or dynamic by its flags when it is added, so mass
    // and collision flags must be settled by now.
    scene_->world().addRigidBody(body_.get());
    if (dynamic_) {
        if (body_flags_ & NX_BF_DISABLE_GRAVITY)
            body_->setGravity(btVector3(0, 0, 0));
        // A counter of zero or less creates the actor asleep, and the velocities from the
        // description are dropped.
        if (is_free_body() && desc.body->wakeUpCounter <= 0) {
            body_->setLinearVelocity(btVector3(0, 0, 0));
            body_->setAngularVelocity(btVector3(0, 0, 0));
            body_->setActivationState(ISLAND_SLEEPING);
            reported_sleeping = true;
        } else if (is_free_body()) {
            wake(desc.body->wakeUpCounter);
        }
        setCCDMotionThreshold(desc.body->CCDMotionThreshold);
    }
    add_separate_objects();
}

// Returns the one solid shape itself when it needs no offset, and an empty shape or a compound
// otherwise. body_shape_ owns only a shape made here, so the caller must have emptied it
// beforehand for the direct case.
btCollisionShape* ActorImpl::make_body_shape() {
    for (ShapeImpl* s : solid_)
        s->set_child_index(-1);
    if (solid_.size() == 1 && is_identity(solid_[0]->body_local()))
        return solid_[0]->collision_shape();
    if (solid_.empty()) {
        body_shape_ = std::make_unique<btEmptyShape>();
        return body_shape_.get();
    }
    auto compound = std::make_unique<btCompoundShape>(true, int(solid_.size()));
    for (size_t i = 0; i < solid_.size(); ++i) {
        compound->addChildShape(solid_[i]->body_local(), solid_[i]->collision_shape());
        // Children are added in the order of solid_, so a child index reported by Bullet is also
        // an index into solid_.
        solid_[i]->set_child_index(int(i));
    }
    body_shape_ = std::move(compound);
    return body_shape_.get();
}

void ActorImpl::apply_response_flag() {
    int flags = body_->getCollisionFlags();
    // An actor without solid shapes is left with an empty shape and must not push anything,
    // whatever its own flag says.
    if ((actor_flags_ & NX_AF_DISABLE_RESPONSE) || solid_.empty())
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        flags &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    body_->setCollisionFlags(flags);
}

void ActorImpl::add_separate_objects() {
    // These objects take part in collision detection but push nothing. On a dynamic actor they are
    // kinematic, since sync_separate_objects places them and Bullet does not move them.
    int object_flags = btCollisionObject::CF_NO_CONTACT_RESPONSE |
                       (dynamic_ ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT);
    for (const auto& s : shapes_) {
        if (!s->is_separate())
            continue;
        s->make_object(object_flags);
        if (dynamic_)
            s->object()->setActivationState(DISABLE_DEACTIVATION);
        // The default group and full mask let Bullet's group test pair the object with static
        // bodies, whose usual mask leaves out the static group.
        scene_->world().addCollisionObject(s->object(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    }
}

// Sorts the shapes into solid and separate again and rebuilds the body's shape around the existing
// mass and mass frame, which are not recomputed. Everything leaves the world first, so that no
// pair or bound based on the old shape remains.
void ActorImpl::rebuild_shapes() {
    btDiscreteDynamicsWorld& world = scene_->world();
    for (const auto& s : shapes_) {
        if (s->object()) {
            world.removeCollisionObject(s->object());
            s->drop_object();
        }
    }
    world.removeRigidBody(body_.get());
    // The body still points at the old shape until setCollisionShape below, so it is held here and
    // freed only at the end.
    std::unique_ptr<btCollisionShape> old_shape = std::move(body_shape_);
    solid_.clear();
    for (const auto& s : shapes_)
        if (!s->is_separate())
            solid_.push_back(s.get());
    body_->setCollisionShape(make_body_shape());
    apply_response_flag();
    world.addRigidBody(body_.get());
    if (dynamic_ && (body_flags_ & NX_BF_DISABLE_GRAVITY))
        body_->setGravity(btVector3(0, 0, 0));
    add_separate_objects();
    old_shape.reset();
    // The swept radius comes from the shape's bounds, so it has to be worked out again for the new
    // shape.
    if (dynamic_)
        setCCDMotionThreshold(ccd_threshold_);
    if (is_free_body())
        wake(btScalar(0.4));
}

ActorImpl::~ActorImpl() {
    if (!body_)
        return;
    for (const auto& s : shapes_)
        if (s->object())
            scene_->world().removeCollisionObject(s->object());
    // The world holds plain pointers, so objects and body leave it before they are freed. The body
    // then goes before the shape it points at.
    scene_->world().removeRigidBody(body_.get());
    body_.reset();
    body_shape_.reset();
}

NxScene& ActorImpl::getScene() const { return *scene_; }

// Undoes the offset to the centre of mass: with an unrotated frame at (0, 1, 0), a body at (0, 5,
// 0) belongs to an actor at (0, 4, 0).
NxMat34 ActorImpl::getGlobalPose() const { return to_nx(body_->getWorldTransform() * mass_frame_inverse_); }

void ActorImpl::set_body_transform(const btTransform& actor_pose, bool teleport) {
    btTransform t = actor_pose * mass_frame_;
    body_->setWorldTransform(t);
    // Bullet derives a kinematic body's velocity from the distance between its interpolation
    // transform and its world transform. A teleport makes them equal, so the jump gives no
    // velocity; an ordinary move leaves them apart, so the body pushes what it meets.
    if (teleport) {
        body_->setInterpolationWorldTransform(t);
        if (is_kinematic()) {
            body_->setLinearVelocity(btVector3(0, 0, 0));
            body_->setAngularVelocity(btVector3(0, 0, 0));
        }
    }
}

void ActorImpl::setGlobalPose(const NxMat34& pose) {
    if (!pose.isFinite())
        return scene_->report_error(NXE_INVALID_PARAMETER, "setGlobalPose: pose is not finite");
    set_body_transform(to_bt_orthonormal(pose), true);
    // A target from an earlier moveGlobalPose would otherwise pull the actor away again in the
    // next simulation.
    has_target_ = false;
    sync_separate_objects();
    // Updates the bounds at once, so that queries made before the next step find the body in its
    // new place.
    scene_->world().updateSingleAabb(body_.get());
    if (is_free_body())
        wake(btScalar(0.4));
}

void ActorImpl::setGlobalPosition(const NxVec3& position) {
    NxMat34 pose = getGlobalPose();
    pose.t = position;
    setGlobalPose(pose);
}

void ActorImpl::moveGlobalPose(const NxMat34& pose) {
    if (!is_kinematic())
        return scene_->report_error(NXE_INVALID_OPERATION, "moveGlobalPose: the actor is not kinematic");
    if (!pose.isFinite())
        return scene_->report_error(NXE_INVALID_PARAMETER, "moveGlobalPose: pose is not finite");
    // Only notes the target; before_substep does the moving. A second call before then replaces
    // the first.
    has_target_ = true;
    move_target_ = to_bt_orthonormal(pose);
}

// Only these two flags need work at once, as they change what Bullet has stored; any other is just
// recorded.
void ActorImpl::raiseActorFlag(NxActorFlag flag) {
    actor_flags_ |= flag;
    if (flag == NX_AF_DISABLE_RESPONSE)
        apply_response_flag();
    if (flag == NX_AF_DISABLE_COLLISION)
        refresh_filtering();
}

void ActorImpl::clearActorFlag(NxActorFlag flag) {
    actor_flags_ &= ~NxU32(flag);
    if (flag == NX_AF_DISABLE_RESPONSE)
        apply_response_flag();
    if (flag == NX_AF_DISABLE_COLLISION)
        refresh_filtering();
}

void ActorImpl::raiseBodyFlag(NxBodyFlag flag) {
    if (!dynamic_ || (body_flags_ & flag))
        return;
    body_flags_ |= flag;
    if (flag == NX_BF_DISABLE_GRAVITY) {
        body_->setFlags(body_->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        // The flag only keeps the world from handing out gravity later, so what the body already
        // has is zeroed here.
        body_->setGravity(btVector3(0, 0, 0));
    } else if (flag == NX_BF_KINEMATIC) {
        // Bullet files a body as moving or not when it is added, so it is taken out before the
        // change and added again after it.
        scene_->world().removeRigidBody(body_.get());
        body_->setCollisionFlags(body_->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body_->setMassProps(0, btVector3(0, 0, 0));
        body_->setLinearVelocity(btVector3(0, 0, 0));
        body_->setAngularVelocity(btVector3(0, 0, 0));
        body_->setActivationState(DISABLE_DEACTIVATION);
        // Keeps the first kinematic step from reading a leftover difference between the two
        // transforms as velocity.
        body_->setInterpolationWorldTransform(body_->getWorldTransform());
        scene_->world().addRigidBody(body_.get());
        reported_sleeping = false;
        refresh_filtering();
    }
}

void ActorImpl::clearBodyFlag(NxBodyFlag flag) {
    if (!dynamic_ || !(body_flags_ & flag))
        return;
    body_flags_ &= ~NxU32(flag);
    if (flag == NX_BF_DISABLE_GRAVITY) {
        body_->setFlags(body_->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
        body_->setGravity(scene_->world().getGravity());
        wake(btScalar(0.4));
    } else if (flag == NX_BF_KINEMATIC) {
        scene_->world().removeRigidBody(body_.get());
        body_->setCollisionFlags(body_->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        has_target_ = false;
        // Puts back the real mass before the body is added, because mass 0 would file it as
        // static. The kinematic bit is already cleared above, so apply_mass sees the new state.
        apply_mass();
        // setActivationState does not leave DISABLE_DEACTIVATION, which the kinematic state set,
        // so the change has to be forced.
        body_->forceActivationState(ACTIVE_TAG);
        body_->setDeactivationTime(0);
        scene_->world().addRigidBody(body_.get());
        if (body_flags_ & NX_BF_DISABLE_GRAVITY)
            body_->setGravity(btVector3(0, 0, 0));
        reported_sleeping = false;
        refresh_filtering();
    }
}

void ActorImpl::apply_mass() {
    if (is_free_body()) {
        body_->setMassProps(mass_, to_bt(inertia_));
        // Bullet keeps the inverse inertia in world axes separately, so it is refreshed to match
        // the new values.
        body_->updateInertiaTensor();
    }
}

// An invalid mass is ignored without a report. On a kinematic actor the value is only stored, and
// reaches Bullet when the kinematic flag is cleared.
void ActorImpl::setMass(NxReal mass) {
    if (dynamic_ && std::isfinite(mass) && mass > 0) {
        mass_ = mass;
        apply_mass();
    }
}

void ActorImpl::setMassSpaceInertiaTensor(const NxVec3& inertia) {
    // A zero component is accepted; Bullet then does not let torque turn the body about that axis.
    if (dynamic_ && inertia.isFinite() && inertia.x >= 0 && inertia.y >= 0 && inertia.z >= 0) {
        inertia_ = inertia;
        apply_mass();
    }
}

NxMat34 ActorImpl::getCMassLocalPose() const { return to_nx(mass_frame_); }
NxVec3 ActorImpl::getCMassGlobalPosition() const { return to_nx(body_->getWorldTransform().getOrigin()); }

// The interface's damping removes d of the velocity per second at small d;
// the library scales velocity by (1 - c) per second, so c = 1 - e^-d keeps
// the same exponential decay for any d.
void ActorImpl::apply_damping() {
    // For example, d = 0.5 gives c of about 0.39. c never passes 1, the top of Bullet's range.
    body_->setDamping(btScalar(1 - std::exp(-double(linear_damping_))), btScalar(1 - std::exp(-double(angular_damping_))));
}

void ActorImpl::setLinearDamping(NxReal d) {
    if (dynamic_ && finite_nonnegative(d)) {
        linear_damping_ = d;
        apply_damping();
    }
}

void ActorImpl::setAngularDamping(NxReal d) {
    if (dynamic_ && finite_nonnegative(d)) {
        angular_damping_ = d;
        apply_damping();
    }
}

void ActorImpl::setLinearVelocity(const NxVec3& v) {
    if (!is_free_body() || !v.isFinite())
        return;
    body_->setLinearVelocity(to_bt(v));
    // Setting a zero velocity leaves a sleeping body asleep.
    if (!v.isZero())
        wake(btScalar(0.4));
}

NxVec3 ActorImpl::getLinearVelocity() const { return dynamic_ ? to_nx(body_->getLinearVelocity()) : NxVec3(); }

void ActorImpl::setAngularVelocity(const NxVec3& w) {
    if (!is_free_body() || !w.isFinite())
        return;
    body_->setAngularVelocity(to_bt(w));
    if (!w.isZero())
        wake(btScalar(0.4));
}

NxVec3 ActorImpl::getAngularVelocity() const { return dynamic_ ? to_nx(body_->getAngularVelocity()) : NxVec3(); }

NxVec3 ActorImpl::getPointVelocity(const NxVec3& p) const {
    if (!dynamic_)
        return NxVec3();
    // Bullet wants the offset from the centre of mass in world axes. Turning at (0, 0, 2), a point
    // offset by (1, 0, 0) gains (0, 2, 0) over the body's own velocity.
    return to_nx(body_->getVelocityInLocalPoint(to_bt(p) - body_->getCenterOfMassPosition()));
}

void ActorImpl::addForce(const NxVec3& force, NxForceMode mode, bool wakeup) {
    // Acting at the centre of mass makes the lever arm zero, so no torque arises.
    addForceAtPos(force, getCMassGlobalPosition(), mode, wakeup);
}

void ActorImpl::addForceAtPos(const NxVec3& force, const NxVec3& pos, NxForceMode mode, bool wakeup) {
    if (!is_free_body() || !force.isFinite() || !pos.isFinite())
        return;
    btVector3 f = to_bt(force);
    // The lever arm is fixed at the time of the call, so torque held for later does not change as
    // the body moves.
    btVector3 r = to_bt(pos) - body_->getCenterOfMassPosition();
    switch (mode) {
    case NX_FORCE:
        // Kept in the actor because a force has to act in each substep of the next simulation,
        // whereas the plain impulses below change the velocity at once.
        force_ += f;
        torque_ += r.cross(f);
        break;
    case NX_ACCELERATION:
        // Scaling by mass turns an acceleration into a force: 10 on a mass of 2 becomes 20.
        force_ += f * mass_;
        torque_ += r.cross(f * mass_);
        break;
    case NX_IMPULSE:
        body_->applyImpulse(f, r);
        break;
    case NX_VELOCITY_CHANGE:
        body_->applyImpulse(f * mass_, r);
        break;
    case NX_SMOOTH_IMPULSE:
        smooth_impulse_ += f;
        smooth_angular_impulse_ += r.cross(f);
        break;
    case NX_SMOOTH_VELOCITY_CHANGE:
        smooth_impulse_ += f * mass_;
        smooth_angular_impulse_ += r.cross(f * mass_);
        break;
    }
    if (wakeup)
        wake(btScalar(0.4));
}

void ActorImpl::addTorque(const NxVec3& torque, NxForceMode mode, bool wakeup) {
    if (!is_free_body() || !torque.isFinite())
        return;
    btVector3 t = to_bt(torque);
    // Torque that gives angular acceleration (or velocity change) t.
    auto inertial = [&] {
        btMatrix3x3 inv = body_->getInvInertiaTensorWorld();
        // A determinant of zero means that some axis cannot turn, so the matrix has no inverse and
        // no torque is given.
        return inv.determinant() != 0 ? inv.inverse() * t : btVector3(0, 0, 0);
    };
    switch (mode) {
    case NX_FORCE: torque_ += t; break;
    case NX_ACCELERATION: torque_ += inertial(); break;
    case NX_IMPULSE: body_->applyTorqueImpulse(t); break;
    case NX_VELOCITY_CHANGE: body_->applyTorqueImpulse(inertial()); break;
    case NX_SMOOTH_IMPULSE: smooth_angular_impulse_ += t; break;
    case NX_SMOOTH_VELOCITY_CHANGE: smooth_angular_impulse_ += inertial(); break;
    }
    if (wakeup)
        wake(btScalar(0.4));
}

bool ActorImpl::isSleeping() const { return dynamic_ && body_->getActivationState() == ISLAND_SLEEPING; }

void ActorImpl::wake(btScalar counter) {
    if (!is_free_body())
        return;
    body_->activate(true);
    // Bullet lets a slow body sleep once its timer passes gDeactivationTime, 2 seconds by default.
    // A counter of 0.4 starts the timer at 1.6, leaving 0.4 seconds; a counter above 2 leaves the
    // full 2. activate resets the timer, so this comes after it.
    body_->setDeactivationTime(btMax(btScalar(0), gDeactivationTime - btMax(btScalar(0), counter)));
}

void ActorImpl::wakeUp(NxReal counter) {
    if (std::isfinite(counter))
        wake(counter);
}

void ActorImpl::putToSleep() {
    if (!is_free_body())
        return;
    // Sleeping does not clear velocity in Bullet, so without this the body would move on when
    // woken.
    body_->setLinearVelocity(btVector3(0, 0, 0));
    body_->setAngularVelocity(btVector3(0, 0, 0));
    body_->setActivationState(ISLAND_SLEEPING);
}

void ActorImpl::setCCDMotionThreshold(NxReal threshold) {
    if (!dynamic_ || !finite_nonnegative(threshold))
        return;
    // Stored even when sweeping stays off, so that rebuild_shapes can apply it again to other
    // shapes.
    ccd_threshold_ = threshold;
    bool uses_ccd = false;
    for (const auto& s : shapes_)
        uses_ccd |= s->uses_ccd();
    if (threshold > 0 && uses_ccd && scene_->sdk().getParameter(NX_CONTINUOUS_CD) != 0) {
        // A swept sphere smaller than the body stops it inside what it hits,
        // and pushing out of that depth throws it back: sweep the largest
        // sphere about the centre that the body's bounds hold.
        btVector3 lo, hi;
        body_->getCollisionShape()->getAabb(btTransform::getIdentity(), lo, hi);
        btVector3 reach = (-lo).absolute();
        // Takes the nearer side on each axis, then the smallest axis: bounds from (-1, -0.5, -2)
        // to (1.5, 0.5, 1) give a reach of (1, 0.5, 1) and a radius of 0.5.
        reach.setMin(hi.absolute());
        body_->setCcdMotionThreshold(threshold);
        body_->setCcdSweptSphereRadius(btMax(reach[reach.minAxis()], btScalar(0)));
    } else {
        // A threshold of 0 turns Bullet's sweep off, so the radius left from before has no effect.
        body_->setCcdMotionThreshold(0);
    }
}

ShapeImpl* ActorImpl::solid_shape_at(int child_index) const {
    if (solid_.empty())
        return nullptr;
    // The stored index is compared because a lone shape used without a compound has -1. Bullet may
    // then report an index with another meaning, such as a triangle in a mesh, and the lone shape
    // is returned.
    if (child_index >= 0 && size_t(child_index) < solid_.size() && solid_[child_index]->child_index() == child_index)
        return solid_[child_index];
    return solid_[0];
}

void ActorImpl::before_substep(int i, int n, btScalar h) {
    if (!dynamic_)
        return;
    if (is_kinematic()) {
        if (!has_target_)
            return;
        btTransform current = body_->getWorldTransform() * mass_frame_inverse_;
        // The start is taken once, so all substeps lie on one path from it.
        if (i == 0)
            move_start_ = current;
        // With n = 4 the fractions run 0.25, 0.5, 0.75 and 1, so the last substep lands on the
        // target.
        btScalar f = btScalar(i + 1) / btScalar(n);
        btTransform pose(move_start_.getRotation().slerp(move_target_.getRotation(), f),
                         interpolate(move_start_.getOrigin(), move_target_.getOrigin(), f));
        set_body_transform(pose, false);
        return;
    }
    // Applied whole in each substep, since a force acts over the substep's time.
    if (!force_.isZero())
        body_->applyCentralForce(force_);
    if (!torque_.isZero())
        body_->applyTorque(torque_);
    // An impulse is a total, so it is divided: 6 over three substeps gives 2 in each.
    if (!smooth_impulse_.isZero())
        body_->applyCentralImpulse(smooth_impulse_ / btScalar(n));
    if (!smooth_angular_impulse_.isZero())
        body_->applyTorqueImpulse(smooth_angular_impulse_ / btScalar(n));
}

void ActorImpl::after_substep() {
    if (!dynamic_)
        return;
    if (is_free_body()) {
        btScalar limit = max_angular_velocity_ >= 0 ? max_angular_velocity_
                                                    : scene_->sdk().getParameter(NX_MAX_ANGULAR_VELOCITY);
        btVector3 w = body_->getAngularVelocity();
        // Compares squares to avoid a root in the usual case. A spin of 14 with a limit of 7 is
        // scaled by 0.5, which keeps its axis.
        if (w.length2() > limit * limit)
            body_->setAngularVelocity(w * (limit / w.length()));
    }
    // Runs for kinematic actors too, so separate shapes follow the body after each substep.
    sync_separate_objects();
}

void ActorImpl::after_simulate(int substeps) {
    // If no substep ran, nothing has been applied yet, so forces and target stay for the next
    // simulation.
    if (substeps == 0)
        return;
    has_target_ = false;
    force_ = torque_ = smooth_impulse_ = smooth_angular_impulse_ = btVector3(0, 0, 0);
}

void ActorImpl::refresh_filtering() { scene_->refilter(*this); }

void ActorImpl::sync_separate_objects() {
    for (const auto& s : shapes_) {
        if (s->object()) {
            s->sync_object();
            // Moving the object does not move its bounds in the broadphase, so they are updated
            // with it.
            scene_->world().updateSingleAabb(s->object());
        }
    }
}

} // namespace nxi
