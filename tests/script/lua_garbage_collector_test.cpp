/*
 * Checks how the collector of a LuaEnvironment divides its work into time-limited steps, with a
 * fake counter in place of a real clock. The memory in use compared with the lowest level seen
 * decides the budget, and the counter values decide when that budget is spent. Each test resets
 * the counter, calls `step()`, and then reads the number of counter reads, the memory count or the
 * estimates. Garbage is made by running Lua code between steps.
 */
#include "script/lua_garbage_collector.h"

#include <gtest/gtest.h>

#include "script/lua_environment.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// A counter that reads 0 first, then the given values in turn (the last one
// again and again), counting its reads.
struct FakeCounter {
    // Static because the collector takes a plain function pointer. The values thus survive from
    // one test to the next, and `reset()` must come before `step()`.
    static inline u64 values[2] = {};
    static inline u32 reads = 0;
    static u64 read() {
        const u32 i = reads++;
        // The first read is the start time of 0, so the later values are directly the elapsed
        // time.
        return i == 0 ? 0 : values[i == 1 ? 0 : 1];
    }
    static void reset(u64 second, u64 later) {
        values[0] = second;
        values[1] = later;
        reads = 0;
    }
    static void reset(u64 every) { reset(every, every); }
};

// At this frequency one tick is a nanosecond. A frame is 16666666 ticks and the smallest budget
// 416666, so the two constants below are 417666 and 16667666.
constexpr u64 frequency = 1000000000u;
// Just past the smallest budget (0.025 of 1/60 s) but within a frame, and
// past a whole frame.
constexpr u64 past_minimum_budget = frequency / 60 / 40 + 1000;
constexpr u64 past_frame = frequency / 60 + 1000;

class LuaGarbageCollectorTest : public ::testing::Test {
protected:
    LuaGarbageCollectorTest() : environment(scripts.source()) {
        environment.collector().set_counter(&FakeCounter::read, frequency);
    }
    LuaGarbageCollector& collector() { return environment.collector(); }
    // Lua reports whole kilobytes here, so smaller changes may not show.
    int count_kb() { return lua_gc(environment.state(), LUA_GCCOUNT, 0); }

    test::FakeScripts scripts;
    LuaEnvironment environment;
};

TEST(LuaGarbageCollectorBudget, FractionOfAFrame) {
    // The fraction is high / low - 1.1 and is not clamped here: 210 over 100 gives exactly a whole
    // frame, 300 over 100 gives 1.9, and 112 over 100 gives 0.02, under the smallest budget of
    // 0.025. A low value of 0 gives -1.1 instead of dividing by zero.
    const struct {
        i32 high;
        i32 low;
        f32 fraction;
    } cases[] = {
        {100, 100, 1.0f - 1.1f},
        {112, 100, 1.12f - 1.1f},
        {300, 100, 3.0f - 1.1f},
        {210, 100, 2.1f - 1.1f},
        {100, 0, -1.1f},
        {0, 50, -1.1f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(LuaGarbageCollector::budget_fraction(c.high, c.low), c.fraction) << c.high << "/" << c.low;
}

TEST_F(LuaGarbageCollectorTest, WithoutGarbageOneStepRunsOnTheSmallestBudget) {
    FakeCounter::reset(past_minimum_budget);
    EXPECT_EQ(collector().step(), 0);
    EXPECT_EQ(FakeCounter::reads, 2u);  // now, then the check before a second step
    EXPECT_EQ(collector().peak(), count_kb());
    EXPECT_EQ(collector().lowest_estimate(), collector().peak());
}

TEST_F(LuaGarbageCollectorTest, StepsStopAtTheLimitWhenTheBudgetLasts) {
    ASSERT_EQ(test::run_lua(environment, "junk = {} for i = 1, 2000 do junk[i] = { i } end junk = nil"), "");
    // Time stands still, so only the step limit can end the loop. One read at the start and one
    // before each step after the first add up to `max_steps`.
    FakeCounter::reset(0);
    collector().step();
    EXPECT_EQ(FakeCounter::reads, LuaGarbageCollector::max_steps);
}

TEST_F(LuaGarbageCollectorTest, MuchGarbageRunsAFullCollectionAndAWholeFrame) {
    // This first step records a low estimate while there is little memory in use; the garbage made
    // afterwards is measured against it.
    FakeCounter::reset(past_minimum_budget);
    collector().step();
    const i32 low = collector().lowest_estimate();
    // The collector stays stopped between steps, so this all stays allocated.
    ASSERT_EQ(test::run_lua(environment, "junk = {} for i = 1, 20000 do junk[i] = { i, i, i, i } end junk = nil"), "");
    const int before = count_kb();
    // A ratio above 3 gives a fraction above 1.9, well past the point where a whole frame is
    // granted.
    ASSERT_GT(before, 3 * low);
    // The second read, 417666, would end a step on the smallest budget but lies within a frame.
    // The third, 16667666, ends this one.
    FakeCounter::reset(past_minimum_budget, past_frame);
    collector().step();
    // The whole frame's budget: only the read past the frame stopped it.
    EXPECT_EQ(FakeCounter::reads, 3u);
    EXPECT_LT(count_kb(), before / 2);
    EXPECT_GE(collector().live_estimate(), 0);
    EXPECT_LT(collector().live_estimate(), before / 2);
}

TEST_F(LuaGarbageCollectorTest, AFinishedCycleRecordsTheLiveEstimate) {
    // -1 means that no collection cycle has finished yet.
    EXPECT_EQ(collector().live_estimate(), -1);
    ASSERT_EQ(test::run_lua(environment, "junk = {} for i = 1, 3000 do junk[i] = { i } end junk = nil"), "");
    // With no time passing, the step limit alone bounds the work, which is enough here for a whole
    // cycle to finish.
    FakeCounter::reset(0);
    collector().step();
    EXPECT_GE(collector().live_estimate(), 0);
    EXPECT_LE(collector().live_estimate(), count_kb() + 1);
}

TEST_F(LuaGarbageCollectorTest, AutomaticCollectionStaysOffBetweenSteps) {
    FakeCounter::reset(past_minimum_budget);
    collector().step();
    const int before = count_kb();
    ASSERT_EQ(test::run_lua(environment, "junk = {} for i = 1, 20000 do junk[i] = { i } end junk = nil"), "");
    // The 20000 small tables are unreachable by now, but with automatic collection off they must
    // still count as memory in use.
    EXPECT_GT(count_kb(), before + 500);
}

}  // namespace
}  // namespace torven
