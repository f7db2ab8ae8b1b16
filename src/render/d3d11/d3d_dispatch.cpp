#include "foundation/config/config_tree.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/sort_commands.h"

namespace torven {

namespace {

// What one parallel job records: the sorted items, which of them are its
// own, and the sources of their messages.
struct DispatchJob {
    D3DCommandExecutor* executor;
    RenderContext* const* contexts;
    u32 context_count;
    const SortItem* sorted;
    u32 first;  // position of the job's first item
};
static_assert(sizeof(DispatchJob) == 40, "see docs/layout.md");

// Runs one slice. The deferred context starts from default state, so the
// job first replays every sort group before its range (their clears
// excepted: those already ran in the jobs that own them), which leaves the
// targets, viewports and scissors as a single executor would have them.
void parallel_dispatch_job(KernelData* data) {
    auto* job = static_cast<DispatchJob*>(data->streams[1].pointer);
    const auto* items = static_cast<const SortItem*>(data->streams[0].pointer);
    D3DCommandExecutor& e = *job->executor;
    e.reset();
    e.copy_count = -1;  // as a new executor's
    e.replaying = true;
    for (u32 i = 0; i < job->first; ++i)
        if (job->sorted[i].group)
            e.execute(job->contexts, job->context_count, &job->sorted[i], 1);
    e.replaying = false;
    e.execute(job->contexts, job->context_count, items, data->item_count);
    e.finish();
}

}  // namespace

void dispatch_job_split(u32 count, u32* items_per_job, u32* jobs) {
    KernelDescriptor kernel("parallel_dispatch_job", 0);
    kernel.set_count(count);
    const KernelSplit split(&kernel);
    *items_per_job = split.items_per_job();
    *jobs = split.job_count();
}

bool D3DRenderDevice::deferred_contexts_wanted() const {
    if (!render_caps || render_caps->type != ConfigTree::type_object)
        return false;
    auto found = render_caps->object.find(String("use_deferred_contexts"));
    return found != render_caps->object.end() && found->value.type == ConfigTree::type_bool &&
           found->value.bool_value;
}

void D3DRenderDevice::dispatch(u32 count, RenderContext** contexts) {
    dispatch_jobs = 0;
    if (!immediate_executor)
        return;
    if (job_system && deferred_contexts_wanted()) {
        dispatch_parallel(count, contexts);
        return;
    }
    sort_commands(count, contexts, sort_items, sort_scratch);
    immediate_executor->execute(contexts, count, sort_items.data(), sort_items.size());
    immediate_executor->end();
}

void D3DRenderDevice::dispatch_parallel(u32 count, RenderContext** contexts) {
    sort_commands(count, contexts, sort_items, sort_scratch);
    if (sort_items.size() == 0)
        return;
    KernelDescriptor kernel("parallel_dispatch_job", 0);
    kernel.set_update_function(parallel_dispatch_job);
    kernel.set_count(sort_items.size());
    const KernelSplit split(&kernel);
    const u32 jobs = split.job_count();
    const u32 per_job = split.items_per_job();
    while (executor_pool.size() < jobs) {
        ID3D11DeviceContext* deferred = nullptr;
        device->CreateDeferredContext(0, &deferred);
        if (!deferred)
            break;
        deferred_contexts.push_back(deferred);
        auto* executor = d3d_allocator.make_new<D3DCommandExecutor>(*this, *resource_manager, d3d_allocator);
        executor->set_context(deferred);
        executor_pool.push_back(executor);
    }
    if (executor_pool.size() < jobs) {
        // No deferred context to record into: draw on the immediate context.
        immediate_executor->execute(contexts, count, sort_items.data(), sort_items.size());
        immediate_executor->end();
        return;
    }

    TempAllocator temp;
    Array<DispatchJob> job_records(temp);
    job_records.resize(jobs);
    for (u32 i = 0; i < jobs; ++i) {
        D3DCommandExecutor* executor = executor_pool[i];
        // A deferred context's first map after a finished list discards.
        executor->restart_rings();
        job_records[i] = {executor, contexts, count, sort_items.data(), i * per_job};
    }
    KernelDescriptorWriter writer(&kernel);
    writer.set_stream(0, {sort_items.data(), sizeof(SortItem)}, 0);
    writer.set_stream(1, {job_records.data(), sizeof(DispatchJob)}, kernel_stream_per_job);
    job_system->wait(job_system->run_kernel(kernel, &split));

    for (u32 i = 0; i < jobs; ++i) {
        D3DCommandExecutor* executor = executor_pool[i];
        if (ID3D11CommandList* list = executor->take_command_list()) {
            immediate_context->ExecuteCommandList(list, FALSE);
            list->Release();
        }
        executor->end();
    }
    // Executing a list leaves the immediate context in default state.
    immediate_executor->reset();
    dispatch_jobs = jobs;
}

}  // namespace torven
