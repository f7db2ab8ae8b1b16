#pragma once
// What the drawing modifiers share: the shader a modifier draws with in a
// render context (its material's, found in the shading environment, or its
// own shader context), the per-object variables and material resources
// written into it, and the input textures bound by number.
//
//   ModifierShading shading;
//   if (find_modifier_shading(material, own_context, context, record, shading))
//       apply_modifier_variables(shading, identity, identity, identity, record);

#include "foundation/math/math_types.h"
#include "render/engine_shader_variables.h"
#include "render/resource_generator.h"
#include "render/shader_binding.h"

namespace torven {
class ShaderContext;
class ShaderResources;
}  // namespace torven

namespace torven::resource_generator {

struct ModifierShading {
    ShaderBinding binding{};
    const ShaderResources* shader = nullptr;
    VariableBlock* block = nullptr;
    MaterialTextures textures{};
};

// The entry for the context's shader-context index of the named material's
// shader context (material != 0) or of own; false when there is none (the
// material is not in the environment, or no template serves the index).
bool find_modifier_shading(u32 material, const ShaderContext* own, const RenderContext& context,
                           const ExecutionRecord& record, ModifierShading& out);

// The object variables with the given matrices, the material's textures and
// the environment's variables, then the material resources of the global set.
void apply_modifier_variables(const ModifierShading& shading, const Matrix4x4& world, const Matrix4x4& view,
                              const Matrix4x4& projection, const ExecutionRecord& record);

// For input i: "input_texture<i>" gets the target's handle and
// "input_texture<i>_size" (width, height); with inverse_sizes also
// "inv_input_texture<i>_size" (1 / width, 1 / height). Inputs that are not in
// the set and variables the shader lacks are skipped.
void set_input_textures(const ModifierShading& shading, const Array<u32>& inputs, const ExecutionRecord& record,
                        bool inverse_sizes);

// Splits a blank-separated name list into name ids (empty names skipped).
void read_name_list(const char* text, Array<u32>& out);

// Width, height and faces of a render target or texture; false for other
// kinds.
bool resource_size(const RenderResource& resource, u32& width, u32& height, u32& faces);

// Messages inside an open sort group: "set render target" {slot, target,
// view 0} and "set depth-stencil target" {target, view 0}, unbinding for a
// null resource or one that is not a render target; "clear targets" {flags}.
void record_set_render_target(RenderContext& context, u32 slot, RenderResource* target);
void record_set_depth_stencil_target(RenderContext& context, RenderResource* target);
void record_clear_targets(RenderContext& context, u32 flags);

}  // namespace torven::resource_generator
