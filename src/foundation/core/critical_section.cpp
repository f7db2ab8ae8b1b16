/*
 * Tries the mutex up to spin_count times, pausing between tries, then blocks.
 */
#include "foundation/core/critical_section.h"

namespace torven {

void CriticalSection::enter() {
    for (u32 i = 0; i < spin_count; ++i) {
        if (mutex_.try_lock())
            return;
        __builtin_ia32_pause();
    }
    mutex_.lock();
}

}  // namespace torven
