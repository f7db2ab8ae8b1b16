/*
 * Derives the job size from the descriptor's item count, then the job count from that size, so
 * both follow the current fields.
 */
#include "foundation/threads/kernel_split.h"

namespace torven {

u32 KernelSplit::items_per_job() const {
    u32 count = descriptor->data.item_count;
    u64 value;
    if (mode == fixed) {
        value = count < n ? count : n;
    } else {
        if (n == 0)
            return 0;
        u32 share = count / n;
        value = share > n ? share : n;
    }
    u64 step = alignment == 0 ? 1 : alignment;
    // With 1000 items, n 20 and alignment 32, value 50 gives 81 - 17 = 64, hence 16 jobs.
    u64 rounded = (value + step - 1) - (value + step - 1) % step;
    return rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(rounded);
}

u32 KernelSplit::job_count() const {
    u32 count = descriptor->data.item_count;
    u32 per_job = items_per_job();
    if (count == 0 || per_job == 0)
        return 0;
    return static_cast<u32>((static_cast<u64>(count) + per_job - 1) / per_job);
}

}  // namespace torven
