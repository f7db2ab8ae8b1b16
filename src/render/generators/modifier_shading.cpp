// Shader lookup and variable binding shared by the drawing modifiers.

#include "render/generators/modifier_shading.h"

#include <cstdio>
#include <cstring>

#include "render/d3d11/render_context.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "render/render_world_drawing.h"
#include "render/render_world_objects.h"
#include "render/shader_context.h"
#include "render/shader_resources.h"
#include "render/texture_image.h"

namespace torven::resource_generator {

namespace {

// Supplies drawing modifiers with a shader and its variable block, fills that block, and appends
// target messages to a context's stream. A modifier first looks up its shading; success gives the
// block into which object variables, material resources and then input textures are written.
// Variables that a shader lacks are passed over silently, so one modifier can serve shaders with
// different needs. Targets are narrowed from general resources by their type, and anything else
// becomes a null target in the message.
void write_floats(const VariableBlock& block, const char* name, const f32* values, u32 count) {
    const VariableLocation location = block.find_variable(name_id(name));
    if (!location.buffer || location.offset == no_variable_offset)
        return;
    std::memcpy(location.buffer + location.offset, values, count * sizeof(f32));
}

}  // namespace

// A named material that is missing, or is an object of another type, fails the lookup instead of
// falling back to the modifier's own context. After a failure the result may be partly filled, so
// callers must go by the return value.
bool find_modifier_shading(u32 material, const ShaderContext* own, const RenderContext& context,
                           const ExecutionRecord& record, ModifierShading& out) {
    out = ModifierShading{};
    const ShaderContext* shader_context = own;
    if (material != 0) {
        RenderObject* object =
            record.shading_environment ? record.shading_environment->find_material(material) : nullptr;
        if (!object || object->type_id != render_object_type_material)
            return false;
        auto& found = *static_cast<RenderMaterial*>(object);
        shader_context = &found.context;
        // Views the material's texture array in place without copying it, so the result is good
        // only while the material and that array stay as they are.
        out.textures = MaterialTextures{reinterpret_cast<const RenderResource*>(found.textures.data()),
                                        found.textures.size()};
    }
    if (!shader_context || !shader_context->valid)
        return false;
    out.binding = shader_context->binding(context.shader_context_index);
    if (!out.binding.shader || !out.binding.variables)
        return false;
    out.shader = static_cast<const ShaderResources*>(out.binding.shader);
    // The binding exposes the block as const, but modifiers write their variables straight into
    // it, so the writes land in the context's own block and remain there for its next user.
    out.block = const_cast<VariableBlock*>(out.binding.variables);
    return true;
}

void apply_modifier_variables(const ModifierShading& shading, const Matrix4x4& world, const Matrix4x4& view,
                              const Matrix4x4& projection, const ExecutionRecord& record) {
    const ShaderVariableList* environment =
        record.shading_environment ? shading_environment_variables(*record.shading_environment) : nullptr;
    // The environment's variables may be null here, when the record has no shading environment.
    shading.shader->apply_object_variables(*shading.block, world, view, projection, shading.textures, environment);
    if (record.device && record.resources)
        shading.shader->apply_material_resources(*shading.block, *record.device, *record.resources);
}

// The outputs are written only on success. The first test relies on the target kinds being
// numbered without gaps from render target to back buffer.
bool resource_size(const RenderResource& resource, u32& width, u32& height, u32& faces) {
    if (resource.type >= render_resource_kind_render_target && resource.type <= render_resource_kind_back_buffer) {
        const auto& target = static_cast<const RenderTarget&>(resource);
        width = target.width;
        height = target.height;
        faces = target.faces;
        return true;
    }
    if (resource.type == render_resource_kind_texture) {
        // Checked at run time because a texture resource need not be an image with known
        // dimensions; such a texture reports no size.
        const auto* image = dynamic_cast<const TextureImage*>(static_cast<const Texture*>(&resource));
        if (!image)
            return false;
        width = image->width;
        height = image->height;
        faces = image->faces;
        return true;
    }
    return false;
}

void set_input_textures(const ModifierShading& shading, const Array<u32>& inputs, const ExecutionRecord& record,
                        bool inverse_sizes) {
    // Numbers follow the position in the list, so a missing input leaves a gap: if input 0 is not
    // found, input 1 is still bound as "input_texture1".
    for (u32 i = 0; i < inputs.size(); ++i) {
        RenderResource* input = find_resource(record, inputs[i]);
        if (!input)
            continue;
        char name[48];
        std::snprintf(name, sizeof name, "input_texture%u", i);
        if (u8* slot = shading.block->find_resource(name))
            std::memcpy(slot, &input->handle, sizeof input->handle);
        u32 width = 0, height = 0, faces = 0;
        // An input of unknown size keeps the texture bound above and merely leaves its size
        // variables untouched.
        if (!resource_size(*input, width, height, faces))
            continue;
        const f32 size[2] = {static_cast<f32>(width), static_cast<f32>(height)};
        if (inverse_sizes) {
            // A zero dimension gives 0 instead of a division by zero; 1280 x 720 gives 0.00078125
            // and about 0.00139.
            const f32 inverse[2] = {width ? 1.0f / size[0] : 0.0f, height ? 1.0f / size[1] : 0.0f};
            std::snprintf(name, sizeof name, "inv_input_texture%u_size", i);
            write_floats(*shading.block, name, inverse, 2);
        }
        std::snprintf(name, sizeof name, "input_texture%u_size", i);
        write_floats(*shading.block, name, size, 2);
    }
}

namespace {
// The downcast is valid only for the kinds tested first, and it goes through Texture, the base a
// render target shares with other textures.
RenderTarget* as_target(RenderResource* resource) {
    return resource && resource->type >= render_resource_kind_render_target &&
                   resource->type <= render_resource_kind_back_buffer
               ? static_cast<RenderTarget*>(static_cast<Texture*>(resource))
               : nullptr;
}
}  // namespace

void record_set_render_target(RenderContext& context, u32 slot, RenderResource* target) {
    append_message(context.stream, render_message_set_render_target, SetRenderTargetMessage{slot, as_target(target), 0});
}

void record_set_depth_stencil_target(RenderContext& context, RenderResource* target) {
    append_message(context.stream, render_message_set_depth_stencil_target,
                   SetDepthStencilTargetMessage{as_target(target), 0});
}

void record_clear_targets(RenderContext& context, u32 flags) {
    append_message(context.stream, render_message_clear, ClearMessage{flags});
}

// Appends to the array without emptying it, and accepts null as an empty list. Only the space
// character separates names, so a tab would become part of one.
void read_name_list(const char* text, Array<u32>& out) {
    const char* p = text ? text : "";
    while (*p) {
        const char* end = std::strchr(p, ' ');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Two blanks in a row leave a piece of length 0, which is skipped and takes no input
        // number.
        if (length > 0) {
            char name[256];
            // Names are cut to 255 characters to leave room for the terminator, so longer ones
            // sharing those first 255 get the same id.
            const size_t kept = length < sizeof name ? length : sizeof name - 1;
            std::memcpy(name, p, kept);
            name[kept] = 0;
            out.push_back(name_id(name));
        }
        if (!end)
            break;
        p = end + 1;
    }
}

}  // namespace torven::resource_generator
