// Without the job module beside the program the player decodes nothing and
// every instance keeps its state.

#include <gtest/gtest.h>

#include <vector>

#include "animation/animation_player.h"
#include "content/animation_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

TEST(AnimationPlayerWithoutModule, KeepsEveryInstanceAsItWas) {
    ThreadRegistry registry(default_allocator(), "main");
    ThreadPool pool(default_allocator(), 1, registry);
    JobSystem jobs(pool);
    content::AnimationSource source;
    source.bones.resize(2);
    // Both keys of bone 1 lie away from zero, so a decode at time 0 would already give 1, 2, 3 and
    // could not pass for the untouched zeros checked below.
    source.bones[1].positions = {{0.0f, {1, 2, 3}}, {1.0f, {4, 5, 6}}};
    const std::vector<u8> block = content::write_animation(source);
    AnimationPlayer player(jobs);
    // The precondition of the test: the kernel has no update function. It is asked once the player
    // exists, so that whatever its construction adds to the registry counts too.
    EXPECT_EQ(kernel_registry().update_function(kernel_registry().find_or_add("job_tarn", nullptr)), nullptr);
    const u32 id = player.create_player(block.data(), u32(block.size()), false);
    ASSERT_NE(id, AnimationPlayer::invalid_id);
    for (int frame = 0; frame < 3; ++frame) {
        // Three steps of 0.25 add up to 0.75, yet the reported time stays 0.
        player.add_time(id, 0.25f);
        player.update();
    }
    f32 t;
    i32 loops;
    player.time_and_loop_count(id, &t, &loops);
    EXPECT_EQ(t, 0.0f) << "the time stays that of the last decode";
    for (f32 v : player.pose(id)->positions)
        EXPECT_EQ(v, 0.0f) << "nothing was decoded";
    player.destroy_player(id);
}

}  // namespace
}  // namespace torven
