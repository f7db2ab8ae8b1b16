#pragma once
// Joints between two actors of one scene, or between an actor and the world
// (a null actor). Described by one of the eight joint descriptions below and
// owned by the scene. Main thread.
//
//   NxRevoluteJointDesc d; d.actor[0] = door; d.actor[1] = nullptr;
//   NxGetUtilLib()->NxJointDesc_SetGlobalAnchor(d, hinge); NxJoint* j = scene->createJoint(d);
//
// Frames: for actor i the joint frame has its origin at localAnchor[i], its
// X axis along localAxis[i] and its Y axis along localNormal[i] (both in the
// actor's frame; for the world, in world space). Revolute and cylindrical
// joints turn about the axis, prismatic and cylindrical joints slide along it,
// a point-on-line joint keeps actor 1's anchor on actor 0's axis line and a
// point-in-plane joint keeps it in the plane through actor 0's anchor normal
// to that axis. Angles are in radians, measured from the normal.
//
// Breaking: a joint whose constraint force exceeds maxForce, or whose torque
// about the anchor exceeds maxTorque, is disabled, reported once through
// NxUserNotify::onJointBreak and keeps state NX_JS_BROKEN until released.

#include "physx/nx_math.h"

class NxActor;
class NxScene;

enum NxJointType : NxU32 {
    NX_JOINT_PRISMATIC,
    NX_JOINT_REVOLUTE,
    NX_JOINT_CYLINDRICAL,
    NX_JOINT_SPHERICAL,
    NX_JOINT_POINT_ON_LINE,
    NX_JOINT_POINT_IN_PLANE,
    NX_JOINT_DISTANCE,
    NX_JOINT_PULLEY,
    NX_JOINT_FIXED,
    NX_JOINT_D6,
};

enum NxJointState { NX_JS_UNBOUND, NX_JS_SIMULATING, NX_JS_BROKEN };

enum NxJointFlag : NxU32 { NX_JF_COLLISION_ENABLED = 1 << 0, NX_JF_VISUALIZATION = 1 << 1 };

enum NxSphericalJointFlag : NxU32 {
    NX_SJF_TWIST_LIMIT_ENABLED = 1 << 0,
    NX_SJF_SWING_LIMIT_ENABLED = 1 << 1,
    NX_SJF_TWIST_SPRING_ENABLED = 1 << 2,
    NX_SJF_SWING_SPRING_ENABLED = 1 << 3,
    NX_SJF_JOINT_SPRING_ENABLED = 1 << 4,
    NX_SJF_PERPENDICULAR_DIR_CONSTRAINTS = 1 << 5,
};

enum NxRevoluteJointFlag : NxU32 {
    NX_RJF_LIMIT_ENABLED = 1 << 0,
    NX_RJF_MOTOR_ENABLED = 1 << 1,
    NX_RJF_SPRING_ENABLED = 1 << 2,
};

enum NxDistanceJointFlag : NxU32 {
    NX_DJF_MAX_DISTANCE_ENABLED = 1 << 0,
    NX_DJF_MIN_DISTANCE_ENABLED = 1 << 1,
    NX_DJF_SPRING_ENABLED = 1 << 2,
};

struct NxJointLimitDesc {
    NxReal value = 0;
    NxReal restitution = 0;
    NxReal hardness = 1;
};

struct NxJointLimitPairDesc {
    NxJointLimitDesc low;
    NxJointLimitDesc high;
};

// Spring toward targetValue (an angle or a distance) with a damper.
struct NxSpringDesc {
    NxReal spring = 0;
    NxReal damper = 0;
    NxReal targetValue = 0;
};

struct NxMotorDesc {
    NxReal velTarget = NX_MAX_REAL;
    NxReal maxForce = 0;
    bool freeSpin = false;
};

class NxJointDesc {
public:
    NxActor* actor[2] = {nullptr, nullptr};
    NxVec3 localNormal[2] = {NxVec3(1, 0, 0), NxVec3(1, 0, 0)};
    NxVec3 localAxis[2] = {NxVec3(0, 0, 1), NxVec3(0, 0, 1)};
    NxVec3 localAnchor[2];
    NxReal maxForce = NX_MAX_REAL;
    NxReal maxTorque = NX_MAX_REAL;
    NxReal solverExtrapolationFactor = 1;
    NxU32 useAccelerationSpring = 0;
    void* userData = nullptr;
    const char* name = nullptr;
    NxU32 jointFlags = NX_JF_VISUALIZATION;

