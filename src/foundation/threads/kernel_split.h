#pragma once
// The rule that cuts a kernel's items into jobs.
//
// Mode 0 (proportional): max(items / n, n) items per job; mode 1 (fixed):
// min(items, n); either is rounded up to a multiple of the alignment. The
// default (mode 0, n 20, alignment 1) runs up to 399 items as jobs of 20 and
// larger counts as about 20 jobs. Plain values: any thread.
//
//   KernelSplit split(&kernel);
//   split.mode = 1; split.n = 64;

#include "foundation/core/types.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

struct KernelSplit {
    static constexpr u32 proportional = 0;
    static constexpr u32 fixed = 1;

    // The default split of descriptor.
    explicit KernelSplit(const KernelDescriptor* of) : descriptor(of) {}

    // 0 when no job can be made (no items, or n of 0).
    u32 items_per_job() const;
    // ceil(items / items per job); 0 when there is no item or no job size.
    u32 job_count() const;

    const KernelDescriptor* descriptor;
    u32 mode = proportional;
    u32 n = 20;
    u32 alignment = 1;  // 0 counts as 1
};

}  // namespace torven
