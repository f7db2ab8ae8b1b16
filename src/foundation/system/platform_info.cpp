/*
 * Counts the processors the calling thread may be scheduled on and keeps that first answer for the
 * life of the process.
 */
#include "foundation/system/platform_info.h"

#include <sched.h>
#include <unistd.h>

namespace torven {

namespace {

u32 ask_system() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<u32>(count);
    }
    // Reached when the affinity query fails; a failing sysconf returns -1, so 1 is the floor.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<u32>(online) : 1u;
}

}  // namespace

u32 PlatformInfo::processor_count() {
    // Initialised once, thread-safely, on the first call.
    static const u32 count = ask_system();
    return count;
}

}  // namespace torven