    NxJointType getType() const { return type; }
    virtual ~NxJointDesc() = default;

protected:
    explicit NxJointDesc(NxJointType t) : type(t) {}
    NxJointType type;
};

class NxSphericalJointDesc : public NxJointDesc {
public:
    NxSphericalJointDesc() : NxJointDesc(NX_JOINT_SPHERICAL) {}
    // Centre line of the swing cone in the first actor's joint space (x along
    // the normal, y along axis x normal, z along the axis): by default the
    // joint axis. The second actor's axis stays within swingLimit of it.
    NxVec3 swingAxis{0, 0, 1};
    NxReal projectionDistance = 1;
    NxJointLimitPairDesc twistLimit; // about the joint axis
    NxJointLimitDesc swingLimit;     // cone half angle, up to pi
    // jointSpring (NX_SJF_JOINT_SPRING_ENABLED): the anchors are held together
    // by a spring toward targetValue metres apart instead of rigidly.
    NxSpringDesc twistSpring, swingSpring, jointSpring;
    NxU32 flags = 0; // NxSphericalJointFlag
    NxU32 projectionMode = 0;
};

class NxRevoluteJointDesc : public NxJointDesc {
public:
    NxRevoluteJointDesc() : NxJointDesc(NX_JOINT_REVOLUTE) {}
    NxJointLimitPairDesc limit;
    NxMotorDesc motor;
    NxSpringDesc spring;
    NxReal projectionDistance = 1;
    NxReal projectionAngle = 0.0872f;
    NxU32 flags = 0; // NxRevoluteJointFlag
    NxU32 projectionMode = 0;
};

class NxPrismaticJointDesc : public NxJointDesc {
public:
    NxPrismaticJointDesc() : NxJointDesc(NX_JOINT_PRISMATIC) {}
};

class NxCylindricalJointDesc : public NxJointDesc {
public:
    NxCylindricalJointDesc() : NxJointDesc(NX_JOINT_CYLINDRICAL) {}
};

class NxFixedJointDesc : public NxJointDesc {
public:
    NxFixedJointDesc() : NxJointDesc(NX_JOINT_FIXED) {}
};

// Keeps the distance between the two anchors within [minDistance,
// maxDistance] as far as the flags enable either bound; the spring pulls the
// distance toward spring.targetValue.
class NxDistanceJointDesc : public NxJointDesc {
public:
    NxDistanceJointDesc() : NxJointDesc(NX_JOINT_DISTANCE) {}
    NxReal maxDistance = 0;
    NxReal minDistance = 0;
    NxSpringDesc spring;
    NxU32 flags = 0; // NxDistanceJointFlag
};

class NxPointInPlaneJointDesc : public NxJointDesc {
public:
    NxPointInPlaneJointDesc() : NxJointDesc(NX_JOINT_POINT_IN_PLANE) {}
};

class NxPointOnLineJointDesc : public NxJointDesc {
public:
    NxPointOnLineJointDesc() : NxJointDesc(NX_JOINT_POINT_ON_LINE) {}
};

class NxJoint {
public:
    void* userData = nullptr;

    virtual NxJointType getType() const = 0;
    virtual NxJointState getState() = 0;
    virtual NxScene& getScene() const = 0;
    // Actors as created; a released actor reads as null (its side then holds
    // nothing and the joint stops simulating).
    virtual void getActors(NxActor** actor1, NxActor** actor2) = 0;
    virtual void setBreakable(NxReal maxForce, NxReal maxTorque) = 0;
    virtual void getBreakable(NxReal& maxForce, NxReal& maxTorque) = 0;
    virtual NxVec3 getGlobalAnchor() const = 0;
    virtual NxVec3 getGlobalAxis() const = 0;

protected:
    virtual ~NxJoint() = default;
};

// Helpers that fill a joint description from world-space values, using the
// current poses of its actors (the world for a null actor).
class NxUtilLib {
public:
    // localAnchor[i] = the anchor in actor i's frame.
    virtual void NxJointDesc_SetGlobalAnchor(NxJointDesc& desc, const NxVec3& anchor) = 0;
    // localAxis[i] = the axis, localNormal[i] = a fixed unit normal to it,
    // both in actor i's frame.
    virtual void NxJointDesc_SetGlobalAxis(NxJointDesc& desc, const NxVec3& axis) = 0;

protected:
    virtual ~NxUtilLib() = default;
};

NxUtilLib* NxGetUtilLib();
