// Joints: the eight record types handed to the layer as its joint
// descriptions. Features switch on by their parameters: a limit value at the
// float extreme (or a zero spring or motor force) leaves the feature off.
#include <cfloat>
#include <cstring>

#include "physics/physics_world.h"
#include "physx/nx_scene.h"
#include "world/unit_resource.h"

namespace torven {
namespace {

NxVec3 vec(const u32* words) {
    f32 v[3];
    std::memcpy(v, words, 12);
    return NxVec3(v[0], v[1], v[2]);
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not
// 1065353216.0.
f32 real(u32 word) {
    f32 v;
    std::memcpy(&v, &word, 4);
    return v;
}

void spring(NxSpringDesc& out, const f32* p) {
    out.spring = p[0];
    out.damper = p[1];
    out.targetValue = p[2];
}

}  // namespace

// Words 2 to 13 hold the local normals and axes, 17 to 22 the local anchors, 14 to 16 and 23 to 25
// a global axis and anchor, and word 29 picks the type that gives p its meaning. A null actor
// attaches that side to the world, but at least one side needs an actor.
Joint* SimulatedPhysicsWorld::create_joint(const u32 (&words)[30], const f32 (&p)[15], Actor* a,
                                           Actor* b) {
    NxSphericalJointDesc spherical;
    NxRevoluteJointDesc revolute;
    NxPrismaticJointDesc prismatic;
    NxCylindricalJointDesc cylindrical;
    NxFixedJointDesc fixed;
    NxDistanceJointDesc distance;
    NxPointInPlaneJointDesc in_plane;
    NxPointOnLineJointDesc on_line;
    // Points at whichever description the type selects, so the shared fields are filled once
    // below. The descriptions live on the stack until createJoint has read them.
    NxJointDesc* desc = nullptr;
    switch (words[29]) {
    case 0:
        desc = &spherical;
        spherical.swingAxis = NxVec3(p[0], p[1], p[2]);
        // One real bound is enough to switch the twist limit on; the other side then keeps its
        // extreme value and does not restrict anything.
        if (p[3] > -FLT_MAX || p[4] < FLT_MAX) {
            spherical.flags |= NX_SJF_TWIST_LIMIT_ENABLED;
            spherical.twistLimit.low.value = p[3];
            spherical.twistLimit.high.value = p[4];
        }
        if (p[5] > -FLT_MAX) {
            spherical.flags |= NX_SJF_SWING_LIMIT_ENABLED;
            spherical.swingLimit.value = p[5];
        }
        for (u32 i = 0; i < 3; ++i) {
            if (p[6 + 3 * i] == 0)
                continue;
            // The three spring flags are adjacent bits in the order twist, swing, joint. For i = 1
            // the flag shifts to the swing spring and its values come from p[9] to p[11].
            spherical.flags |= NX_SJF_TWIST_SPRING_ENABLED << i;
            spring(i == 0 ? spherical.twistSpring : i == 1 ? spherical.swingSpring : spherical.jointSpring, p + 6 + 3 * i);
        }
        break;
    case 1:
        desc = &revolute;
        // The low bound alone decides here; a high bound without it is not applied.
        if (p[0] > -FLT_MAX) {
            revolute.flags |= NX_RJF_LIMIT_ENABLED;
            revolute.limit.low.value = p[0];
            revolute.limit.high.value = p[1];
        }
        if (p[3] != 0) {
            revolute.flags |= NX_RJF_MOTOR_ENABLED;
            revolute.motor.velTarget = p[2];
            revolute.motor.maxForce = p[3];
        }
        if (p[4] != 0) {
            revolute.flags |= NX_RJF_SPRING_ENABLED;
            spring(revolute.spring, p + 4);
        }
        break;
    case 2: desc = &prismatic; break;
    case 3: desc = &cylindrical; break;
    case 4: desc = &fixed; break;
    case 5:
        desc = &distance;
        if (p[0] > -FLT_MAX) {
            distance.flags |= NX_DJF_MIN_DISTANCE_ENABLED;
            distance.minDistance = p[0];
        }
        if (p[1] < FLT_MAX) {
            distance.flags |= NX_DJF_MAX_DISTANCE_ENABLED;
            distance.maxDistance = p[1];
        }
        if (p[2] != 0) {
            distance.flags |= NX_DJF_SPRING_ENABLED;
            spring(distance.spring, p + 2);
        }
        break;
    case 6: desc = &in_plane; break;
    case 7: desc = &on_line; break;
    default: return nullptr;  // no such joint type
    }
    desc->actor[0] = a ? a->px : nullptr;
    desc->actor[1] = b ? b->px : nullptr;
    // An actor that was passed in but has no px is refused; otherwise its null pointer would
    // attach that side to the world.
    if ((a && !a->px) || (b && !b->px) || (!desc->actor[0] && !desc->actor[1]))
        return nullptr;
    for (u32 side = 0; side < 2; ++side) {
        desc->localNormal[side] = vec(words + 2 + 3 * side);
        desc->localAxis[side] = vec(words + 8 + 3 * side);
        desc->localAnchor[side] = vec(words + 17 + 3 * side);
    }
    desc->maxForce = real(words[26]);
    desc->maxTorque = real(words[27]);
    // The utility derives local values from global ones through the actors, so it has to run after
    // the actors are set and after the local copies, which it overwrites.
    if (words[28] & 2u)
        NxGetUtilLib()->NxJointDesc_SetGlobalAxis(*desc, vec(words + 14));
    if (words[28] & 1u)
        NxGetUtilLib()->NxJointDesc_SetGlobalAnchor(*desc, vec(words + 23));
    NxJoint* px = scene_->createJoint(*desc);
    if (!px)
        return nullptr;
    Joint* joint = allocator_.make_new<Joint>();
    joint->px = px;
    // index is the joint's slot in joints_, which destroy_joint relies on to remove it without a
    // search.
    joint->index = joints_.size();
    px->userData = joint;
    joints_.push_back(joint);
    return joint;
}

Joint* SimulatedPhysicsWorld::create_joint(Unit&, const UnitJoint& record, Actor* a, Actor* b, const Matrix4x4&) {
    f32 params[15] = {};
    std::memcpy(params, record.kind_words, sizeof params);
    return create_joint(record.words, params, a, b);
}

void SimulatedPhysicsWorld::destroy_joint(Joint* joint) {
    if (!joint)
        return;
    scene_->releaseJoint(*joint->px);
    Joint* last = joints_.back();
    // The last joint takes the freed slot and its index is corrected: with four joints, destroying
    // index 1 moves joint 3 to slot 1. If the joint is itself the last, this assigns it to its own
    // slot before the pop.
    joints_[joint->index] = last;
    last->index = joint->index;
    joints_.pop_back();
    allocator_.delete_object(joint);
}

// A null joint counts as not broken.
bool SimulatedPhysicsWorld::joint_broken(const Joint* joint) const {
    return joint && joint->px->getState() == NX_JS_BROKEN;
}

}  // namespace torven
