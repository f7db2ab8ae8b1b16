/*
 * Turns one kernel into a group of pool jobs. submit_kernel asks the split for slice size and job
 * count, fills one heap block per slice through make_kernel_slice, and queues them all with
 * kernel_trampoline as their function. The trampoline runs the update function on its block and
 * returns the block to the same registry allocator. Group ids flow back to the caller, and
 * no_group passes harmlessly through release_group and wait.
 */
#include "foundation/threads/job_system.h"

#include "foundation/core/array.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

// The job function of every kernel job: runs the slice, then frees its block.
void kernel_trampoline(JobContext* context) {
    auto* block = static_cast<KernelJobBlock*>(context->data);
    // The function works on the block's own slice, so that pointer is valid only until it returns.
    block->update_function(&block->data);
    context->pool->registry().allocator().deallocate(block);
}

}  // namespace

void make_kernel_slice(const KernelDescriptor& descriptor, u32 items_per_job, u32 job_index, KernelData& slice) {
    slice = descriptor.data;
    u32 count = descriptor.data.item_count;
    // Multiplied in 64 bits, then clamped, so the subtraction below cannot wrap. With 10 items and
    // 4 per job, job 2 starts at 8 and gets 2 items; job 3 would start at 12, is moved to 10 and
    // gets none.
    u64 first = static_cast<u64>(job_index) * items_per_job;
    if (first > count)
        first = count;
    u32 remaining = count - static_cast<u32>(first);
    slice.item_count = items_per_job < remaining ? items_per_job : remaining;
    u32 streams = slice.stream_count < max_kernel_streams ? slice.stream_count : max_kernel_streams;
    for (u32 s = 0; s < streams; ++s) {
        KernelStream& stream = slice.streams[s];
        // For job 2 starting at item 8, a per-item stream of stride 48 moves 384 bytes, while a
        // per-job stream of stride 16 moves 32.
        u64 step = stream.kind == kernel_stream_per_job ? job_index : first;
        stream.pointer = static_cast<u8*>(stream.pointer) + step * stream.stride;
    }
}

u32 JobSystem::submit_kernel(const KernelDescriptor& descriptor, u32 dependency, const KernelSplit* split) {
    KernelSplit default_split(&descriptor);
    const KernelSplit& rule = split ? *split : default_split;
    // The split may have been made for another descriptor; it is applied to
    // this one.
    KernelSplit applied = rule;
    // Changed on a copy, so the caller's split keeps its own descriptor.
    applied.descriptor = &descriptor;
    u32 per_job = applied.items_per_job();
    u32 job_count = applied.job_count();
    if (job_count == 0 || !descriptor.update_function)
        return no_group;

    Allocator& blocks = pool_->registry().allocator();
    TempAllocator scratch;
    Array<JobDesc> jobs(scratch);
    jobs.reserve(job_count);
    for (u32 i = 0; i < job_count; ++i) {
        auto* block = static_cast<KernelJobBlock*>(blocks.allocate(sizeof(KernelJobBlock), alignof(KernelJobBlock)));
        if (!block) {
            log_message("JobSystem", "no memory for the jobs of kernel %s", descriptor.name);
            // Nothing has been queued yet, so no trampoline will free these blocks.
            for (JobDesc& made : jobs)
                blocks.deallocate(made.data);
            return no_group;
        }
        block->update_function = descriptor.update_function;
        make_kernel_slice(descriptor, per_job, i, block->data);
        jobs.push_back(JobDesc{&kernel_trampoline, block, descriptor.name, descriptor.priority});
    }
    // Created only once every block exists, so a failed allocation leaves no open group behind.
    u32 group = pool_->create_group();
    pool_->add_jobs(group, job_count, jobs.data(), dependency);
    return group;
}

u32 JobSystem::run_kernel(const KernelDescriptor& descriptor, const KernelSplit* split) {
    u32 group = submit_kernel(descriptor, no_group, split);
    // Released after the jobs were added; the hold keeps the group from finishing before that.
    release_group(group);
    return group;
}

void JobSystem::release_group(u32 group) {
    // The creator's hold counts like one unfinished job, so finishing a job drops it.
    if (group != no_group)
        pool_->finish_job(group);
}

void JobSystem::wait(u32 group) {
    if (group != no_group)
        pool_->wait(group);
}

u32 JobSystem::run_on_all_threads(const JobDesc& job) { return pool_->run_on_all_threads(job); }

}  // namespace torven
