#include "foundation/system/frame_timing.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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

TEST(PlatformInfo, ProcessorCountIsPositiveAndStable) {
    u32 count = PlatformInfo::processor_count();
    EXPECT_GE(count, 1u);
    EXPECT_EQ(PlatformInfo::processor_count(), count);
}

}  // namespace
}  // namespace torven
