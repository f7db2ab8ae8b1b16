/*
 * Moves a capsule through a scene by its own sweeps rather than by the solver. Each move first
 * pushes the capsule out of overlaps, then sweeps it up by the step height, sideways with
 * deflection along what it meets, and back down. If the step ended on ground too high or too
 * steep, the whole move is taken again from the same start without it. The outcome goes to
 * position_, to the kinematic actor as its next target, and then to the hit callback. Managers own
 * the controllers and sit in one shared list, so that a scene can release the controllers living
 * in it.
 */
#include "physx/controller_impl.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/CollisionShapes/btCapsuleShape.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/filtering.h"
#include "physx/query_engine.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// The live managers, not owned: the constructor adds and the destructor removes. Being local to
// the function, the list exists before the first manager registers, even during static
// initialisation.
std::vector<ControllerManagerImpl*>& managers() {
    static std::vector<ControllerManagerImpl*> list;
    return list;
}

// Sweeps stop this far short of what they meet, so that the next sweep does
// not start in contact.
constexpr btScalar contact_gap = btScalar(0.001);
// Each deflection costs one sweep: in a corner the first wall turns the motion and the second
// turns it again. Motion left after the last sweep is dropped.
constexpr int max_slides = 4;

btVector3 up_vector(NxHeightFieldAxis axis) {
    return axis == NX_X ? btVector3(1, 0, 0) : axis == NX_Z ? btVector3(0, 0, 1) : btVector3(0, 1, 0);
}

// Rotation that turns the capsule's Y axis onto the up direction.
btQuaternion capsule_rotation(NxHeightFieldAxis axis) {
    // A quarter turn about X takes Y to Z; a negative quarter turn about Z takes Y to X.
    if (axis == NX_Z)
        return btQuaternion(btVector3(1, 0, 0), SIMD_HALF_PI);
    if (axis == NX_X)
        return btQuaternion(btVector3(0, 0, 1), -SIMD_HALF_PI);
    return btQuaternion::getIdentity();
}

btVector3 to_bt(const NxExtendedVec3& p) { return btVector3(btScalar(p.x), btScalar(p.y), btScalar(p.z)); }

} // namespace

// The state of one trial of a move. position_ stays untouched until a trial is chosen, so a failed
// one is discarded whole, flags and hits included. shape points at a capsule local to move.
struct CapsuleControllerImpl::Attempt {
    // direction is a unit vector, and length is the distance the sweep asked for, not the distance
    // covered before the hit.
    struct Hit {
        ShapeImpl* shape;
        btVector3 point, normal, direction;
        btScalar length;
    };
    btVector3 pos{0, 0, 0};
    NxU32 flags = 0;
    bool failed_step = false;
    std::vector<Hit> hits;
    const btCapsuleShape* shape = nullptr;
    btQuaternion rotation;
};

CapsuleControllerImpl* CapsuleControllerImpl::create(SceneImpl& scene, const NxCapsuleControllerDesc& d) {
    // A height of zero is accepted and leaves a sphere, but the radius must be above zero.
    // slopeLimit need only be finite, since zero or less switches the slope test off.
    bool valid = std::isfinite(d.radius) && d.radius > 0 && std::isfinite(d.height) && d.height >= 0 &&
                 std::isfinite(d.skinWidth) && d.skinWidth >= 0 && std::isfinite(d.stepOffset) && d.stepOffset >= 0 &&
                 std::isfinite(d.slopeLimit) && std::isfinite(d.position.x) && std::isfinite(d.position.y) &&
                 std::isfinite(d.position.z) &&
                 (d.upDirection == NX_X || d.upDirection == NX_Y || d.upDirection == NX_Z);
    if (!valid) {
        scene.report_error(NXE_INVALID_PARAMETER, "createController: invalid capsule controller description");
        return nullptr;
    }
    auto* c = new CapsuleControllerImpl();
    c->scene_ = &scene;
    c->position_ = d.position;
    c->up_axis_ = d.upDirection;
    c->up_ = up_vector(d.upDirection);
    c->radius_ = d.radius;
    c->height_ = d.height;
    c->skin_ = d.skinWidth;
    c->step_offset_ = d.stepOffset;
    c->slope_limit_ = d.slopeLimit;
    c->climbing_ = d.climbingMode;
    c->interaction_ = d.interactionFlag;
    c->callback_ = d.callback;
    c->user_data_ = d.userData;
    // On failure actor_ is still null, so the destructor has nothing to release.
    if (!c->make_actor()) {
        delete c;
        return nullptr;
    }
    return c;
}

