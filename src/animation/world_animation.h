#pragma once
// The animation a world runs when it is given none: its animation player,
// decoded once per frame in the world's animation step. Blenders and state
// machines are not part of it yet, so it makes no blenders and plays no
// simple animations. Main thread, like the world.
//
//   WorldAnimation* animation = make_world_animation(allocator, jobs);
//   animation->update(dt);  ...  allocator.delete_object(animation);

#include "animation/animation_player.h"
#include "world/world_neighbours.h"

namespace torven {

class PlayerWorldAnimation final : public WorldAnimation {
public:
    explicit PlayerWorldAnimation(JobSystem& jobs) : player_(jobs) {}
    void update(f32) override { player_.update(); }
    AnimationPlayer& player() { return player_; }

private:
    AnimationPlayer player_;
};

// The player's form with a job system; the inert form without one.
WorldAnimation* make_world_animation(Allocator& allocator, JobSystem* jobs);

}  // namespace torven
