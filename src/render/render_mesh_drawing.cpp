// A mesh's draws: per batch, its material's shader for the context's
// shader-context index, one recorded draw carrying a copy of that shader's
// variable block, and the per-object variables, material resources and bone
// matrices of skinned batches written into that copy.

#include <algorithm>
#include <cstring>

#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_shading_environment.h"
#include "render/render_world_drawing.h"
#include "render/render_world_objects.h"
#include "render/shader_resources.h"

namespace torven {

// The material's texture slots are the {type, handle} heads the per-object
// bindings read.
static_assert(sizeof(RenderMaterial::TextureSlot) == sizeof(RenderResource));

const ShaderVariableList* shading_environment_variables(RenderObject& environment) {
    if (environment.type_id != render_object_type_shading_environment)
        return nullptr;
    const ShaderVariableList& variables = static_cast<RenderShadingEnvironment&>(environment).variables;
    return variables.data ? &variables : nullptr;
}

namespace {

const Matrix4x4& node_world(const RenderSceneGraph* graph, u32 node) {
    static const Matrix4x4 identity = matrix4x4_identity();
    return graph && node < graph->matrices.size() ? graph->matrices[node] : identity;
}

// Slot k of the shader's "bones" takes the palette matrix that position k of
// a batch's bone set names, the identity for an index past the palette, for
// as many slots as the variable holds.
void copy_bones(const Array<Matrix4x4>& palette, const BoneSetDescription& set, const ShaderResources& shader,
                VariableBlock& block) {
    const ObjectVariableBindings& bindings = shader.object_bindings;
    const i32 offset = bindings.bones_offset;
    if (offset < 0 || static_cast<u32>(offset) >= shader.variable_block_size)
        return;
    const u32 room =
        std::min(bindings.bones_size, shader.variable_block_size - static_cast<u32>(offset)) / sizeof(Matrix4x4);
    const Matrix4x4 identity = matrix4x4_identity();
    u8* slots = block.data + offset;
    for (u32 k = 0; k < set.count && k < room; ++k) {
        const u32 j = set.palette_indices[k];
        std::memcpy(slots + k * sizeof(Matrix4x4), j < palette.size() ? &palette[j] : &identity, sizeof(Matrix4x4));
    }
}

}  // namespace

void RenderMeshObject::render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                              const RenderResourceSet& global_resources,
                              const ShaderVariableList* environment_variables, u32 key_low, u32 key_high,
                              const ShaderVariableList* overrides) const {
    if (!visible)
        return;
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    const f32 sort_depth = depth(camera);
    const Matrix4x4& world = node_world(graph, node);
    TempAllocator scratch;
    Array<Matrix4x4> palette(scratch);
    for (const MeshDrawRecord& record : draws) {
        if (!record.material || record.material->type_id != render_object_type_material)
            continue;
        const auto& material = *static_cast<const RenderMaterial*>(record.material);
        const ShaderBinding binding = material.context.binding(context.shader_context_index);
        if (!material.context.valid || !binding.shader || !binding.variables)
            continue;
        DrawBatch batch = record.batch;
        batch.depth = sort_depth;
        // The draw's copy starts as the material's values; this draw's own
        // values go into it alone.
        VariableBlock block = *binding.variables;
        block.data = context.render(batch, binding, key);
        if (!block.data)
            continue;
        const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
        const MaterialTextures textures{reinterpret_cast<const RenderResource*>(material.textures.data()),
                                        material.textures.size()};
        shader.apply_object_variables(block, world, camera.view, camera.projection, textures, environment_variables);
        if (overrides)
            shader.apply_object_variables(block, world, camera.view, camera.projection, textures, overrides);
        shader.apply_material_resources(block, device, global_resources);
        if (description.palette_size > 0 && record.bone_set < bone_sets.size()) {
            if (palette.empty())
                compute_bone_palette(palette);
            copy_bones(palette, bone_sets[record.bone_set], shader, block);
        }
    }
}

}  // namespace torven
