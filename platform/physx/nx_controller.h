#pragma once
// Character controllers: upright capsules moved by displacements with
// collide-and-slide, stepping and slope limits, kept by a controller manager.
// Main thread.
//
//   NxControllerManager* m = NxCreateControllerManager(&allocator);
//   NxCapsuleControllerDesc d; d.radius = 0.5f; d.height = 1; NxController* c = m->createController(scene, d);
//   NxU32 flags; c->move(NxVec3(0.1f, 0, -0.1f), 0xffffffff, 0.001f, flags, 1.0f);
//
// A move lifts the capsule by the step offset, moves it sideways (sliding
// along what it meets; only walkable surfaces, whose normal makes an angle
// with the up direction whose cosine is at least slopeLimit, may raise it),
// then lowers it by the step offset plus any downward part of the
// displacement. Landing on a non-walkable surface above the starting height
// repeats the move without the step. The capsule keeps skinWidth of space
// around itself, so a controller standing on a floor has its lowest point
// skinWidth above it. Trigger shapes, shapes that fail the move's filters and
// shapes with NX_SF_DISABLE_COLLISION are passed through; other controllers
// always block.
//
// Each controller owns a kinematic capsule actor in the scene (no user data,
// groups mask all zero) that follows it, so bodies can rest on it.

#include "physx/nx_scene.h"
#include "physx/nx_user_interfaces.h"

enum NxHeightFieldAxis : NxU32 { NX_X = 0, NX_Y = 1, NX_Z = 2, NX_NOT_HEIGHTFIELD = 0xff };

enum NxControllerType { NX_CONTROLLER_BOX, NX_CONTROLLER_CAPSULE };

enum NxControllerFlag : NxU32 {
    NXCC_COLLISION_SIDES = 1 << 0,
    NXCC_COLLISION_UP = 1 << 1,
    NXCC_COLLISION_DOWN = 1 << 2,
};

enum NxCCTInteractionFlag : NxU32 {
    NXIF_INTERACTION_INCLUDE,
    NXIF_INTERACTION_EXCLUDE,
    NXIF_INTERACTION_USE_FILTER,
};

enum NxCapsuleClimbingMode : NxU32 { CLIMB_EASY, CLIMB_CONSTRAINED };

enum NxControllerAction { NX_ACTION_NONE, NX_ACTION_PUSH };

class NxController;

struct NxControllerShapeHit {
    NxController* controller = nullptr;
    NxShape* shape = nullptr;
    NxExtendedVec3 worldPos; // contact point
    NxVec3 worldNormal;      // surface normal at the contact, toward the controller
    NxU32 id = 0;
    NxVec3 dir;              // unit direction of the motion that hit
    NxF32 length = 0;        // length of that motion
};

struct NxControllersHit {
    NxController* controller = nullptr;
    NxController* other = nullptr;
};

// Hits of a move, called from inside NxController::move: each shape and each
// other controller at most once per move. The returned action is ignored
// (controllers do not push).
class NxUserControllerHitReport {
public:
    virtual NxControllerAction onShapeHit(const NxControllerShapeHit& hit) = 0;
    virtual NxControllerAction onControllerHit(const NxControllersHit& hit) = 0;

protected:
    virtual ~NxUserControllerHitReport() = default;
};

class NxControllerDesc {
public:
    NxExtendedVec3 position;          // centre of the capsule
    NxHeightFieldAxis upDirection = NX_Y;
    NxF32 slopeLimit = 0.707f;        // cosine of the steepest walkable slope
    NxF32 skinWidth = 0.1f;
    NxF32 stepOffset = 0.5f;
    NxUserControllerHitReport* callback = nullptr;
    NxCCTInteractionFlag interactionFlag = NXIF_INTERACTION_INCLUDE;
    void* userData = nullptr;

    NxControllerType getType() const { return type; }
    virtual ~NxControllerDesc() = default;

protected:
    explicit NxControllerDesc(NxControllerType t) : type(t) {}
    NxControllerType type;
};

class NxCapsuleControllerDesc : public NxControllerDesc {
public:
    NxCapsuleControllerDesc() : NxControllerDesc(NX_CONTROLLER_CAPSULE) {}
    NxF32 radius = 0;
    NxF32 height = 0; // of the cylinder between the caps
    NxCapsuleClimbingMode climbingMode = CLIMB_EASY;
};

class NxController {
public:
    // collisionFlags receives NxControllerFlag bits: sideways, upward and
    // downward motion that was blocked. The groups mask, when given, is
    // tested against shapes with the scene's filter equation; activeGroups
    // against the shapes' groups. Movement shorter than minDist ends the
    // sliding.
    virtual void move(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxU32& collisionFlags,
                      NxF32 sharpness = 1.0f, const NxGroupsMask* groupsMask = nullptr) = 0;
    // Teleports the centre; no collision test.
    virtual bool setPosition(const NxExtendedVec3& position) = 0;
    virtual const NxExtendedVec3& getPosition() const = 0;
    virtual const NxExtendedVec3& getFilteredPosition() const = 0;
    virtual NxActor* getActor() const = 0;
    virtual void setStepOffset(NxF32 offset) = 0;
    virtual void setCollision(bool enabled) = 0;
    virtual void setInteraction(NxCCTInteractionFlag flag) = 0;
    virtual NxCCTInteractionFlag getInteraction() const = 0;
    // Cached contact data of the controller is dropped; counted (see
    // getSceneChangeCount), since moves here keep no cache.
    virtual void reportSceneChanged() = 0;
    virtual NxU32 getSceneChangeCount() const = 0;
    virtual void* getUserData() const = 0;
    virtual NxControllerType getType() const = 0;

protected:
    virtual ~NxController() = default;
};

class NxCapsuleController : public NxController {
public:
    virtual NxF32 getRadius() const = 0;
    virtual bool setRadius(NxF32 radius) = 0;
    virtual NxF32 getHeight() const = 0;
    virtual bool setHeight(NxF32 height) = 0;
    virtual NxCapsuleClimbingMode getClimbingMode() const = 0;
    virtual bool setClimbingMode(NxCapsuleClimbingMode mode) = 0;
};

// Owns the controllers it creates. Releasing a scene releases its
// controllers too.
class NxControllerManager {
public:
    // Null for an invalid description (non-positive radius, negative height,
    // skin or step offset, a box description) or a null scene.
    virtual NxController* createController(NxScene* scene, const NxControllerDesc& desc) = 0;
    virtual void releaseController(NxController& controller) = 0;
    virtual void purgeControllers() = 0;
    virtual NxU32 getNbControllers() const = 0;
    virtual NxController* getController(NxU32 index) = 0;
    virtual void updateControllers() = 0;

protected:
    virtual ~NxControllerManager() = default;
};

NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator);
void NxReleaseControllerManager(NxControllerManager* manager);