bool CapsuleControllerImpl::make_actor() {
    NxCapsuleShapeDesc shape;
    shape.radius = radius_;
    shape.height = height_;
    // The actor gets the bare radius while moves sweep with the skin added: with radius 0.4 and
    // skin 0.1 the sweeps use 0.5, which keeps a margin around the actor.
    shape.skinWidth = 0;
    // The tilt goes into the shape's local pose, so place_actor needs to supply only a
    // translation.
    btTransform local(capsule_rotation(up_axis_));
    shape.localPose = to_nx(local);
    NxBodyDesc body;
    body.flags |= NX_BF_KINEMATIC;
    body.mass = 1;
    body.massSpaceInertia = NxVec3(1, 1, 1);
    NxActorDesc desc;
    // The description holds the addresses of shape and body, so both locals must live until
    // createActor returns.
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    desc.globalPose.t = NxVec3(NxReal(position_.x), NxReal(position_.y), NxReal(position_.z));
    actor_ = static_cast<ActorImpl*>(scene_->createActor(desc));
    if (!actor_)
        return false;
    // This back pointer is how accepts and the hit reports recognise a shape as belonging to a
    // controller.
    actor_->controller = this;
    return true;
}

CapsuleControllerImpl::~CapsuleControllerImpl() {
    // Null once forget_actor has run, which keeps an actor released elsewhere from being released
    // twice.
    if (actor_)
        scene_->releaseActor(*actor_);
}

NxActor* CapsuleControllerImpl::getActor() const { return actor_; }

void CapsuleControllerImpl::place_actor(bool teleport) {
    if (!actor_)
        return;
    NxMat34 pose;
    pose.t = NxVec3(NxReal(position_.x), NxReal(position_.y), NxReal(position_.z));
    // A teleport takes effect at once; the other path sets a target that the kinematic body
    // travels to in the next simulate.
    if (teleport)
        actor_->setGlobalPose(pose);
    else
        actor_->moveGlobalPose(pose);
}

// Overlaps at the new place are not tested here; the next move pushes the capsule out of them if
// collision is on. A non-finite position is refused and the old one stays.
bool CapsuleControllerImpl::setPosition(const NxExtendedVec3& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return false;
    position_ = p;
    place_actor(true);
    return true;
}

void CapsuleControllerImpl::setStepOffset(NxF32 offset) {
    if (std::isfinite(offset) && offset >= 0)
        step_offset_ = offset;
}

bool CapsuleControllerImpl::setRadius(NxF32 radius) {
    if (!std::isfinite(radius) || radius <= 0)
        return false;
    radius_ = radius;
    return true;
}

bool CapsuleControllerImpl::setHeight(NxF32 height) {
    if (!std::isfinite(height) || height < 0)
        return false;
    height_ = height;
    return true;
}

bool CapsuleControllerImpl::setClimbingMode(NxCapsuleClimbingMode mode) {
    climbing_ = mode;
    return true;
}

// The filter shared by sweeps and overlap recovery. It depends on active_groups_ and move_mask_,
// so move must set both before either runs. The controller's own actor is excluded, or each sweep
// would start inside it.
bool CapsuleControllerImpl::accepts(ShapeImpl& s) const {
    ActorImpl& owner = s.actor();
    if (&owner == actor_ || s.is_trigger() || (s.flags() & NX_SF_DISABLE_COLLISION) ||
        (owner.actor_flags() & NX_AF_DISABLE_COLLISION))
        return false;
    // One side set to exclude is enough to let two controllers pass through each other. If both
    // include, they collide whatever their groups and masks say; other settings fall through to
    // the ordinary filters.
    if (CapsuleControllerImpl* other = owner.controller) {
        if (interaction_ == NXIF_INTERACTION_EXCLUDE || other->interaction_ == NXIF_INTERACTION_EXCLUDE)
            return false;
        if (other->interaction_ == NXIF_INTERACTION_INCLUDE && interaction_ == NXIF_INTERACTION_INCLUDE)
            return true;
    }
    // Groups of 32 and above have no bit in the mask and skip this test; shifting a 32-bit value
    // that far would be undefined.
    if (s.getGroup() < 32 && !(active_groups_ & (1u << s.getGroup())))
        return false;
    return !move_mask_ || filter_pass(scene_->filter(), s.mask(), *move_mask_);
}

