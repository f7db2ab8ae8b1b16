#include "foundation/system/frame_timing.h"

#include <time.h>

namespace torven {

namespace {

constexpr double counter_frequency = 1e9;

u32 g_pin_mask = 0;

u64 read_counter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
}

}  // namespace

double seconds_since(u64& last_counter) {
    u64 now = read_counter();
    double seconds = static_cast<double>(static_cast<i64>(now - last_counter)) / counter_frequency;
    last_counter = now;
    return seconds;
}

// The monotonic clock reads the same on every processor here, so the pin
// mask changes nothing a reading returns: the thread stays where it runs
// rather than move to the mask's processors and back around every reading.
double seconds_since_pinned(u64& last_counter) { return seconds_since(last_counter); }

u32 performance_counter_tick() { return static_cast<u32>(read_counter()); }

void set_performance_counter_affinity_mask(u32 mask) { g_pin_mask = mask; }

u32 performance_counter_affinity_mask() { return g_pin_mask; }

}  // namespace torven
