#pragma once
// The "culling" kernel of a render world: its culling sets' records are
// tested against a view-projection matrix by the kernel registered as
// "job_corvel" (the culling job module, or a function registered before the
// first render world), in slices of at most 300 records on the pool.
//
//   u32 group = submit_culling_job(results, set.objects.begin(), n, vp, jobs, world.culling_kernel);
//   jobs.release_group(group);
//   jobs.wait(group);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "job_corvel/cull_object.h"

namespace torven {

class JobSystem;
class RenderWorld;

constexpr u32 culling_slice_size = 300;

// Culls count records of inputs into outputs (one per input, same index)
// with view_projection (16 f32, row-major; it and both arrays must stay until
// the group is done). Returns the group, which keeps the creator's hold, or
// no_group when count is 0. When the kernel has no function (its module could
// not be loaded), nothing can be culled: outputs receive the inputs with
// cull_flag_inside set, so every visible record is drawn, and no_group is
// returned.
u32 submit_culling_job(CullObject* outputs, const CullObject* inputs, u32 count, const f32* view_projection,
                       JobSystem& jobs, u32 kernel_index);

// Keeps, in order, the records whose flags have both cull_flag_visible and
// cull_flag_inside; returns how many were kept (they come first).
u32 keep_visible(CullObject* records, u32 count);
// Sorts records by (type id, object index) ascending.
void sort_by_type_and_index(CullObject* records, u32 count);

// The records of one view of a render world that are to be drawn, on the
// render thread: brings the culling sets' matrices up to date, culls the
// light and main sets against view_projection (16 f32, row-major; 16-byte
// aligned) on the pool, appends the never-culled records to the main
// results, keeps the visible ones of both and sorts them by (type id, object
// index). The arrays are reused from view to view.
void cull_render_world(RenderWorld& world, const f32* view_projection, JobSystem& jobs,
                       Array<CullObject>& main_results, Array<CullObject>& light_results);

}  // namespace torven