// The limit is compared with the cosine of the slope angle: 0.707 admits slopes up to about 45
// degrees, and a larger value is stricter. Normals must be unit length.
bool CapsuleControllerImpl::walkable(const btVector3& normal) const {
    return slope_limit_ <= 0 || normal.dot(up_) >= slope_limit_;
}

// A landing on an edge has a tilted contact normal; what counts is the face
// just beyond the contact point, seen from above.
bool CapsuleControllerImpl::walkable_ground(const SweepHit& hit, const btVector3& centre) const {
    if (walkable(hit.normal))
        return true;
    btVector3 outward = hit.point - centre;
    outward -= up_ * outward.dot(up_);
    if (outward.length2() > btScalar(1e-12))
        outward.normalize();
    // The ray runs down beside the contact, 0.01 further out from the capsule's axis, from 0.05
    // above to 0.1 below. On a stair edge it thus meets the flat tread instead of the tilted edge
    // normal. A miss counts as not walkable.
    btVector3 probe = hit.point + outward * btScalar(0.01);
    RayHit face;
    return raycast_shape(*hit.shape, probe + up_ * btScalar(0.05), probe - up_ * btScalar(0.1), face) &&
           walkable(face.normal.dot(up_) < 0 ? -face.normal : face.normal);
}

// Advances pos as far as the way is free and returns true only on a hit, which it also records in
// the trial. hit is meaningful only then.
bool CapsuleControllerImpl::sweep(btVector3& pos, const btVector3& motion, Attempt& a, SweepHit& hit) const {
    btScalar length = motion.length();
    if (length <= btScalar(1e-7))
        return false;
    btTransform from(a.rotation, pos), to(a.rotation, pos + motion);
    auto accept = [this](ShapeImpl& s) { return accepts(s); };
    if (!collision_ || !sweep_closest(*scene_, *a.shape, from, to, accept, hit)) {
        pos += motion;
        return false;
    }
    // For a length of 0.5 and a fraction of 0.4 the capsule travels 0.2 - 0.001 = 0.199. The clamp
    // keeps a hit closer than the gap from moving it backwards.
    btScalar travel = btMax(btScalar(0), hit.fraction * length - contact_gap);
    pos += motion * (travel / length);
    Attempt::Hit h{hit.shape, hit.point, hit.normal, motion / length, length};
    a.hits.push_back(h);
    return true;
}

void CapsuleControllerImpl::slide(btVector3& pos, btVector3 motion, Attempt& a) const {
    for (int i = 0; i < max_slides && motion.length() >= min_distance_; ++i) {
        SweepHit hit;
        btVector3 before = pos;
        if (!sweep(pos, motion, a, hit))
            return;
        a.flags |= NXCC_COLLISION_SIDES;
        btVector3 left = motion - (pos - before);
        btVector3 plane = hit.normal;
        if (!walkable(plane) || climbing_ == CLIMB_CONSTRAINED) {
            // Steep surfaces only deflect the motion sideways: they never lift.
            plane -= up_ * plane.dot(up_);
            // The normal was vertical, as with a flat ceiling, so there is no sideways direction
            // to deflect along and the slide ends.
            if (plane.length2() < btScalar(1e-12))
                return;
            plane.normalize();
            left -= up_ * left.dot(up_);
        }
        // Removes the part of the remaining motion that runs along the normal: (0.3, 0, 0.4)
        // against a wall with normal (-1, 0, 0) leaves (0, 0, 0.4).
        motion = left - plane * left.dot(plane);
    }
}

