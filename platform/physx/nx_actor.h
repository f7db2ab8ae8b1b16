#pragma once
// Actors: static collision objects and rigid bodies, made from an actor
// description (plus a body description for dynamic actors) and owned by their
// scene. Main thread.
//
//   NxBodyDesc body; NxActorDesc desc; desc.body = &body; desc.density = 1;
//   desc.shapes.pushBack(&box); NxActor* actor = scene->createActor(desc);
//
// Mass: when body.mass > 0 it is used (with body.massSpaceInertia when that is
// not zero, else the inertia the shapes give, scaled to the mass); otherwise
// desc.density > 0 computes mass and inertia from the solid shapes' volumes,
// densities (times desc.density) and poses. Trigger and triangle-mesh shapes
// carry no mass.

#include "physx/nx_array.h"
#include "physx/nx_shape.h"

class NxScene;

enum NxActorFlag : NxU32 {
    NX_AF_DISABLE_COLLISION = 1 << 0,
    NX_AF_DISABLE_RESPONSE = 1 << 1,
    NX_AF_LOCK_COM = 1 << 2,
    NX_AF_FLUID_DISABLE_COLLISION = 1 << 3,
    NX_AF_CONTACT_MODIFICATION = 1 << 4,
    NX_AF_FORCE_CONE_FRICTION = 1 << 5,
    NX_AF_USER_ACTOR_PAIR_FILTERING = 1 << 6,
};

enum NxBodyFlag : NxU32 {
    NX_BF_DISABLE_GRAVITY = 1 << 0,
    NX_BF_FROZEN_POS_X = 1 << 1,
    NX_BF_FROZEN_POS_Y = 1 << 2,
    NX_BF_FROZEN_POS_Z = 1 << 3,
    NX_BF_FROZEN_ROT_X = 1 << 4,
    NX_BF_FROZEN_ROT_Y = 1 << 5,
    NX_BF_FROZEN_ROT_Z = 1 << 6,
    NX_BF_KINEMATIC = 1 << 7,
    NX_BF_VISUALIZATION = 1 << 8,
    NX_BF_FILTER_SLEEP_VEL = 1 << 10,
    NX_BF_ENERGY_SLEEP_TEST = 1 << 11,
};

// How addForce and its relatives apply their vector. The smooth modes spread
// the amount evenly over the sub-steps of the next simulate.
enum NxForceMode : NxU32 {
    NX_FORCE,
    NX_IMPULSE,
    NX_VELOCITY_CHANGE,
    NX_SMOOTH_IMPULSE,
    NX_SMOOTH_VELOCITY_CHANGE,
    NX_ACCELERATION,
};

class NxBodyDesc {
public:
    NxMat34 massLocalPose;        // centre of mass and principal axes in the actor frame
    NxVec3 massSpaceInertia;      // diagonal inertia in the mass frame
    NxReal mass = 0;
    NxVec3 linearVelocity;
    NxVec3 angularVelocity;
    NxReal wakeUpCounter = 0.4f;  // 0 creates the body asleep
    NxReal linearDamping = 0;
    NxReal angularDamping = 0.05f;
    NxReal maxAngularVelocity = -1; // < 0: the SDK's NX_MAX_ANGULAR_VELOCITY
    NxReal CCDMotionThreshold = 0;
    NxU32 flags = NX_BF_VISUALIZATION | NX_BF_ENERGY_SLEEP_TEST;
    NxReal sleepLinearVelocity = -1;  // < 0: the SDK default (0.15 m/s)
    NxReal sleepAngularVelocity = -1; // < 0: the SDK default (0.14 rad/s)
    NxU32 solverIterationCount = 4;
    NxReal sleepEnergyThreshold = -1;
    NxReal sleepDamping = 0;
    NxReal contactReportThreshold = NX_MAX_REAL;
};

