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
    void play_simple_animation(SceneGraph& graph, const AnimationClip& clip, const i32* nodes, u32 node_count,
                               const SimpleAnimationParameters& parameters) override {
        simple_.play(graph, clip, nodes, node_count, parameters);
    }
    void stop_simple_animation(const SceneGraph& graph, const i32* nodes) override { simple_.stop(graph, nodes); }
    bool simple_animation_playing(const SceneGraph& graph, const i32* nodes) const override {
        return simple_.has_animation(graph, nodes);
    }
    f32 simple_animation_time(const SceneGraph& graph, const i32* nodes) const override {
        return simple_.time(graph, nodes);
    }
    f32 simple_animation_speed(const SceneGraph& graph, const i32* nodes) const override {
        return simple_.speed(graph, nodes);
    }
    f32 animation_length(const AnimationClip& clip) const override { return torven::animation_length(clip); }
    void trigger_state_machine_event(void* machine, u32 event_id) override {
        static_cast<AnimationStateMachine*>(machine)->trigger_event(event_id);
    }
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
