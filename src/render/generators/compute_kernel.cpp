// Reading and recording compute kernels and mesh renderers.

#include "render/generators/compute_kernel.h"

#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "render/d3d11/render_context.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "world/unit_resource.h"

namespace torven::resource_generator {

namespace {

// A divider of 0 or below would divide by zero: it is refused.
bool read_divider(const ConfigValue& value, u32& out) {
    i32 whole = 0;
    if (!value_has_kind(value, ValueKind::positive_whole) || !whole_number(value, whole))
        return false;
    out = static_cast<u32>(whole);
    return true;
}

}  // namespace

// Every key is read and the counts and dividers are checked before the kernel is allocated, so
// those refusals have nothing to clean up. The shader and the input names are checked after it
// exists, and a failure there must delete it again.
ModifierBase* read_compute_kernel(ConfigReader& description, const BuildParameters& parameters) {
    static const char* const count_keys[3] = {"thread_count_x", "thread_count_y", "thread_count_z"};
    ConfigView counts[3];
    for (u32 axis = 0; axis < 3; ++axis)
        counts[axis] = description.value(count_keys[axis]).view();
    const ConfigValue divider = description.value("thread_count_divider");
    const char* material = description.text("material", "");
    const char* shader = description.text("shader", "");
    const char* input = description.text("input", nullptr);
    for (u32 axis = 0; axis < 3; ++axis) {
        const u32 type = counts[axis].type();
        if (type != ConfigView::type_int && type != ConfigView::type_string) {
            refuse("a compute kernel's \"%s\" is neither a number nor a render target name", count_keys[axis]);
            return nullptr;
        }
        if (type == ConfigView::type_int && counts[axis].to_int() < 0) {
            refuse("a compute kernel's \"%s\" is negative", count_keys[axis]);
            return nullptr;
        }
        // A count given as text stays a target name here. compute_thread_groups looks up the size
        // on each execution, so the dispatch follows the target's current size rather than its
        // size at load.
        if (type == ConfigView::type_string && !resource_names_known(parameters, counts[axis].to_string(),
                                                                      count_keys[axis]))
            return nullptr;
    }
    // With no divider given these stay at 1, which leaves the counts unscaled. A single number
    // such as 16 becomes {16, 16, 16}, and an array sets one divider per axis.
    u32 dividers[3] = {1, 1, 1};
    if (divider.type() == ConfigValue::array) {
        // The size is tested first because the loop stops as soon as valid is false, so at(axis)
        // is not reached for an array of another length.
        bool valid = divider.size() == 3;
        for (u32 axis = 0; axis < 3 && valid; ++axis)
            valid = read_divider(divider.at(axis), dividers[axis]);
        if (!valid) {
            refuse("a compute kernel's \"thread_count_divider\" array is not three numbers above 0");
            return nullptr;
        }
    } else if (!divider.is_nil()) {
        u32 all = 0;
        if (!read_divider(divider, all)) {
            refuse("a compute kernel's \"thread_count_divider\" is not a number above 0");
            return nullptr;
        }
        dividers[0] = dividers[1] = dividers[2] = all;
    }

    auto* kernel = parameters.table->make_new<ComputeKernel>(*parameters.table);
    if (!kernel) {
        refuse("no memory for a compute kernel");
        return nullptr;
    }
    std::memcpy(kernel->dividers, dividers, sizeof dividers);
    for (u32 axis = 0; axis < 3; ++axis)
        kernel->thread_counts[axis] = counts[axis];
    bool valid = true;
    kernel->material = name_id(material);
    // A nonzero material id takes precedence, and the shader text is then not looked up. The
    // kernel's own shader context is filled in the other case only, and not at all when there is
    // no shader manager.
    if (kernel->material == 0) {
        if (parameters.shaders && !parameters.shaders->find_template(name_id(shader), kernel->shader_context, shader))
            valid = false;
    }
    if (input) {
        read_name_list(input, kernel->inputs);
        // The compound assignment still calls the check after a failed shader lookup, so both
        // problems are examined in one load.
        valid &= resource_names_known(parameters, input, "a compute kernel's \"input\"");
    }
    if (!valid) {
        // The table made the kernel, so the table has to delete it.
        parameters.table->delete_object(kernel);
        return nullptr;
    }
    kernel->batch.instance_count = 1;
    kernel->batch.copy_constants = false;
    return kernel;
}

// Rounds up so that a partly filled last group is still dispatched: a 1080 high target with a
// divider of 16 gives (1080 + 15) / 16 = 68 groups, where plain division would give 67 and miss
// the last 8 rows. A missing target, a size that cannot be read or a count of 0 leaves count at 0,
// which gives 0 groups.
u32 compute_thread_groups(const ComputeKernel& kernel, u32 axis, const ExecutionRecord& record) {
    const ConfigView& value = kernel.thread_counts[axis];
    // 64 bits wide so that adding divider - 1 cannot wrap, even when both values are near the top
    // of u32.
    u64 count = 0;
    if (value.type() == ConfigView::type_string) {
        RenderResource* target = find_resource(record, name_id(value.to_string()));
        u32 size[3] = {0, 0, 0};
        if (target && resource_size(*target, size[0], size[1], size[2]))
            count = size[axis];
    } else if (value.type() == ConfigView::type_int && value.to_int() > 0) {
        count = static_cast<u32>(value.to_int());
    }
    // The reader refuses a divider of 0, but the field is public, so a zero set elsewhere is
    // treated as 1 here.
    const u32 divider = kernel.dividers[axis] ? kernel.dividers[axis] : 1;
    return static_cast<u32>((count + divider - 1) / divider);
}

void execute_compute_kernel(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high,
                            ExecutionRecord& record) {
    auto& kernel = static_cast<ComputeKernel&>(modifier);
    // The cast has to come before the shift, since shifting a u32 by 32 is undefined. High 2 and
    // low 5 give 0x0000000200000005.
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    ModifierShading shading;
    // The kernel passes its own shader context along with the material id, so one built from a
    // shader name can be drawn without a material. The mesh renderer passes null there and relies
    // on its material alone.
    const bool drawable = find_modifier_shading(kernel.material, &kernel.shader_context, context, record, shading);
    if (drawable) {
        const Matrix4x4 identity = matrix4x4_identity();
        apply_modifier_variables(shading, identity, identity, identity, record);
        set_input_textures(shading, kernel.inputs, record, false);
    }
    // Recomputed on each execution and written into the kernel's own batch, because a named target
    // may have changed size since the last one.
    for (u32 axis = 0; axis < 3; ++axis)
        kernel.batch.thread_groups[axis] = compute_thread_groups(kernel, axis, record);

    // The output slots are emptied before the dispatch because D3D11 does not allow a resource to
    // be bound as a render target and read as a shader input at once. This is recorded even when
    // no shading was found and the dispatch is skipped.
    context.begin_sort_group(key);
    for (u32 slot = 0; slot < max_outputs; ++slot)
        record_set_render_target(context, slot, nullptr);
    context.end_sort_group();
    if (drawable)
        context.render(kernel.batch, shading.binding, key);
}

// The checks all come before the allocation, so a refusal returns null with nothing to delete.
// Output and depth target are optional: left out, their ids stay 0.
ModifierBase* read_mesh_renderer(ConfigReader& description, const BuildParameters& parameters) {
    const char* unit_name = description.required_text("unit_resource");
    const char* mesh_name = description.required_text("mesh");
    const char* material = description.required_text("material");
    const char* output = description.text("output", nullptr);
    const char* depth = description.text("depth_stencil_target", nullptr);
    if (!unit_name || !mesh_name || !material) {
        refuse("a mesh renderer needs \"unit_resource\", \"mesh\" and \"material\" strings");
        return nullptr;
    }
    const Id64 unit_id{String(unit_name)};
    const auto* unit = parameters.resource_manager ? static_cast<const UnitResource*>(parameters.resource_manager->get(
                                                         resource_type_id("unit"), unit_id))
                                                   : nullptr;
    if (!unit) {
        refuse("a mesh renderer's unit resource \"%s\" is not loaded", unit_name);
        return nullptr;
    }
    const u32 mesh_id = name_id(mesh_name);
    const UnitMesh* mesh = nullptr;
    // Entries may be null and are skipped. The first mesh whose name id matches is taken, and one
    // without geometry is refused below.
    for (const UnitMesh* candidate : unit->meshes)
        if (candidate && candidate->name_id == mesh_id) {
            mesh = candidate;
            break;
        }
    if (!mesh || !mesh->geometry) {
        refuse("the unit resource \"%s\" has no mesh \"%s\"", unit_name, mesh_name);
        return nullptr;
    }
    u32 outputs[max_outputs] = {};
    if (output && !read_output_names(output, outputs)) {
        refuse("a mesh renderer names more than %u outputs", max_outputs);
        return nullptr;
    }
    bool valid = !output || resource_names_known(parameters, output, "a mesh renderer's \"output\"");
    const u32 depth_name = depth ? name_id(depth) : 0;
    if (depth_name != 0)
        valid &= resource_names_known(parameters, depth, "a mesh renderer's \"depth_stencil_target\"");
    if (!valid)
        return nullptr;

    auto* renderer = parameters.table->make_new<MeshRenderer>();
    if (!renderer) {
        refuse("no memory for a mesh renderer");
        return nullptr;
    }
    std::memcpy(renderer->outputs, outputs, sizeof outputs);
    renderer->depth_stencil_target = depth_name;
    renderer->unit_resource = static_cast<u64>(unit_id.high) << 32 | unit_id.low;
    renderer->material = name_id(material);
    // Handles and counts are copied out here, and the renderer keeps no pointer to the mesh
    // itself.
    const MeshGeometry& geometry = mesh->geometry->resources;
    renderer->streams[0] = {render_resource_kind_vertex_buffer, geometry.vertex_buffer.handle};
    renderer->streams[1] = {render_resource_kind_index_buffer, geometry.index_buffer.handle};
    renderer->streams[2] = {render_resource_kind_vertex_declaration, geometry.vertex_declaration.handle};
    DrawBatch& batch = renderer->batch;
    batch.resource_count = 3;
    // The batch points into the renderer's own streams array, so a renderer must not be copied or
    // moved: the copy's batch would still point at the old object.
    batch.resources = renderer->streams;
    batch.primitive_type = primitive_triangle_list;
    // Three indices make one triangle, so 36 indices give 12 primitives. A remainder of one or two
    // indices is dropped.
    batch.primitive_count = geometry.index_buffer.count / 3;
    batch.vertex_count = geometry.vertex_buffer.count;
    batch.instance_count = 1;
    batch.copy_constants = true;
    return renderer;
}

void execute_mesh_renderer(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high,
                           ExecutionRecord& record) {
    auto& renderer = static_cast<MeshRenderer&>(modifier);
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    context.begin_sort_group(key);
    // Each slot is set, including those without a named output, so the draw does not depend on
    // what an earlier modifier left bound.
    for (u32 slot = 0; slot < max_outputs; ++slot)
        record_set_render_target(context, slot, find_resource(record, renderer.outputs[slot]));
    record_set_depth_stencil_target(context, find_resource(record, renderer.depth_stencil_target));
    context.end_sort_group();

    ModifierShading shading;
    // The targets are already recorded at this point, so a missing camera or material skips the
    // draw but not the binding. The camera is tested first because its matrices are read below.
    if (!record.camera || !find_modifier_shading(renderer.material, nullptr, context, record, shading))
        return;
    // The identity world matrix places the mesh at the world origin in its own coordinates,
    // whatever units exist in the world.
    const Matrix4x4 identity = matrix4x4_identity();
    apply_modifier_variables(shading, identity, record.camera->view, record.camera->projection, record);
    context.render(renderer.batch, shading.binding, key);
}

}  // namespace torven::resource_generator
