/*
 * Turns a world's culling sets into two sorted lists of records to draw. Each set goes to the
 * culling kernel as its own job, which fills a result array of the same length; the calling thread
 * then waits, drops the records that failed and sorts the rest in place. The jobs write straight
 * into the result arrays, so those are sized before submission and not resized until their group
 * has been waited for.
 */
#include "render/render_culling.h"

#include <algorithm>

#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "render/render_world.h"

namespace torven {

u32 submit_culling_job(CullObject* outputs, const CullObject* inputs, u32 count, const f32* view_projection,
                       JobSystem& jobs, u32 kernel_index) {
    if (count == 0)
        return no_group;
    const KernelUpdateFunction function = kernel_registry().update_function(kernel_index);
    if (function == nullptr) {
        // Without a kernel function the copy runs here on the calling thread, so the results are
        // complete on return and there is no group to wait for.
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

u32 keep_visible(CullObject* records, u32 count) {
    constexpr u32 both = cull_flag_visible | cull_flag_inside;
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        // A record with just one of the two flags is dropped; testing for non-zero would let it
        // through.
        if ((records[i].flags & both) != both)
            continue;
        // kept never passes i, so the copy cannot overwrite a record not yet read. If records 0
        // and 2 of three pass, record 2 moves to slot 1 and 2 is returned.
        if (kept != i)
            records[kept] = records[i];
        ++kept;
    }
    return kept;
}

// Object indexes are unique within a world, so the order is total and any
// correct sort gives the same result.
void sort_by_type_and_index(CullObject* records, u32 count) {
    std::sort(records, records + count, [](const CullObject& a, const CullObject& b) {
        return a.type_id != b.type_id ? a.type_id < b.type_id : a.object_index < b.object_index;
    });
}

void cull_render_world(RenderWorld& world, const f32* view_projection, JobSystem& jobs,
                       Array<CullObject>& main_results, Array<CullObject>& light_results) {
    world.update_matrices();
    const u32 main_count = world.main_set.objects.size();
    const u32 light_count = world.light_set.objects.size();
    // The extra capacity lets the unculled records be appended later without growing the array.
    main_results.reserve(main_count + world.unculled.size());
    main_results.resize(main_count);
    light_results.resize(light_count);

    const u32 light_group = submit_culling_job(light_results.data(), world.light_set.objects.data(), light_count,
                                               view_projection, jobs, world.culling_kernel);
    jobs.release_group(light_group);
    const u32 main_group = submit_culling_job(main_results.data(), world.main_set.objects.data(), main_count,
                                              view_projection, jobs, world.culling_kernel);
    jobs.release_group(main_group);

    // The light results are filtered and sorted while the main job may still be running, since the
    // two share no output.
    jobs.wait(light_group);
    light_results.resize(keep_visible(light_results.data(), light_count));
    sort_by_type_and_index(light_results.data(), light_results.size());

    jobs.wait(main_group);
    // Unculled records skip the kernel but not keep_visible below, so they need both flags set
    // already.
    for (const CullObject& record : world.unculled)
        main_results.push_back(record);
    main_results.resize(keep_visible(main_results.data(), main_results.size()));
    sort_by_type_and_index(main_results.data(), main_results.size());
}

}  // namespace torven
