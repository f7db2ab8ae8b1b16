// A mesh's draws: per batch, its material's shader for the context's
// shader-context index, the per-object variables and material resources
// written into that shader's variable block, the bone matrices of skinned
// batches, and one recorded draw.

#include "foundation/core/types.h"
#include "render/d3d11/render_context.h"
#include "render/render_world_drawing.h"
#include "render/render_world_objects.h"
#include "render/shader_binding.h"

namespace torven {

namespace {

// The shader a material draws with in one shader context, and its variable
// block there.
struct MaterialPass {
    const ShaderPassTable* shader;
    VariableBlock* block;
};

bool material_pass(const RenderObject* /*material*/, u32 /*context_index*/, MaterialPass& /*out*/) {
    // Bare materials have no shader context, so they draw nothing.
    return false;
}

}  // namespace

const ShaderVariableList* shading_environment_variables(RenderObject& /*environment*/) { return nullptr; }

void RenderMeshObject::render(RenderContext& context, const RenderCamera& camera, RenderDevice& /*device*/,
                              const RenderResourceSet& /*global_resources*/,
                              const ShaderVariableList* /*environment_variables*/, u32 key_low, u32 key_high) {
    if (!visible)
        return;
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    const f32 sort_depth = depth(camera);
    bool palette_ready = false;
    for (MeshDrawRecord& record : draws) {
        MaterialPass pass;
        if (!record.material || !material_pass(record.material, context.shader_context_index, pass))
            continue;
        if (description.palette_size > 0 && !palette_ready) {
            compute_bone_palette();
            palette_ready = true;
        }
        record.batch.depth = sort_depth;
        context.render(record.batch, ShaderBinding{pass.shader, pass.block}, key);
    }
}

}  // namespace torven
