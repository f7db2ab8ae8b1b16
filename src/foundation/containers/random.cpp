#include "foundation/containers/random.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/containers/murmur_hash.h"

namespace torven {

namespace {

// The one atomic of the engine: every step is a single read-modify-write, so
// the main thread, the render thread and pool threads never share a step.
std::atomic<u32> g_random_state{0};

// The wall-clock time laid out as the 16-byte record {year, month, day of
// week, day, hour, minute, second, milliseconds}, each u16, in UTC.
void write_system_time(u16 out[8]) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm utc{};
    gmtime_r(&seconds, &utc);
    out[0] = static_cast<u16>(utc.tm_year + 1900);
    out[1] = static_cast<u16>(utc.tm_mon + 1);
    out[2] = static_cast<u16>(utc.tm_wday);
    out[3] = static_cast<u16>(utc.tm_mday);
    out[4] = static_cast<u16>(utc.tm_hour);
    out[5] = static_cast<u16>(utc.tm_min);
    out[6] = static_cast<u16>(utc.tm_sec);
    out[7] = static_cast<u16>(now.tv_nsec / 1000000);
}

u64 monotonic_counter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000000000ull + static_cast<u64>(now.tv_nsec);
}

}  // namespace

u64 random_seed_64() {
    // 32 bytes of varying data, then zeros: the block's rest carries nothing.
    unsigned char block[256];
    std::memset(block, 0, sizeof block);
    u16 system_time[8];
    write_system_time(system_time);
    u32 process_id = static_cast<u32>(getpid());
    u32 thread_id = static_cast<u32>(syscall(SYS_gettid));
    u64 counter = monotonic_counter();
    std::memcpy(block, system_time, 16);
    std::memcpy(block + 16, &process_id, 4);
    std::memcpy(block + 20, &thread_id, 4);
    std::memcpy(block + 24, &counter, 8);

    const char* path = std::getenv("PATH");
    if (!path)
        path = "";
    u64 a = murmur_hash_64(path, static_cast<u32>(std::strlen(path)), 0);
    u64 b = murmur_hash_64(block, sizeof block, 0);
    return a ^ b;
}

u32 random_seed() {
    u64 seed = random_seed_64();
    return static_cast<u32>(seed) ^ static_cast<u32>(seed >> 32);
}

u32 next_random() {
    u32 state = g_random_state.load(std::memory_order_relaxed);
    u32 next;
    do {
        next = state * 1664525u + 1013904223u;
    } while (!g_random_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return next;
}

void set_random_state(u32 state) { g_random_state.store(state, std::memory_order_relaxed); }

u32 random_state() { return g_random_state.load(std::memory_order_relaxed); }

}  // namespace torven
