#pragma once
// The front through which subsystems hand work to the thread pool: kernels,
// cut into slices, and the one-job-per-member form.
//
// Each kernel job gets a job block from the "thread" allocator (the pool's
// registry's allocator) holding the update function and its slice; the block
// is freed by the thread that ran it. Slice i starts at item
// min(i x items per job, items); per-item streams advance by that item times
// their stride, per-job (kind 4) streams by i strides. Any thread may submit;
// members (and, more slowly, other threads) may wait.
//
//   u32 group = jobs.run_kernel(kernel, nullptr);
//   jobs.wait(group);

#include "foundation/core/types.h"
#include "foundation/threads/job.h"
#include "foundation/threads/kernel_descriptor.h"
#include "foundation/threads/kernel_split.h"

namespace torven {

class ThreadPool;

// What a kernel job carries: the update function and one slice.
struct KernelJobBlock {
    KernelUpdateFunction update_function;
    KernelData data;
};
static_assert(offsetof(KernelJobBlock, update_function) == 0);
static_assert(offsetof(KernelJobBlock, data) == 8);
static_assert(sizeof(KernelJobBlock) == 144);

// Slice job_index of descriptor under items_per_job (a byte copy of the
// descriptor's KernelData with counts and pointers moved to the slice).
void make_kernel_slice(const KernelDescriptor& descriptor, u32 items_per_job, u32 job_index, KernelData& slice);

class JobSystem {
public:
    explicit JobSystem(ThreadPool& pool) : pool_(&pool) {}

    // One job per slice (split null: the default split), added to a new group
    // in one call, after dependency (no_group for none). The group keeps its
    // creator's hold: release_group, then wait. no_group when no job was made:
    // no items, or no update function (a kernel without one never runs).
    u32 submit_kernel(const KernelDescriptor& descriptor, u32 dependency, const KernelSplit* split);
    // submit_kernel without dependency, with the creator's hold released.
    u32 run_kernel(const KernelDescriptor& descriptor, const KernelSplit* split);
    // Drops the creator's hold; no_group is ignored.
    void release_group(u32 group);
    // Returns when the group has finished, running jobs meanwhile; at once for
    // no_group.
    void wait(u32 group);
    // One copy of job on every member; wait for the returned group (there is
    // no creator's hold to release).
    u32 run_on_all_threads(const JobDesc& job);

    ThreadPool& pool() const { return *pool_; }

private:
    ThreadPool* pool_;
};

}  // namespace torven
