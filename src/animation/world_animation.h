#pragma once
// The animation a world runs when it is given none: its state machines, its
// simple animation player, its animation player and its blenders, stepped in
// that order each frame (the simple players' poses are written last). Main
// thread, like the world.
//
// The state machines' events (AnimationEventRecords) stay in
// state_machines().events() from one update to the start of the next, for the
// world to hand to the units' flow.
//
//   WorldAnimation* animation = make_world_animation(allocator, jobs);
//   animation->update(dt);  ...  allocator.delete_object(animation);

#include "animation/animation_blender.h"
#include "animation/animation_player.h"
#include "animation/animation_state_machine.h"
#include "animation/simple_animation_player.h"
#include "world/world_neighbours.h"

namespace torven {

class PlayerWorldAnimation final : public WorldAnimation {
public:
    // Without a lookup, state machines find no animations.
    explicit PlayerWorldAnimation(JobSystem& jobs, const AnimationLookup* lookup = nullptr);
    void update(f32 dt) override;
    // bones is the unit's loaded "bones" resource (BonesResource); none makes
    // no blender.
    void* create_blender(Unit& unit, SceneGraph& graph, const void* bones) override;
    void destroy_blender(void* blender) override;
    bool is_playing(const SceneGraph& graph) const override { return simple_.has_animations(graph); }
    void stop_simple_animations(const SceneGraph& graph) override { simple_.stop_all(graph); }
    Array<u8>* events() override { return &machines_.events(); }

    AnimationPlayer& player() { return player_; }
    AnimationBlenders& blenders() { return blenders_; }
    SimpleAnimationPlayer& simple_player() { return simple_; }
    AnimationStateMachines& state_machines() { return machines_; }

private:
    AnimationPlayer player_;
    AnimationBlenders blenders_;
    SimpleAnimationPlayer simple_;
    AnimationStateMachines machines_;
};

// The full form with a job system; the inert form without one.
WorldAnimation* make_world_animation(Allocator& allocator, JobSystem* jobs);

}  // namespace torven
