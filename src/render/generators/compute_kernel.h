#pragma once
// The compute kernel and the mesh renderer: modifiers that each record one
// shader invocation. The kernel dispatches a compute shader over a grid of
// thread groups, each axis ceil(count / divider), where a count is a number
// or the width, height or face count of a named render target; the mesh
// renderer draws one mesh of a loaded unit resource with a material of the
// shading environment, seen through the render's camera.
//
//   // {"type": "compute_kernel", "shader": "cull_lights", "thread_count_x": "hdr",
//   //  "thread_count_y": "hdr", "thread_count_z": 1, "thread_count_divider": [16, 16, 1]}

#include "foundation/config/config_view.h"
#include "render/draw_batch.h"
#include "render/resource_generator.h"
#include "render/shader_context.h"

namespace torven::resource_generator {

class ComputeKernel final : public ModifierBase {
public:
    explicit ComputeKernel(ResourceGeneratorTable& table)
        : ModifierBase(modifier_compute_kernel), inputs(table), shader_context(table) {}

    Array<u32> inputs;
    u32 material = 0;
    ConfigView thread_counts[3];  // an int, or a string naming a render target
    u32 dividers[3] = {1, 1, 1};
    ShaderContext shader_context;
    DrawBatch batch{};
};

class MeshRenderer final : public ModifierBase {
public:
    MeshRenderer() : ModifierBase(modifier_mesh_renderer) {}

    u32 outputs[max_outputs] = {};
    u32 depth_stencil_target = 0;
    u64 unit_resource = 0;  // the full Id64 of the name
    u32 material = 0;
    DrawResourceEntry streams[3]{};
    DrawBatch batch{};
};

// The thread-group count along axis (0 x, 1 y, 2 z) as the kernel would
// dispatch it now; 0 when the named target is not in the record's set.
u32 compute_thread_groups(const ComputeKernel& kernel, u32 axis, const ExecutionRecord& record);

}  // namespace torven::resource_generator
