// The environments of the pool threads, from the game's start to its end.

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "game_fixture.h"
#include "script/script_thread_environment.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using MyGameTest = test::GameFixture;

TEST_F(MyGameTest, EveryPoolThreadHasItsOwnEnvironmentWhileTheGameLives) {
    write_content("function init() end function update() end function render() end function shutdown() end");
    start();
    // The thread that starts the game gets a thread environment too, separate from the one the
    // game's own functions run in.
    EXPECT_NE(script_thread_environment, nullptr);
    EXPECT_NE(script_thread_environment, &game().environment());

    struct Seen {
        // Atomic because the probe runs on several threads at once.
        std::atomic<int> with_environment{0};
        // Counts the threads whose state has no global Application.
        std::atomic<int> distinct_states{0};
    } seen;
    auto probe = [](JobContext* context) {
        auto* s = static_cast<Seen*>(context->data);
        if (script_thread_environment) {
            ++s->with_environment;
            // Each state has the reduced modules only: no Application module.
            lua_getglobal(script_thread_environment->state(), "Application");
            if (lua_isnil(script_thread_environment->state(), -1))
                ++s->distinct_states;
            // lua_getglobal pushes a value even when it is nil, so one pop always restores the
            // stack.
            lua_pop(script_thread_environment->state(), 1);
        }
    };
    JobSystem& jobs = *app->job_system();
    // The wait must come before the counters are read, and seen is a local that the jobs write to.
    jobs.wait(jobs.run_on_all_threads(JobDesc{probe, &seen, "probe", 0}));
    const int members = static_cast<int>(app->thread_pool()->member_count());
    // One probe runs per member, so a thread without an environment would leave the count short.
    EXPECT_EQ(seen.with_environment.load(), members);
    EXPECT_EQ(seen.distinct_states.load(), members);
    stop();
    EXPECT_EQ(script_thread_environment, nullptr);
}

}  // namespace
}  // namespace torven
