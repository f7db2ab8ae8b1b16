#include "foundation/system/frame_timing.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "foundation/system/platform_info.h"

namespace torven {
namespace {

cpu_set_t current_affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof set, &set);
    return set;
}

TEST(FrameTiming, SecondsSinceMeasuresAndStoresTheReading) {
    u64 last = 0;
    seconds_since(last);
    u64 first = last;
    EXPECT_NE(first, 0u);
    double elapsed = seconds_since(last);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 60.0);
    EXPECT_GE(last, first);
}

TEST(FrameTiming, PinMaskOfZeroLeavesTheAffinityAlone) {
    set_performance_counter_affinity_mask(0);
    cpu_set_t before = current_affinity();
    u64 last = 0;
    seconds_since(last);
    EXPECT_GE(seconds_since_pinned(last), 0.0);
    cpu_set_t after = current_affinity();
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST(FrameTiming, PinnedReadingRestoresThePreviousAffinity) {
    cpu_set_t before = current_affinity();
    set_performance_counter_affinity_mask(1);
    u64 last = 0;
    seconds_since(last);
    EXPECT_GE(seconds_since_pinned(last), 0.0);
    set_performance_counter_affinity_mask(0);
    cpu_set_t after = current_affinity();
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// The context switches of the calling thread so far: moving a running
// thread to another processor switches it out.
long context_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The monotonic clock reads alike on every processor, so a pinned reading
// leaves the thread where it runs: held on one processor, with a mask that
// names another, a hundred readings neither move it there and back nor
// change its processors.
TEST(FrameTiming, PinnedReadingLeavesTheThreadOnItsProcessor) {
    const cpu_set_t before = current_affinity();
    int allowed[2] = {-1, -1};
    int found = 0;
    for (int cpu = 0; cpu < 32 && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &before))
            allowed[found++] = cpu;
    ASSERT_EQ(found, 2) << "the test needs two processors among the first 32";
    cpu_set_t held;
    CPU_ZERO(&held);
    CPU_SET(allowed[0], &held);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof held, &held), 0);
    set_performance_counter_affinity_mask(1u << allowed[1]);
    u64 last = 0;
    seconds_since(last);
    const long switches_before = context_switches();
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(seconds_since_pinned(last), 0.0);
    const long switches = context_switches() - switches_before;
    const cpu_set_t during = current_affinity();
    set_performance_counter_affinity_mask(0);
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    EXPECT_TRUE(CPU_EQUAL(&during, &held));
    // Each move away and back is a switch at least; a busy machine may
    // switch a thread that does not move a few times.
    EXPECT_LT(switches, 50) << "the thread was switched " << switches << " times in 100 readings";
}

TEST(PlatformInfo, ProcessorCountIsPositiveAndStable) {
    u32 count = PlatformInfo::processor_count();
    EXPECT_GE(count, 1u);
    EXPECT_EQ(PlatformInfo::processor_count(), count);
}

}  // namespace
}  // namespace torven
