#include "animation/world_animation.h"

namespace torven {

WorldAnimation* make_world_animation(Allocator& allocator, JobSystem* jobs) {
    if (!jobs)
        return allocator.make_new<WorldAnimation>();
    return allocator.make_new<PlayerWorldAnimation>(*jobs);
}

}  // namespace torven
