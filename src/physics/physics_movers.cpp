// Movers: capsule character controllers standing upright along z.
#include <cstring>

#include "physics/physics_world.h"
#include "physx/nx_controller.h"
#include "world/unit_resource.h"

namespace torven {
namespace {

// Splits each 64-bit half of the filter low word first: a first of 0x100000002 gives bits0 = 2 and
// bits1 = 1.
NxGroupsMask groups_mask(const CollisionFilter& filter) {
    NxGroupsMask mask;
    mask.bits0 = static_cast<u32>(filter.first);
    mask.bits1 = static_cast<u32>(filter.first >> 32);
    mask.bits2 = static_cast<u32>(filter.second);
    mask.bits3 = static_cast<u32>(filter.second >> 32);
    return mask;
}

// Centre above the foot: half the cylinder plus the lower cap.
f64 centre_height(const NxCapsuleController& c) { return static_cast<f64>(c.getHeight()) * 0.5 + c.getRadius(); }

}  // namespace

Mover* SimulatedPhysicsWorld::create_mover(const MoverTemplate& t, const Vector3& foot, void* unit) {
    // Written as negated comparisons so that a NaN radius is refused along with zero and negative
    // ones; the height test fails only for NaN.
    if (!controllers_ || !(t.radius > 0) || !(t.height == t.height))
        return nullptr;
    // The template height covers the whole capsule, while the controller wants the cylinder
    // between the caps. Height 1.8 and radius 0.3 give 1.2, placing the centre 0.9 above the foot;
    // height 0.5 gives -0.1, which is raised to 0.001.
    f64 cylinder = static_cast<f64>(t.height) - 2.0 * static_cast<f64>(t.radius);
    if (!(cylinder > 0.001))
        cylinder = 0.001;
    Mover* mover = allocator_.make_new<Mover>();  // value-initialised: every field zero
    NxCapsuleControllerDesc desc;
    desc.radius = t.radius;
    desc.height = static_cast<f32>(cylinder);
    desc.position = NxExtendedVec3(foot.x, foot.y, static_cast<f64>(foot.z) + cylinder * 0.5 + t.radius);
    desc.upDirection = NX_Z;
    desc.slopeLimit = t.slope_limit;
    desc.stepOffset = t.step_offset;
    desc.skinWidth = 0.1f;
    desc.callback = hit_report();
    desc.interactionFlag = NXIF_INTERACTION_INCLUDE;
    desc.climbingMode = CLIMB_CONSTRAINED;
    desc.userData = mover;
    mover->controller = controllers_->createController(scene_, desc);
    if (!mover->controller) {
        allocator_.delete_object(mover);
        return nullptr;
    }
    const PhysicsProperties* properties = current_physics_properties();
    mover->filter = properties ? properties->find_collision_filter(t.filter_id) : CollisionFilter{~0ull, ~0ull};
    mover->tag = mover_tag;
    mover->world = this;
    mover->unit = unit;
    // Starts at the current count, so the first move reports a scene change only if statics
    // changed after creation.
    mover->static_changes_seen = static_changes_;
    mover->hit_actor_event = t.hit_actor_event;
    mover->hit_mover_event = t.hit_mover_event;
    // The key stays with the mover for life, whereas index changes when destroy_mover fills a gap;
    // resolve_mover therefore searches by key.
    mover->key = next_mover_key_++;
    mover->index = movers_.size();
    movers_.push_back(mover);
    return mover;
}

Mover* SimulatedPhysicsWorld::create_mover(Unit& owner, const UnitMover& record, const Vector3& foot) {
    MoverTemplate t;
    // The record is copied as raw bytes, so a change in the size of either side must stop the
    // build.
    static_assert(sizeof t == sizeof record.words);
    std::memcpy(&t, record.words, sizeof t);
    return create_mover(t, foot, &owner);
}

void SimulatedPhysicsWorld::destroy_mover(Mover* mover) {
    if (!mover || mover->tag != mover_tag)
        return;
    controllers_->releaseController(*mover->controller);
    Mover* last = movers_.back();
    movers_[mover->index] = last;
    last->index = mover->index;
    movers_.pop_back();
    mover->tag = 0;
    allocator_.delete_object(mover);
}

Mover* SimulatedPhysicsWorld::resolve_mover(u32 key) const {
    for (Mover* mover : movers_)
        if (mover->key == key)
            return mover;
    return nullptr;
}

// Undoes the lift that create_mover added, so callers see the foot while the controller stores the
// centre.
Vector3 Mover::position() const {
    const NxExtendedVec3& c = controller->getPosition();
    const f64 lift = centre_height(*static_cast<const NxCapsuleController*>(controller));
    return Vector3{static_cast<f32>(c.x), static_cast<f32>(c.y), static_cast<f32>(c.z - lift)};
}

void Mover::move(const Vector3& d) {
    const NxGroupsMask mask = groups_mask(filter);
    const f64 z0 = position().z;
    // The report is made before moving and once per change of the counter, however many statics
    // changed in between.
    if (world->static_changes_ != static_changes_seen) {
        controller->reportSceneChanged();
        static_changes_seen = world->static_changes_;
        ++scene_changes_reported;
    }
    controller->move(NxVec3(d.x, d.y, d.z), 0xFFFFFFFFu, 0.001f, collision_flags, 1.0f, &mask);
    const f64 z1 = position().z;
    // Standing means a downward move was mostly blocked. With d.z = -0.1, ending less than 0.09
    // lower counts as standing, while falling the full 0.1 counts as flying. A level or upward
    // move is never standing, so callers need some downward motion each time to detect ground.
    standing = static_cast<f64>(d.z) < -0.001 && z1 > z0 + 0.9 * static_cast<f64>(d.z);
    if (standing) {
        ++standing_frames;
        flying_frames = 0;
    } else {
        ++flying_frames;
        standing_frames = 0;
    }
}

}  // namespace torven
