#pragma once
// The jobs with which a render world draws a view (RenderWorld::render).
//
// "render_job" is one pool job that runs after the main culling job: it
// appends the never-culled records to the culling results, keeps the visible
// ones, sorts them by (type id, object index), takes one render context per
// slice of at most 100 records and runs "render_kernel" over them, whose
// jobs each record their slice into their own context, so recording takes
// no lock. Both read the render objects and write only their contexts (and
// the render job its result array).
//
//   render_job_kernel.set_update_function(&run_render_job);  // streams below
//   jobs.submit_kernel(render_job_kernel, main_culling_group, &split);

#include "foundation/threads/kernel_descriptor.h"

namespace torven {

class JobSystem;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderObject;
class RenderResourceSet;
class ShaderVariableList;
struct LayerConfig;

// What the render job hands every drawing job.
struct DrawingParameters {
    RenderCamera* camera;
    RenderDevice* device;
    const RenderResourceSet* global_resources;
    JobSystem* jobs;
    const LayerConfig* layer_config;  // of the viewport
    const ShaderVariableList* environment_variables;  // null: no shading environment
};
static_assert(sizeof(DrawingParameters) == 48, "see docs/layout.md");

// What one drawing job draws into.
struct DrawingTarget {
    RenderContext* context;
    RenderCamera* camera;
    RenderDevice* device;
    const RenderResourceSet* global_resources;
    const ShaderVariableList* environment_variables;
};

// "render_job": streams 0 the main results (Array<CullObject>), 1 the
// never-culled records (Array<CullObject>), 2 the DrawingParameters, 3 the
// object table (Array<RenderObject*>), 4 the context list
// (Array<RenderContext*>), all shared (kind 3); one item.
void run_render_job(KernelData* data);

// "render_kernel": streams 0 the sorted records (112 bytes each), 1 the
// camera, 2 the object table, 3 the job's render context (one per job),
// 4 the device, 5 the global resources, 6 the environment's variables.
// Meshes draw themselves; a LOD object draws the meshes of its step for the
// view that are in the main set; other types draw nothing here.
void draw_render_records(KernelData* data);

// The camera of render handle -1: near 0.1, far 1000, vertical field of
// view 1.22, perspective, at the origin (render thread).
RenderCamera& default_render_camera();

// The variables a shading environment gives every mesh draw; null for one
// that has none.
const ShaderVariableList* shading_environment_variables(RenderObject& environment);

}  // namespace torven
