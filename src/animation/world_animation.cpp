/*
 * Owns the animation systems of one world and steps them in a fixed order each frame. Handles
 * cross the WorldAnimation interface as void pointers, which are cast back here, so callers must
 * return exactly what the create functions gave them.
 */
#include "animation/world_animation.h"

#include "animation/animation_resources.h"

namespace torven {

// The blenders and simple_ use player_ and the machines use lookup_, so those are declared first
// and destroyed last.
PlayerWorldAnimation::PlayerWorldAnimation(JobSystem& jobs, const ResourceManager* resources)
    : lookup_(resources),
      player_(jobs),
      blenders_(jobs, player_),
      simple_(jobs, player_),
      machines_(lookup_) {}

void PlayerWorldAnimation::update(f32 dt) {
    machines_.events().resize(0);
    machines_.update(dt);
    // Both drivers set their times before player_ decodes.
    simple_.update(dt);
    player_.update();
    blenders_.update(dt);
    // Written last, so simple animations win on nodes a blender also poses.
    simple_.apply_poses();
}

void* PlayerWorldAnimation::create_blender(Unit&, SceneGraph& graph, const void* bones) {
    return bones ? blenders_.create(graph, *static_cast<const BonesResource*>(bones)) : nullptr;
}

void PlayerWorldAnimation::destroy_blender(void* blender) {
    blenders_.destroy(static_cast<AnimationBlender*>(blender));
}

void PlayerWorldAnimation::stop_blender(void* blender) {
    if (blender)
        static_cast<AnimationBlender*>(blender)->stop_all();
}

// A missing blender or resource gives a null machine, which triggering and the resource query
// accept.
void* PlayerWorldAnimation::create_state_machine(u32 unit, void* blender, const void* resource) {
    if (!blender || !resource)
        return nullptr;
    return machines_.create(*static_cast<const StateMachineResource*>(resource),
                            *static_cast<AnimationBlender*>(blender), unit);
}

void PlayerWorldAnimation::destroy_state_machine(void* machine) {
    machines_.destroy(static_cast<AnimationStateMachine*>(machine));
}

void PlayerWorldAnimation::trigger_animation_event(void* machine, u32 event_id) {
    if (machine)
        static_cast<AnimationStateMachine*>(machine)->trigger_event(event_id);
}

const void* PlayerWorldAnimation::state_machine_resource(const void* machine) const {
    return machine ? static_cast<const AnimationStateMachine*>(machine)->resource() : nullptr;
}

WorldAnimation* make_world_animation(Allocator& allocator, JobSystem& jobs, const ResourceManager* resources) {
    return allocator.make_new<PlayerWorldAnimation>(jobs, resources);
}

}  // namespace torven
