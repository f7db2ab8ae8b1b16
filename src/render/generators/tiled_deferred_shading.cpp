// Reading and recording tiled deferred shading: the visible lights handed to
// a compute shader that culls them per 16 x 16 pixel tile and shades.

#include <cmath>
#include <cstring>

#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/generators/lighting_modifiers.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"

namespace torven::resource_generator {

namespace {

const char* string_or(const ConfigView& value, const char* fallback) {
    return value.type() == ConfigView::type_string ? value.to_string() : fallback;
}

// Bytes of one light's slot in the "Lights" arrays.
constexpr u32 light_slot_bytes = 16;

struct LightArray {
    u8* data = nullptr;
    u32 capacity = 0;  // slots
};

LightArray find_array(const ShaderResources& shader, VariableBlock& block, const char* name) {
    const MaterialVariable* variable = shader.object_bindings.find_material_variable(name_id(name));
    if (!variable || !block.data)
        return {};
    const u64 bytes = shader_variable_size(ShaderVariableRecord{variable->type, variable->count, 0, 0});
    return {block.data + variable->offset, static_cast<u32>(bytes / light_slot_bytes)};
}

void write_slot(const LightArray& array, u32 index, const f32 (&value)[3]) {
    if (array.data && index < array.capacity)
        std::memcpy(array.data + index * light_slot_bytes, value, sizeof value);
}

void tiled_thread_groups(u32 width, u32 height, u32 (&groups)[3]) {
    groups[0] = (width + tile_size - 1) / tile_size;
    groups[1] = (height + tile_size - 1) / tile_size;
    groups[2] = 1;
}

}  // namespace

ModifierBase* read_tiled_deferred_shading(const ConfigView& description, const BuildParameters& parameters) {
    const char* shader = string_or(description.get("shader"), nullptr);
    const char* output = string_or(description.get("output"), nullptr);
    if (!shader || !output) {
        refuse("tiled deferred shading needs \"shader\" and \"output\" strings");
        return nullptr;
    }
    auto* shading = parameters.table->make_new<CSTiledDeferredShading>(*parameters.table);
    if (parameters.shaders)
        parameters.shaders->find_template(name_id(shader), shading->context, shader);
    resource_names_known(parameters, output, "tiled deferred shading's \"output\"");
    shading->output = name_id(output);
    shading->batch.instance_count = 1;
    shading->batch.copy_constants = false;
    return shading;
}

void execute_tiled_deferred_shading(ModifierBase& modifier, RenderContext& context, u32 low, u32 high,
                                    ExecutionRecord& record) {
    auto& shading = static_cast<CSTiledDeferredShading&>(modifier);
    const ShaderBinding binding = shading.context.valid ? shading.context.binding(context.shader_context_index)
                                                        : ShaderBinding{};
    if (!binding.shader || !binding.variables)
        return;
    const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
    auto& block = *const_cast<VariableBlock*>(binding.variables);
    shader.apply_material_resources(block, *record.device, *record.resources);

    RenderResource* output = find_resource(record, shading.output);
    u32 width = 0, height = 0, faces = 0;
    if (!output || !resource_size(*output, width, height, faces))
        return;
    tiled_thread_groups(width, height, shading.batch.thread_groups);

    const LightArray positions = find_array(shader, block, "light_positions");
    const LightArray spheres = find_array(shader, block, "light_screen_spheres");
    const LightArray colors = find_array(shader, block, "light_colors");
    // The shader culls n_lights entries of every array: never more than the
    // smallest of them holds.
    u32 capacity = ~0u;
    for (const LightArray* array : {&positions, &spheres, &colors})
        if (array->data && array->capacity < capacity)
            capacity = array->capacity;

    const RenderCamera& camera = *record.camera;
    const Matrix4x4& v = camera.view;
    const Matrix4x4& p = camera.projection;
    const f32 radius_scale = tiled_light_radius * std::sqrt(p.m[0][0] * p.m[0][0] + p.m[2][1] * p.m[2][1]);
    u32 n = 0;
    if (record.world) {
        RenderWorld& world = *record.world;
        for (const CullObject& result : world.light_results) {
            if (n == capacity)
                break;
            RenderObject* object =
                result.object_index < world.objects.size() ? world.objects[result.object_index] : nullptr;
            if (!object || object->type_id != render_object_type_light)
                continue;
            const auto& light = *static_cast<RenderLight*>(object);
            const Matrix4x4* pose = light.graph && light.node < light.graph->matrices.size()
                                        ? &light.graph->matrices[light.node]
                                        : nullptr;
            const f32 position[3] = {pose ? pose->m[3][0] : 0, pose ? pose->m[3][1] : 0, pose ? pose->m[3][2] : 0};
            f32 in_view[3];
            for (int c = 0; c < 3; ++c)
                in_view[c] = position[0] * v.m[0][c] + position[1] * v.m[1][c] + position[2] * v.m[2][c] + v.m[3][c];
            const f32 d = std::fabs(in_view[1] + 0.0000001f);
            const f32 sphere[3] = {in_view[0] * p.m[0][0] / d, in_view[2] * p.m[2][1] / d, radius_scale / d};
            write_slot(positions, n, position);
            write_slot(spheres, n, sphere);
            write_slot(colors, n, light.state.colour);
            ++n;
        }
    }
    const MaterialVariable* count = shader.object_bindings.find_material_variable(name_id("n_lights"));
    if (count && block.data) {
        const f32 value = static_cast<f32>(n);
        std::memcpy(block.data + count->offset, &value, sizeof value);
    }
    context.render(shading.batch, binding, static_cast<u64>(high) << 32 | low);
}

}  // namespace torven::resource_generator
