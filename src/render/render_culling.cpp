#include "render/render_culling.h"

#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"

namespace torven {

u32 submit_culling_job(CullObject* outputs, const CullObject* inputs, u32 count, const f32* view_projection,
                       JobSystem& jobs, u32 kernel_index) {
    if (count == 0)
        return no_group;
    const KernelUpdateFunction function = kernel_registry().update_function(kernel_index);
    if (function == nullptr) {
        for (u32 i = 0; i < count; ++i) {
            outputs[i] = inputs[i];
            outputs[i].flags |= cull_flag_inside;
        }
        return no_group;
    }
    KernelDescriptor kernel("culling", 0);
    kernel.set_update_function(function);
    KernelDescriptorWriter streams(&kernel);
    streams.set_stream(0, {const_cast<CullObject*>(inputs), sizeof(CullObject)}, 0);
    streams.set_stream(1, {outputs, sizeof(CullObject)}, 1);
    streams.set_stream(2, {const_cast<f32*>(view_projection), 0}, 3);
    kernel.set_count(count);
    KernelSplit split(&kernel);
    split.mode = KernelSplit::fixed;
    split.n = culling_slice_size;
    split.alignment = 1;
    return jobs.submit_kernel(kernel, no_group, &split);
}

}  // namespace torven
