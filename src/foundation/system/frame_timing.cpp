#include "foundation/system/frame_timing.h"

#include <pthread.h>
#include <sched.h>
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

double seconds_since_pinned(u64& last_counter) {
    if (g_pin_mask == 0)
        return seconds_since(last_counter);
    pthread_t self = pthread_self();
    cpu_set_t previous;
    if (pthread_getaffinity_np(self, sizeof previous, &previous) != 0)
        return seconds_since(last_counter);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (u32 cpu = 0; cpu < 32; ++cpu) {
        if (g_pin_mask & (1u << cpu))
            CPU_SET(cpu, &pinned);
    }
    bool moved = pthread_setaffinity_np(self, sizeof pinned, &pinned) == 0;
    double seconds = seconds_since(last_counter);
    if (moved)
        pthread_setaffinity_np(self, sizeof previous, &previous);
    return seconds;
}

u32 performance_counter_tick() { return static_cast<u32>(read_counter()); }

void set_performance_counter_affinity_mask(u32 mask) { g_pin_mask = mask; }

u32 performance_counter_affinity_mask() { return g_pin_mask; }

}  // namespace torven
