#include "animation/world_animation.h"

#include "animation/animation_resources.h"

namespace torven {

namespace {

class NoAnimations final : public AnimationLookup {
public:
    AnimationClip animation(Id64) const override { return AnimationClip{nullptr, 0}; }
};

const NoAnimations no_animations;

}  // namespace

PlayerWorldAnimation::PlayerWorldAnimation(JobSystem& jobs, const AnimationLookup* lookup)
    : player_(jobs),
      blenders_(jobs, player_),
      simple_(jobs, player_),
      machines_(lookup ? *lookup : no_animations) {}

void PlayerWorldAnimation::update(f32 dt) {
    machines_.events().resize(0);
    machines_.update(dt);
    simple_.update(dt);
    player_.update();
    blenders_.update(dt);
    simple_.apply_poses();
}

void* PlayerWorldAnimation::create_blender(Unit&, SceneGraph& graph, const void* bones) {
    return bones ? blenders_.create(graph, *static_cast<const BonesResource*>(bones)) : nullptr;
}

void PlayerWorldAnimation::destroy_blender(void* blender) {
    blenders_.destroy(static_cast<AnimationBlender*>(blender));
}

WorldAnimation* make_world_animation(Allocator& allocator, JobSystem* jobs) {
    if (!jobs)
        return allocator.make_new<WorldAnimation>();
    return allocator.make_new<PlayerWorldAnimation>(*jobs);
}

}  // namespace torven