void CapsuleControllerImpl::attempt(const btVector3& start, const btVector3& disp, btScalar step, Attempt& a) const {
    btScalar vertical = disp.dot(up_);
    btVector3 side = disp - up_ * vertical;
    // Without real sideways motion there is nothing to step onto, so the capsule is not lifted.
    if (side.length() < min_distance_)
        step = 0;
    btVector3 pos = start;
    SweepHit hit;

    // The step and any upward motion share one sweep. With step 0.3 and vertical 0.2 it rises 0.5,
    // then falls back 0.3, for a net 0.2. With vertical -0.1 it rises 0.3 and may fall 0.4.
    btScalar rise = step + btMax(vertical, btScalar(0));
    btScalar stepped = 0;
    if (rise > 0) {
        btVector3 before = pos;
        // A ceiling met only by the step lift sets no flag, as the caller did not ask to go up,
        // but the hit is still recorded.
        if (sweep(pos, up_ * rise, a, hit) && vertical > 0)
            a.flags |= NXCC_COLLISION_UP;
        // Under a low ceiling the lift is cut short, and only the height really gained is taken
        // back below.
        stepped = btMin(step, (pos - before).dot(up_));
    }
    slide(pos, side, a);
    btScalar fall = stepped + btMax(-vertical, btScalar(0));
    if (fall > 0 && sweep(pos, -up_ * fall, a, hit)) {
        a.flags |= NXCC_COLLISION_DOWN;
        // A step is taken only onto walkable ground, and only when what it
        // lands on is no higher above the old foot than the step offset (the
        // rounded bottom would otherwise ride up edges).
        btScalar foot = start.dot(up_) - (btScalar(0.5) * height_ + radius_ + skin_);
        // With the old foot at height 0 and a step of 0.3, a contact at 0.35 is too high, being
        // above 0.301.
        bool too_high = hit.point.dot(up_) - foot > step + contact_gap;
        // Steepness matters only if the step gained height; landing level or lower on a steep face
        // does not fail the step.
        bool risen = (pos - start).dot(up_) > contact_gap;
        if (stepped > 0 && (too_high || (risen && !walkable_ground(hit, pos))))
            a.failed_step = true;
    }
    a.pos = pos;
}

void CapsuleControllerImpl::recover(btVector3& pos) const {
    // Thinner than the swept capsule by twice the gap, so that surfaces a sweep stopped just short
    // of are not taken for overlaps.
    btCapsuleShape body(radius_ + skin_ - 2 * contact_gap, height_);
    btQuaternion rotation = capsule_rotation(up_axis_);
    auto accept = [this](ShapeImpl& s) { return accepts(s); };
    std::vector<Penetration> found;
    for (int i = 0; i < 4; ++i) {
        penetrations(*scene_, body, btTransform(rotation, pos), accept, found);
        if (found.empty())
            return;
        // The pushes of one pass add up, and leaving one shape may enter another, hence the
        // repeated passes. Overlap still left after the last pass stays.
        for (const Penetration& p : found)
            pos += p.normal * (p.depth + contact_gap);
    }
}

