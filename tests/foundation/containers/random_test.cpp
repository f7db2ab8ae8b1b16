/*
 * Checks a generator that steps one 32-bit state shared by all threads, by comparing it with the
 * plain step function below. The state carries over between calls, so a test that needs a known
 * sequence sets it first. The threaded test sorts both lists before comparing, because the order
 * in which threads interleave is not fixed.
 */
#include "foundation/containers/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace torven {
namespace {

// Unsigned arithmetic wraps modulo 2^32, which is part of the sequence: from 0xFFFFFFFF, that is
// -1, the result is 1013904223 - 1664525 = 1012239698.
u32 step(u32 state) { return state * 1664525u + 1013904223u; }

TEST(RandomTest, NextRandomStepsTheLinearCongruentialState) {
    set_random_state(0);
    EXPECT_EQ(next_random(), 1013904223u);
    EXPECT_EQ(next_random(), 1196435762u);
    EXPECT_EQ(random_state(), 1196435762u);
    set_random_state(0xFFFFFFFFu);
    EXPECT_EQ(next_random(), step(0xFFFFFFFFu));
}

// Every caller on every thread receives its own step: the values drawn are
// exactly the first N steps from the start state, each once.
TEST(RandomTest, ConcurrentCallersNeverShareAStep) {
    constexpr u32 threads = 4;
    constexpr u32 per_thread = 20000;
    set_random_state(12345);
    std::vector<std::vector<u32>> drawn(threads);
    std::vector<std::thread> workers;
    for (u32 t = 0; t < threads; ++t) {
        // drawn already has its full size and each worker fills only its own element, so the
        // vectors need no lock.
        workers.emplace_back([&drawn, t] {
            drawn[t].reserve(per_thread);
            for (u32 i = 0; i < per_thread; ++i)
                drawn[t].push_back(next_random());
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::vector<u32> all;
    for (const auto& values : drawn)
        all.insert(all.end(), values.begin(), values.end());
    std::vector<u32> expected;
    u32 state = 12345;
    for (u32 i = 0; i < threads * per_thread; ++i)
        expected.push_back(state = step(state));
    EXPECT_EQ(random_state(), state);
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(RandomTest, SeedsDifferBetweenCalls) {
    u64 first = random_seed_64();
    u64 second = random_seed_64();
    EXPECT_NE(first, second);
    EXPECT_NE(random_seed(), random_seed());
}

}  // namespace
}  // namespace torven
