#pragma once
// The animation a world runs when it is given none: its state machines, its
// simple animation player, its animation player and its blenders, stepped in
// that order each frame (the simple players' poses are written last). The
// state machines find their animations among the resources of the world's
// resource manager. Main thread, like the world.
//
// The state machines' events (AnimationEventRecords) stay in
// state_machines().events() from one update to the start of the next, for the
// world to hand to the units' flow.
//
//   WorldAnimation* animation = make_world_animation(allocator, jobs, resources);
//   animation->update(dt);  ...  allocator.delete_object(animation);

#include "animation/animation_blender.h"
#include "animation/animation_player.h"
#include "animation/animation_state_machine.h"
#include "animation/simple_animation_player.h"
#include "world/world_subsystems.h"

namespace torven {

class PlayerWorldAnimation final : public WorldAnimation {
public:
    // Without a resource manager, state machines find no animations.
    explicit PlayerWorldAnimation(JobSystem& jobs, const ResourceManager* resources = nullptr);
    void update(f32 dt) override;
    // bones is the unit's loaded "bones" resource (BonesResource); none makes
    // no blender.
    void* create_blender(Unit& unit, SceneGraph& graph, const void* bones) override;
    void destroy_blender(void* blender) override;
    void stop_blender(void* blender) override;
    // resource is a loaded "state_machine" resource (StateMachineResource).
    void* create_state_machine(u32 unit, void* blender, const void* resource) override;
    void destroy_state_machine(void* machine) override;
    void trigger_animation_event(void* machine, u32 event_id) override;
    const void* state_machine_resource(const void* machine) const override;
    u32 stop_animation(const void* block) override { return blenders_.stop_animation(block); }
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
    Array<u8>* events() override { return &machines_.events(); }

    AnimationPlayer& player() { return player_; }
    AnimationBlenders& blenders() { return blenders_; }
    SimpleAnimationPlayer& simple_player() { return simple_; }
    AnimationStateMachines& state_machines() { return machines_; }

private:
    ResourceAnimationLookup lookup_;
    AnimationPlayer player_;
    AnimationBlenders blenders_;
    SimpleAnimationPlayer simple_;
    AnimationStateMachines machines_;
};

WorldAnimation* make_world_animation(Allocator& allocator, JobSystem& jobs, const ResourceManager* resources = nullptr);

}  // namespace torven