void CapsuleControllerImpl::move(const NxVec3& disp, NxU32 active_groups, NxF32 min_distance, NxU32& flags,
                                 NxF32 sharpness, const NxGroupsMask* mask) {
    flags = 0;
    if (!disp.isFinite())
        return;
    active_groups_ = active_groups;
    move_mask_ = mask;
    min_distance_ = std::isfinite(min_distance) && min_distance > 0 ? min_distance : 0;

    btCapsuleShape swept(radius_ + skin_, height_);
    btVector3 start = to_bt(position_);
    if (collision_)
        recover(start);
    Attempt a;
    a.shape = &swept;
    a.rotation = capsule_rotation(up_axis_);
    // A step is never taller than the capsule itself, skin excluded.
    btScalar step = btMin(btScalar(step_offset_), btScalar(height_ + 2 * radius_));
    attempt(start, to_bt(disp), step, a);
    // Stepping onto something too steep to stand on: take the move again
    // without the step.
    if (a.failed_step) {
        // Starts from the same recovered position. With a step of zero, stepped stays zero, so
        // this trial cannot fail and no further retry is needed.
        Attempt again;
        again.shape = &swept;
        again.rotation = a.rotation;
        attempt(start, to_bt(disp), 0, again);
        a = std::move(again);
    }
    // The mask belongs to the caller, so the pointer is dropped before the call ends and before
    // callbacks run.
    move_mask_ = nullptr;
    flags = a.flags;
    position_ = NxExtendedVec3(a.pos.x(), a.pos.y(), a.pos.z());
    place_actor(false);

    if (!callback_)
        return;
    // Each shape or controller is reported once, with its first hit in sweep order: up, sideways,
    // down. position_ is already updated, so callbacks see the new place. The controller and the
    // shapes still to be reported must outlive each callback.
    std::vector<const void*> reported;
    for (const Attempt::Hit& h : a.hits) {
        CapsuleControllerImpl* other = h.shape->actor().controller;
        const void* who = other ? static_cast<const void*>(other) : h.shape;
        if (std::find(reported.begin(), reported.end(), who) != reported.end())
            continue;
        reported.push_back(who);
        if (other) {
            NxControllersHit hit;
            hit.controller = this;
            hit.other = other;
            callback_->onControllerHit(hit);
        } else {
            NxControllerShapeHit hit;
            hit.controller = this;
            hit.shape = h.shape;
            hit.worldPos = NxExtendedVec3(h.point.x(), h.point.y(), h.point.z());
            hit.worldNormal = to_nx(h.normal);
            hit.dir = to_nx(h.direction);
            hit.length = h.length;
            callback_->onShapeHit(hit);
        }
    }
}

ControllerManagerImpl::ControllerManagerImpl() { managers().push_back(this); }

ControllerManagerImpl::~ControllerManagerImpl() {
    purgeControllers();
    auto& list = managers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

NxController* ControllerManagerImpl::createController(NxScene* scene, const NxControllerDesc& desc) {
    if (!scene || desc.getType() != NX_CONTROLLER_CAPSULE)
        return nullptr;
    CapsuleControllerImpl* c =
        CapsuleControllerImpl::create(*static_cast<SceneImpl*>(scene), static_cast<const NxCapsuleControllerDesc&>(desc));
    if (c)
        controllers_.push_back(c);
    return c;
}

// A controller that this manager does not hold is ignored.
void ControllerManagerImpl::releaseController(NxController& controller) {
    auto it = std::find(controllers_.begin(), controllers_.end(), static_cast<CapsuleControllerImpl*>(&controller));
    if (it == controllers_.end())
        return;
    controllers_.erase(it);
    delete static_cast<CapsuleControllerImpl*>(&controller);
}

void ControllerManagerImpl::purgeControllers() {
    for (CapsuleControllerImpl* c : controllers_)
        delete c;
    controllers_.clear();
}

NxController* ControllerManagerImpl::getController(NxU32 index) {
    return index < controllers_.size() ? controllers_[index] : nullptr;
}

void ControllerManagerImpl::release_controllers_of(SceneImpl& scene) {
    // Runs backwards, so that erasing an entry shifts only those already visited.
    for (size_t i = controllers_.size(); i-- > 0;) {
        if (&controllers_[i]->scene() == &scene) {
            delete controllers_[i];
            controllers_.erase(controllers_.begin() + std::ptrdiff_t(i));
        }
    }
}

// Must run while the scene can still release actors, because each controller's destructor hands
// its actor back to it.
void release_scene_controllers(SceneImpl& scene) {
    for (ControllerManagerImpl* m : managers())
        m->release_controllers_of(scene);
}

} // namespace nxi

NxControllerManager* NxCreateControllerManager(NxUserAllocator*) { return new nxi::ControllerManagerImpl(); }

// Also deletes the controllers the manager still holds. Null is harmless, as deleting it does
// nothing.
void NxReleaseControllerManager(NxControllerManager* manager) {
    delete static_cast<nxi::ControllerManagerImpl*>(manager);
}