class NxActorDesc {
public:
    NxArray<NxShapeDesc*> shapes;
    const NxBodyDesc* body = nullptr; // null: a static actor
    NxReal density = 0;
    NxU32 flags = 0;                  // NxActorFlag
    NxCollisionGroup group = 0;
    NxU32 contactReportFlags = 0;     // NxContactPairFlag notify bits
    void* userData = nullptr;
    const char* name = nullptr;
    NxMat34 globalPose;
};

class NxActor {
public:
    void* userData = nullptr;

    virtual NxScene& getScene() const = 0;
    virtual bool isDynamic() const = 0;

    virtual NxMat34 getGlobalPose() const = 0;
    virtual NxVec3 getGlobalPosition() const = 0;
    virtual NxMat33 getGlobalOrientation() const = 0;
    // Teleports (no sweep); wakes a dynamic actor.
    virtual void setGlobalPose(const NxMat34& pose) = 0;
    virtual void setGlobalPosition(const NxVec3& position) = 0;
    // Kinematic actors: reach pose at the end of the next simulate, moving
    // through the sub-steps so that touched bodies are pushed.
    virtual void moveGlobalPose(const NxMat34& pose) = 0;

    virtual NxU32 getNbShapes() const = 0;
    virtual NxShape* const* getShapes() const = 0;

    virtual void raiseActorFlag(NxActorFlag flag) = 0;
    virtual void clearActorFlag(NxActorFlag flag) = 0;
    virtual bool readActorFlag(NxActorFlag flag) const = 0;
    virtual void raiseBodyFlag(NxBodyFlag flag) = 0;
    virtual void clearBodyFlag(NxBodyFlag flag) = 0;
    virtual bool readBodyFlag(NxBodyFlag flag) const = 0;

    virtual NxReal getMass() const = 0;
    virtual void setMass(NxReal mass) = 0;
    virtual NxVec3 getMassSpaceInertiaTensor() const = 0;
    virtual void setMassSpaceInertiaTensor(const NxVec3& inertia) = 0;
    virtual NxMat34 getCMassLocalPose() const = 0;
    virtual NxVec3 getCMassGlobalPosition() const = 0;

    virtual void setLinearDamping(NxReal damping) = 0;
    virtual NxReal getLinearDamping() const = 0;
    virtual void setAngularDamping(NxReal damping) = 0;
    virtual NxReal getAngularDamping() const = 0;
    virtual void setLinearVelocity(const NxVec3& v) = 0;
    virtual NxVec3 getLinearVelocity() const = 0;
    virtual void setAngularVelocity(const NxVec3& w) = 0;
    virtual NxVec3 getAngularVelocity() const = 0;
    virtual void setMaxAngularVelocity(NxReal w) = 0;
    virtual NxReal getMaxAngularVelocity() const = 0;
    virtual NxVec3 getPointVelocity(const NxVec3& worldPoint) const = 0;

    virtual void addForce(const NxVec3& force, NxForceMode mode = NX_FORCE, bool wakeup = true) = 0;
    virtual void addForceAtPos(const NxVec3& force, const NxVec3& worldPos, NxForceMode mode = NX_FORCE,
                               bool wakeup = true) = 0;
    virtual void addTorque(const NxVec3& torque, NxForceMode mode = NX_FORCE, bool wakeup = true) = 0;

    virtual bool isSleeping() const = 0;
    // The actor may fall asleep once it has been still for wakeCounter seconds.
    virtual void wakeUp(NxReal wakeCounter = 0.4f) = 0;
    virtual void putToSleep() = 0;

    virtual void setCCDMotionThreshold(NxReal threshold) = 0;
    virtual NxReal getCCDMotionThreshold() const = 0;
    virtual void setContactReportFlags(NxU32 flags) = 0;
    virtual NxU32 getContactReportFlags() const = 0;
    virtual void setGroup(NxCollisionGroup group) = 0;
    virtual NxCollisionGroup getGroup() const = 0;

protected:
    virtual ~NxActor() = default;
};
