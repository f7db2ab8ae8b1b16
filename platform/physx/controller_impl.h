/*
 * Declares a capsule character that is moved by explicit calls, not by the simulation, and the
 * manager that owns such characters. Callers create a controller through a manager, call move for
 * each displacement and read back the position and collision flags; a kinematic actor trails
 * behind in the scene. The scene is borrowed and must outlive its controllers, or have them
 * released first through release_scene_controllers.
 */
#pragma once
// Character controllers and their manager: capsule collide-and-slide over
// the query engine's sweeps, with a kinematic capsule actor per controller
// that follows it in the scene. Internal; main thread.

#include <vector>

#include <LinearMath/btVector3.h>

#include "physx/nx_controller.h"

namespace nxi {

class ActorImpl;
class ControllerManagerImpl;
class SceneImpl;
class ShapeImpl;
struct SweepHit;

class CapsuleControllerImpl final : public NxCapsuleController {
public:
    // Null for an invalid description.
    static CapsuleControllerImpl* create(SceneImpl& scene, const NxCapsuleControllerDesc& desc);
    // Releases the actor too, unless forget_actor was called.
    ~CapsuleControllerImpl() override;

    void move(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxU32& collisionFlags, NxF32 sharpness,
              const NxGroupsMask* groupsMask) override;
    bool setPosition(const NxExtendedVec3& position) override;
    const NxExtendedVec3& getPosition() const override { return position_; }
    // No smoothing is applied: this is the same value as getPosition.
    const NxExtendedVec3& getFilteredPosition() const override { return position_; }
    NxActor* getActor() const override;
    void setStepOffset(NxF32 offset) override;
    // When off, moves run their full length through everything, overlaps are not resolved and no
    // hits are reported.
    void setCollision(bool enabled) override { collision_ = enabled; }
    void setInteraction(NxCCTInteractionFlag flag) override { interaction_ = flag; }
    NxCCTInteractionFlag getInteraction() const override { return interaction_; }
    // Only counts the calls; nothing is cached that would need refreshing.
    void reportSceneChanged() override { ++scene_changes_; }
    NxU32 getSceneChangeCount() const override { return scene_changes_; }
    void* getUserData() const override { return user_data_; }
    NxControllerType getType() const override { return NX_CONTROLLER_CAPSULE; }
    NxF32 getRadius() const override { return radius_; }
    // Refuses non-finite values and anything not above zero, keeping the old radius. Moves build
    // their capsule afresh, so the next one sweeps with the new size.
    bool setRadius(NxF32 radius) override;
    NxF32 getHeight() const override { return height_; }
    bool setHeight(NxF32 height) override;
    NxCapsuleClimbingMode getClimbingMode() const override { return climbing_; }
    bool setClimbingMode(NxCapsuleClimbingMode mode) override;

    SceneImpl& scene() const { return *scene_; }
    // Its actor was released by someone else: the controller goes on
    // without one.
    void forget_actor() { actor_ = nullptr; }

private:
    // Defined in the .cpp, which keeps the collision shape types out of this header.
    struct Attempt;
    CapsuleControllerImpl() = default;
    bool make_actor();
    void attempt(const btVector3& start, const btVector3& disp, btScalar step, Attempt& out) const;
    bool sweep(btVector3& pos, const btVector3& motion, Attempt& a, SweepHit& hit) const;
    void slide(btVector3& pos, btVector3 motion, Attempt& a) const;
    bool walkable(const btVector3& normal) const;
    bool walkable_ground(const SweepHit& hit, const btVector3& centre) const;
    void recover(btVector3& pos) const;
    bool accepts(ShapeImpl& shape) const;
    void place_actor(bool teleport);

    SceneImpl* scene_ = nullptr;
    // Owned through the scene. May be null after forget_actor, so check before use; moves still
    // work without it.
    ActorImpl* actor_ = nullptr;
    NxExtendedVec3 position_;
    // up_ is the unit vector of up_axis_; the two must change together, since one splits the
    // motion and the other turns the capsule.
    btVector3 up_{0, 1, 0};
    NxHeightFieldAxis up_axis_ = NX_Y;
    NxF32 radius_ = 0, height_ = 0, skin_ = 0, step_offset_ = 0, slope_limit_ = 0;
    NxCapsuleClimbingMode climbing_ = CLIMB_EASY;
    NxCCTInteractionFlag interaction_ = NXIF_INTERACTION_INCLUDE;
    NxUserControllerHitReport* callback_ = nullptr;
    void* user_data_ = nullptr;
    bool collision_ = true;
    NxU32 scene_changes_ = 0;
    // Filters of the move in progress.
    NxU32 active_groups_ = 0xffffffff;
    // Points at the caller's mask during a move and is null otherwise; null means no mask
    // filtering.
    const NxGroupsMask* move_mask_ = nullptr;
    // Sideways motion shorter than this ends a slide; never negative.
    btScalar min_distance_ = 0;
};

class ControllerManagerImpl final : public NxControllerManager {
public:
    ControllerManagerImpl();
    ~ControllerManagerImpl() override;

    NxController* createController(NxScene* scene, const NxControllerDesc& desc) override;
    void releaseController(NxController& controller) override;
    void purgeControllers() override;
    NxU32 getNbControllers() const override { return NxU32(controllers_.size()); }
    NxController* getController(NxU32 index) override;
    void updateControllers() override {}

    void release_controllers_of(SceneImpl& scene);

private:
    // Owned. Releasing one shifts the indices of those after it, so an index from getController
    // does not stay valid.
    std::vector<CapsuleControllerImpl*> controllers_;
};

// Releases every controller (of any manager) that lives in the scene.
void release_scene_controllers(SceneImpl& scene);

} // namespace nxi
