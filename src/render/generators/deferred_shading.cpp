// Reading and recording deferred shading: per visible light a proxy mesh
// drawn with the light's shader, after the light's shadow map when it casts
// shadows.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/generators/lighting_modifiers.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_scene_graph.h"
#include "render/render_shading_environment.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "render/shadow_cascades.h"
#include "render/shadow_casters.h"
#include "world/unit_resource.h"

namespace torven::resource_generator {

namespace {

// These values index both light_variable_names and a holder's offsets, so the order here must
// match the name table. A new entry needs a name at the same position and a larger
// deferred_light_variable_count.
enum LightVariable : u32 {
    light_position,
    light_color,
    light_falloff,
    light_proxy_scale,
    light_spot_falloff,
    world_to_shadow_map,
    light_vector_to_shadow_map,
};
const char* const light_variable_names[deferred_light_variable_count] = {
    "light_position",     "light_color",         "light_falloff",
    "light_proxy_scale",  "light_spot_falloff",  "world_to_shadow_map",
    "light_vector_to_shadow_map"};

// Shared by the spot camera, the cube face cameras and the depth constants given to the omni
// shader. They must agree, or the depth computed for a lit point would not match the depth stored
// in the map.
constexpr f32 shadow_near = 0.1f;
// A cube face's axes: view direction, up, right.
struct CubeFace {
    Vector3 view, up, right;
};
// The order +x, -x, +y, -y, +z, -z is that of the faces of a D3D11 cube texture. The position in
// this table is also used as the face index of the depth target and as rt_index, so entries cannot
// be reordered.
constexpr CubeFace cube_faces[6] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
    {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},  {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
};

// Falls back to identity when the light has no graph or its node is out of range. The result is a
// reference, into the graph's matrices where there is one, so it must not be held across a change
// to that array.
const Matrix4x4& light_world(const RenderLight& light) {
    static const Matrix4x4 identity = matrix4x4_identity();
    return light.graph && light.node < light.graph->matrices.size() ? light.graph->matrices[light.node] : identity;
}

// The holder's entry at the context's index, or {} when it has none.
ShaderBinding holder_binding(const DeferredShading::ShaderHolder& holder, const RenderContext& context) {
    if (!holder.context.valid)
        return {};
    const ShaderBinding binding = holder.context.binding(context.shader_context_index);
    // A binding that lacks either its shader or its variables is returned empty, so callers need
    // to test only the shader before using both.
    return binding.shader && binding.variables ? binding : ShaderBinding{};
}

// Relies on locate_light_variables having run for this same binding. An offset of -1 means the
// shader does not declare the variable, and the write is skipped; an offset of 0 or more implies
// that the shader pointer is set.
void write_light_variable(const DeferredShading::ShaderHolder& holder, const ShaderBinding& binding, u32 which,
                          const void* value, u32 bytes) {
    const i32 offset = holder.offsets[which];
    auto* block = const_cast<VariableBlock*>(binding.variables);
    if (offset < 0 || !block || !block->data)
        return;
    const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
    const MaterialVariable* variable = shader.object_bindings.find_material_variable(name_id(light_variable_names[which]));
    // The copy is cut to the size the shader declares, so a smaller declaration does not overwrite
    // its neighbours in the block. Three floats are 12 bytes; if the shader has room for 8, the
    // first two are written.
    const u64 room = variable ? shader_variable_size(ShaderVariableRecord{variable->type, variable->count, 0, 0}) : 0;
    std::memcpy(block->data + offset, value, bytes < room ? bytes : static_cast<u32>(room));
}

// Runs for each holder on every execution, since the binding depends on the context's shader index
// and may belong to another shader than last time. Resetting to -1 first keeps an old offset from
// surviving.
void locate_light_variables(DeferredShading::ShaderHolder& holder, const ShaderBinding& binding) {
    for (u32 i = 0; i < deferred_light_variable_count; ++i) {
        holder.offsets[i] = -1;
        if (!binding.shader)
            continue;
        const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
        if (const MaterialVariable* v = shader.object_bindings.find_material_variable(name_id(light_variable_names[i])))
            holder.offsets[i] = static_cast<i32>(v->offset);
    }
}

u64 key_of(u32 low, u32 high) { return static_cast<u64>(high) << 32 | low; }

Viewport full_viewport() { return Viewport{0, 0, 1, 1, 0, 1}; }

// A render context of the shadow's own at pass index 1, so that the casters
// draw with the second pass of their shaders.
RenderContext& shadow_context(ExecutionRecord& record) {
    // Both callers append this context to record.contexts once they have finished recording into
    // it.
    RenderContext& context = *record.device->acquire_render_context();
    context.set_layer(record.layers, record.resources);
    context.shader_context_index = 1;
    return context;
}

ShadowCasterScene caster_scene(const ExecutionRecord& record) {
    return ShadowCasterScene{record.world, record.device, record.jobs, record.resources,
                             record.shading_environment ? &record.shading_environment->variables : nullptr};
}

void set_translation(Matrix4x4& pose, const Vector3& position) {
    // Matrices here use row vectors, so the translation is in the fourth row. The code that reads
    // a light's position takes it from the same row.
    pose.m[3][0] = position.x;
    pose.m[3][1] = position.y;
    pose.m[3][2] = position.z;
}

// Renders a spot light's shadow map under the sub-key; its world-to-shadow-
// map matrix.
Matrix4x4 render_spot_shadow(DeferredShading& shading, const RenderLight& light, u32 low, u32 high,
                             ExecutionRecord& record) {
    RenderContext& context = shadow_context(record);
    // The target, viewport and clear are recorded under the same key that the casters get below,
    // and ahead of them, so the map is bound and emptied before anything is drawn into it.
    context.begin_sort_group(key_of(low, high));
    const Viewport viewport = full_viewport();
    context.set_viewports(1, &viewport);
    record_set_render_target(context, 0, nullptr);
    record_set_depth_stencil_target(context, find_resource(record, name_id("shadow_map")));
    record_clear_targets(context, 2);
    context.end_sort_group();

    // The camera stands at the light and sees its cone: the field of view is the full outer angle
    // and the far plane is the distance where the light ends, so the map spends no depth range
    // beyond its reach.
    CameraState state;
    state.near_range = shadow_near;
    state.far_range = light.state.falloff_end;
    state.vertical_fov = light.state.spot_angle_end;
    state.projection_type = camera_projection_perspective;
    RenderCamera camera(state, light_world(light));
    camera.update(1, 1, 1);
    const f32 whole[4] = {0, 0, 1, 1};
    // The factors apply from left to right: world to view, view to projection, then projection to
    // map coordinates. The rectangle {0, 0, 1, 1} stands for the whole map, since a spot light
    // does not share it with other slices.
    const Matrix4x4 result =
        matrix_product(matrix_product(camera.view, camera.projection), slice_viewport_transform(whole));

    // face_variables is shared with the cube shadows, which leave rt_index at 5 after their last
    // face, so it has to be set back to 0 here.
    shading.face_variables.set_scalar(name_id("rt_index"), 0.0f);
    if (record.world)
        render_shadow_casters(context, low, high, *record.camera, camera, caster_scene(record),
                              &shading.face_variables);
    record.contexts->push_back(&context);
    return result;
}

// Renders an omni light's six cube faces, face j under sub-key first + j.
void render_cube_shadow(DeferredShading& shading, const RenderLight& light, u32 low, u32 high, u32 first,
                        ExecutionRecord& record) {
    RenderContext& context = shadow_context(record);
    CameraState state;
    state.near_range = shadow_near;
    state.far_range = light.state.falloff_end;
    // A quarter turn in radians. With the aspect of 1 passed to update, six such views meet at
    // their edges and cover every direction around the light.
    state.vertical_fov = 1.5707964f;
    state.projection_type = camera_projection_perspective;
    const Matrix4x4& world = light_world(light);
    // Only the light's position is used. Its rotation is ignored, and the faces stay aligned with
    // the world axes.
    const Vector3 position{world.m[3][0], world.m[3][1], world.m[3][2]};
    RenderResource* cube = find_resource(record, name_id("shadow_map_cube"));
    const ShadowCasterScene scene = caster_scene(record);
    for (u32 j = 0; j < 6; ++j) {
        // With first at 3, faces 0 to 5 take sub-keys 3 to 8. The bits are merged with an or, so
        // high must come in with its sub-key bits clear.
        const u32 face_high = high | (first + j) << lighting_substep_shift;
        context.begin_sort_group(key_of(low, face_high));
        record_set_render_target(context, 0, nullptr);
        const Viewport viewport = full_viewport();
        context.set_viewports(1, &viewport);
        // The kind is checked before the downcast. A missing resource, or one that is not a render
        // target, gives a null target.
        RenderTarget* target = cube && cube->type >= render_resource_kind_render_target &&
                                       cube->type <= render_resource_kind_back_buffer
                                   ? static_cast<RenderTarget*>(static_cast<Texture*>(cube))
                                   : nullptr;
        // The message is appended directly because it has to carry the face index j as well as the
        // target.
        append_message(context.stream, render_message_set_depth_stencil_target, SetDepthStencilTargetMessage{target, j});
        record_clear_targets(context, 2);
        context.end_sort_group();

        const CubeFace& face = cube_faces[j];
        Matrix4x4 pose = matrix4x4_identity();
        // The camera looks along its local y axis, so the view direction goes in the second row,
        // between right and up. For face 0 that row is (1, 0, 0). The order of these rows decides
        // which way each face looks.
        const Vector3 rows[3] = {face.right, face.view, face.up};
        for (int r = 0; r < 3; ++r) {
            pose.m[r][0] = rows[r].x;
            pose.m[r][1] = rows[r].y;
            pose.m[r][2] = rows[r].z;
        }
        set_translation(pose, position);
        RenderCamera camera(state, pose);
        camera.update(1, 1, 1);
        // One variable block serves all six faces, so the index is set just before the casters of
        // its face are recorded.
        shading.face_variables.set_scalar(name_id("rt_index"), static_cast<f32>(j));
        if (record.world)
            render_shadow_casters(context, low, face_high, *record.camera, camera, scene, &shading.face_variables);
    }
    record.contexts->push_back(&context);
}

void record_output_binding(RenderContext& context, const DeferredShading& shading, ExecutionRecord& record) {
    record_set_render_target(context, 0, find_resource(record, shading.output));
    record_set_depth_stencil_target(context, find_resource(record, shading.depth_stencil_target));
}

}  // namespace

// The second value is the reciprocal of the fade distance, so that a multiplication can replace a
// division. With start 5 and end 10 it is 0.2, and (distance - 5) * 0.2 runs from 0 to 1 across
// the fade.
void light_falloff_values(const LightState& light, f32 (&falloff)[3]) {
    falloff[0] = light.falloff_start;
    falloff[1] = 1.0f / (light.falloff_end - light.falloff_start);
    falloff[2] = light.falloff_exponent;
}

void light_spot_falloff_values(const LightState& light, f32 (&spot)[2]) {
    // The spot angles are full cone angles in radians. They are halved because the cosine is
    // measured from the cone's axis to its edge.
    const f32 cos_start = std::cos(light.spot_angle_start * 0.5f);
    const f32 cos_end = std::cos(light.spot_angle_end * 0.5f);
    spot[0] = 1.0f - cos_start;
    spot[1] = 1.0f - 1.0f / (cos_end - cos_start);
}

DeferredShading::DeferredShading(ResourceGeneratorTable& table)
    : ModifierBase(modifier_deferred_shading), owner(&table), light_types(table), face_variables(table) {}

DeferredShading::~DeferredShading() {
    // The light types were made by the table, so they go back to it before the array that holds
    // their pointers is freed. This is why the modifier keeps the table as owner.
    for (LightType* type : light_types)
        owner->delete_object(type);
    light_types.free();
}

ModifierBase* read_deferred_shading(ConfigReader& description, const BuildParameters& parameters) {
    const char* output = description.required_text("output");
    const char* proxy = description.required_text("proxy_geometry");
    const ConfigValue types = description.value("light_types");
    const char* depth = description.text("depth_stencil_target", "");
    if (!output || !proxy || types.type() != ConfigValue::array) {
        refuse("deferred shading needs \"output\" and \"proxy_geometry\" strings and a \"light_types\" array");
        return nullptr;
    }
    const Id64 proxy_id{String(proxy)};
    const auto* unit = parameters.resource_manager ? static_cast<const UnitResource*>(parameters.resource_manager->get(
                                                         resource_type_id("unit"), proxy_id))
                                                   : nullptr;
    if (!unit) {
        refuse("deferred shading's proxy geometry \"%s\" is not loaded", proxy);
        return nullptr;
    }

    auto* shading = parameters.table->make_new<DeferredShading>(*parameters.table);
    shading->output = name_id(output);
    shading->depth_stencil_target = *depth ? name_id(depth) : 0;
    // The results of these two checks are not used: an unknown target name does not stop the
    // modifier from being built, unlike in the compute kernel.
    resource_names_known(parameters, output, "deferred shading's \"output\"");
    resource_names_known(parameters, depth, "deferred shading's \"depth_stencil_target\"");
    shading->proxy_geometry = static_cast<u64>(proxy_id.high) << 32 | proxy_id.low;
    // rt_index has to be declared and its storage allocated here, because the shadow passes only
    // assign its value during execution.
    shading->face_variables.add(ShaderVariableRecord{0, 0, name_id("rt_index"), 0});
    shading->face_variables.allocate();

    // One record per light type number, whatever order or subset the
    // description lists them in.
    if (types.size() == 0) {
        char modifier[192];
        std::snprintf(modifier, sizeof modifier, "resource generator \"%s\": the \"deferred_shading\" modifier",
                      parameters.generator_label ? parameters.generator_label : "");
        log_message("ResourceGenerator", "%s lists no light types: it lights nothing", modifier);
    }
    char subject[192];
    modifier_record_subject(subject, parameters, "a light type", "deferred_shading");
    for (u32 i = 0; i < types.size(); ++i) {
        ConfigReader entry(types.at(i), "ResourceGenerator", subject);
        const char* type_name = entry.text("type", "omni");
        const char* mesh_name = entry.text("proxy_mesh", "");
        const char* shader = entry.text("shader", "");
        entry.report_unknown_keys();
        // Anything but "spot" is treated as omni, including a misspelt name, which is reported
        // below and then lit as omni.
        const u32 number = std::strcmp(type_name, "spot") == 0 ? light_type_spot : light_type_omni;
        if (number == light_type_omni && std::strcmp(type_name, "omni") != 0)
            entry.report("type",
                         "%s: \"%s\" names \"%s\", which is neither \"omni\" nor \"spot\": it is lit as \"omni\"",
                         type_name);
        // The array is indexed by type number, so it is grown until that index exists. For number
        // 1 and an empty array, two records are made and the second is filled in. A type listed
        // twice reuses its record, and the later entry's mesh settings win.
        while (shading->light_types.size() <= number)
            shading->light_types.push_back(parameters.table->make_new<DeferredShading::LightType>(*parameters.table));
        DeferredShading::LightType& type = *shading->light_types[number];

        const u32 mesh_id = name_id(mesh_name);
        const UnitMesh* mesh = nullptr;
        for (const UnitMesh* candidate : unit->meshes)
            if (candidate && candidate->name_id == mesh_id) {
                mesh = candidate;
                break;
            }
        // Execution skips lights whose type has no mesh, so the batch is filled in only when there
        // is geometry to draw.
        type.has_mesh = mesh && mesh->geometry;
        if (type.has_mesh) {
            const MeshGeometry& geometry = mesh->geometry->resources;
            type.resources[0] = {render_resource_kind_vertex_buffer, geometry.vertex_buffer.handle};
            type.resources[1] = {render_resource_kind_index_buffer, geometry.index_buffer.handle};
            type.resources[2] = {render_resource_kind_vertex_declaration, geometry.vertex_declaration.handle};
            DrawBatch& batch = type.batch;
            batch.resource_count = 3;
            // Points into the light type itself. That stays valid as light_types grows, because
            // the array holds pointers and the records do not move.
            batch.resources = type.resources;
            batch.primitive_type = primitive_triangle_list;
            batch.primitive_count = geometry.index_buffer.count / 3;
            batch.vertex_count = geometry.vertex_buffer.count;
            batch.instance_count = 1;
            batch.copy_constants = true;
        } else {
            entry.report("proxy_mesh",
                         "%s: \"%s\" names \"%s\", which the proxy geometry \"%s\" has no mesh of: these lights are "
                         "not drawn",
                         mesh_name, proxy);
        }
        char shadowed[256];
        // snprintf returns the length it needed, so a result of 256 or more means the name was
        // cut. The suffix takes 15 characters, which leaves 240 for the shader. A cut name is
        // emptied rather than looked up, since it could match a different template.
        if (std::snprintf(shadowed, sizeof shadowed, "%s:SHADOW_MAPPING", shader) >= static_cast<int>(sizeof shadowed))
            shadowed[0] = 0;
        if (parameters.shaders) {
            // Holder 0 keeps the plain shader and holder 1 the variant with shadow mapping.
            // Execution picks between them by the light's shadow flag.
            parameters.shaders->find_template(name_id(shader), type.holders[0].context, shader);
            parameters.shaders->find_template(name_id(shadowed), type.holders[1].context, shadowed);
        }
    }
    return shading;
}

void execute_deferred_shading(ModifierBase& modifier, RenderContext& context, u32 low, u32 high,
                              ExecutionRecord& record) {
    auto& shading = static_cast<DeferredShading&>(modifier);
    // With no visible lights nothing is recorded, not even the output binding.
    if (!record.world || record.world->light_results.empty())
        return;
    RenderWorld& world = *record.world;
    // Material resources and variable offsets are the same for all lights that use a holder, so
    // they are prepared once here, before the loop over the lights.
    for (DeferredShading::LightType* type : shading.light_types)
        for (DeferredShading::ShaderHolder& holder : type->holders) {
            const ShaderBinding binding = holder_binding(holder, context);
            if (binding.shader)
                static_cast<const ShaderResources*>(binding.shader)
                    ->apply_material_resources(*const_cast<VariableBlock*>(binding.variables), *record.device,
                                               *record.resources);
            locate_light_variables(holder, binding);
        }

    // Recorded under the plain key, while the lights count their sub-keys from 1, so this binding
    // sorts ahead of them and serves the unshadowed lights that come before the first shadowed
    // one.
    context.begin_sort_group(key_of(low, high));
    record_output_binding(context, shading, record);
    context.end_sort_group();

    const RenderCamera& camera = *record.camera;
    // The next free sub-key. A plain light, a shadowed spot and a shadowed omni in that order take
    // 1 for the first draw, 2 and 3 for the spot's map and draw, then 4 to 9 for the cube faces
    // and 10 for the last draw.
    u32 k = 1;
    for (const CullObject& result : world.light_results) {
        // The culling results hold indices into the world's objects. An index out of range, an
        // empty slot or an object that is not a light is passed over without using a sub-key.
        RenderObject* object =
            result.object_index < world.objects.size() ? world.objects[result.object_index] : nullptr;
        if (!object || object->type_id != render_object_type_light)
            continue;
        const RenderLight& light = *static_cast<RenderLight*>(object);
        const LightState& state = light.state;
        if (state.type >= shading.light_types.size() || !shading.light_types[state.type]->has_mesh)
            continue;
        DeferredShading::LightType& type = *shading.light_types[state.type];
        const bool shadowed = state.flags & light_flag_casts_shadows;
        // Sub-keys run out past max_lighting_substeps: the lights that no
        // longer fit are not drawn rather than drawn out of order.
        const u32 needed = !shadowed ? 1 : state.type == light_type_omni ? 7 : 2;
        // k + needed - 1 is the last sub-key this light would use: an omni with shadows at k = 10
        // would take 10 to 16. Leaving the loop also drops later lights that would need fewer
        // keys.
        if (k + needed - 1 > max_lighting_substeps)
            break;
        DeferredShading::ShaderHolder& holder = type.holders[shadowed ? 1 : 0];
        const ShaderBinding binding = holder_binding(holder, context);

        if (shadowed && state.type != light_type_omni) {
            const Matrix4x4 matrix =
                render_spot_shadow(shading, light, low, high | k++ << lighting_substep_shift, record);
            // Turns the matrix from rows to columns for the shader: element [r][c] goes to index c
            // * 4 + r, so the x translation in m[3][0] ends up at index 3.
            f32 transposed[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    transposed[c * 4 + r] = matrix.m[r][c];
            write_light_variable(holder, binding, world_to_shadow_map, transposed, sizeof transposed);
        } else if (shadowed) {
            render_cube_shadow(shading, light, low, high, k, record);
            // The faces took sub-keys k to k + 5, so the draw below gets the one after them.
            k += 6;
            const f32 f = state.falloff_end;
            // The first two values turn a distance d along a face's view axis into map depth as a
            // + b / d. With f = 10.1 they are 1.01 and -0.101, which gives 0 at d = 0.1 and 1 at d
            // = 10.1, as the face cameras' projection does.
            const f32 vector[3] = {f / (f - shadow_near), -shadow_near * f / (f - shadow_near), shadow_near};
            write_light_variable(holder, binding, light_vector_to_shadow_map, vector, sizeof vector);
        }
        // The sub-key is used up even if the shader turns out to be missing below, so the
        // numbering does not depend on which shaders are loaded.
        const u32 draw_high = high | k++ << lighting_substep_shift;
        // The shadow passes sort just before this draw and leave their own depth target and
        // viewport bound. The output, depth target and the camera's viewport therefore have to be
        // bound again under the draw's key.
        if (shadowed) {
            context.begin_sort_group(key_of(low, draw_high));
            record_output_binding(context, shading, record);
            const Viewport viewport = record.viewport->device_viewport();
            context.set_viewports(1, &viewport);
            context.end_sort_group();
        }
        if (!binding.shader)
            continue;

        const Matrix4x4& world_matrix = light_world(light);
        const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
        // This block is shared by the lights that use the holder and rewritten for each of them,
        // which is why the batch is set to copy its constants when the draw is recorded.
        auto& block = *const_cast<VariableBlock*>(binding.variables);
        shader.apply_object_variables(block, world_matrix, camera.view, camera.projection, MaterialTextures{}, nullptr);

        const f32 position[3] = {world_matrix.m[3][0], world_matrix.m[3][1], world_matrix.m[3][2]};
        write_light_variable(holder, binding, light_position, position, sizeof position);
        write_light_variable(holder, binding, light_color, state.colour, sizeof state.colour);
        f32 falloff[3];
        light_falloff_values(state, falloff);
        write_light_variable(holder, binding, light_falloff, falloff, sizeof falloff);
        f32 scale[3];
        if (state.type == light_type_omni) {
            // The same scale on each axis, based on twice the reach: a falloff end of 10 gives
            // 21.48.
            const f32 s = state.falloff_end * 1.074f * 2.0f;
            scale[0] = scale[1] = scale[2] = s;
        } else {
            // The width of the cone at its far end. An outer angle of a quarter turn and a reach
            // of 10 give 2 * 1 * 10 = 20 for x and z, with y, the light's direction, scaled to 10.
            const f32 w = 2.0f * std::tan(state.spot_angle_end * 0.5f) * state.falloff_end;
            scale[0] = scale[2] = w;
            scale[1] = state.falloff_end;
        }
        write_light_variable(holder, binding, light_proxy_scale, scale, sizeof scale);
        f32 spot[2];
        light_spot_falloff_values(state, spot);
        write_light_variable(holder, binding, light_spot_falloff, spot, sizeof spot);

        context.render(type.batch, binding, key_of(low, draw_high));
    }
}

}  // namespace torven::resource_generator
