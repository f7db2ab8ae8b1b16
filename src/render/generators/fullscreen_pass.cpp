// Reading, drawing and releasing full-screen passes.

#include "render/generators/fullscreen_pass.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_context.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_shading_environment.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"

namespace torven::resource_generator {

namespace {

// Turns a configuration entry into a pass that draws one screen-covering triangle, and records
// that pass into a render context. Reading resolves names to ids, builds the pass in the generator
// table and creates its vertex buffer and declaration; the stream entries then take over their
// handles, which the draw batch refers to. Execution finds the shading, binds and clears the
// targets inside a sort group, refreshes the texture coordinates when the viewport rectangle
// changed, and draws last. Release hands the two render resources back and needs the descriptions
// that the destructor deletes, so it has to run first.
constexpr f32 initial_vertices[FullscreenPass::vertex_count][5] = {
    {-1.0f, -3.0f, 0.0f, 0.0f, 2.0f},
    {3.0f, 1.0f, 0.0f, 2.0f, 0.0f},
    {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
};

constexpr u32 semantic_position = 0;
constexpr u32 semantic_texcoord = 4;
constexpr u32 element_float3 = 2;
constexpr u32 element_float2 = 1;

// The flags of "clear_flags"; a word that names none is named through
// description and left out.
u32 read_clear_flags(const char* text, ConfigReader& description) {
    static constexpr struct {
        const char* word;
        u32 flag;
    } words[] = {{"SURFACE", clear_flag_surface}, {"DEPTH", clear_flag_depth}, {"STENCIL", clear_flag_stencil}};
    // Stays 0 when no word is known, and execution then records no clear at all. Known words are
    // combined, so "SURFACE DEPTH" gives 1 | 2 = 3.
    u32 flags = 0;
    for_each_listed_name(text, [&](u32 name, const char* word, u32 length) {
        for (const auto& known : words)
            if (name == name_id(known.word)) {
                flags |= known.flag;
                return true;
            }
        description.report("clear_flags",
                           "%s: \"%s\" names \"%.*s\", which is not SURFACE, DEPTH or STENCIL; it is ignored",
                           static_cast<int>(length), word);
        return true;
    });
    return flags;
}

// Writes into the raw vertex bytes: a vertex is 20 bytes with the position in bytes 0 to 11, u at
// 12 and v at 16, so u of vertex 2 sits at byte 52. Only the copy in memory changes; the caller
// still has to upload it.
void set_texcoord(FullscreenPass& pass, u32 vertex, f32 u, f32 v) {
    std::memcpy(pass.vertex_data.data() + vertex * FullscreenPass::vertex_stride + 12, &u, 4);
    std::memcpy(pass.vertex_data.data() + vertex * FullscreenPass::vertex_stride + 16, &v, 4);
}

}  // namespace

FullscreenPass::FullscreenPass(ResourceGeneratorTable& table)
    : ModifierBase(modifier_fullscreen_pass),
      owner(&table),
      vertex_buffer(table.make_new<VertexBufferDescription>()),
      vertex_declaration(table.make_new<VertexDeclarationDescription>()),
      vertex_data(table),
      inputs(table),
      shader_context(table) {
    // Three vertices of 20 bytes make 60, exactly the size of the initial table, so the copy below
    // fills the array completely.
    vertex_data.resize(vertex_count * vertex_stride);
    std::memcpy(vertex_data.data(), initial_vertices, sizeof initial_vertices);

    std::memset(vertex_buffer, 0, sizeof *vertex_buffer);
    vertex_buffer->type = render_resource_kind_vertex_buffer;
    vertex_buffer->handle = invalid_render_resource_handle;
    vertex_buffer->count = vertex_count;
    vertex_buffer->stride = vertex_stride;
    // The description points at the array object inside this pass instead of holding vertices
    // itself. The pass must therefore stay at its address while the description is in use, and new
    // coordinates have to be in the array before an upload is asked for.
    vertex_buffer->data_from_owner = 1;
    vertex_buffer->source.owner = &vertex_data;

    std::memset(vertex_declaration, 0, sizeof *vertex_declaration);
    vertex_declaration->type = render_resource_kind_vertex_declaration;
    vertex_declaration->handle = invalid_render_resource_handle;
    vertex_declaration->elements[0] = VertexElement{semantic_position, element_float3, 0, 0, 0};
    vertex_declaration->elements[1] = VertexElement{semantic_texcoord, element_float2, 0, 0, 0};
    vertex_declaration->element_count = 2;

    // Both handles are placeholders until the reader has created the resources and copied their
    // handles here; the entries are copies and do not follow the descriptions.
    streams[0] = {render_resource_kind_vertex_buffer, invalid_render_resource_handle};
    streams[1] = {render_resource_kind_vertex_declaration, invalid_render_resource_handle};
    std::memset(&batch, 0, sizeof batch);
    batch.resource_count = 2;
    // The batch points into this same object, so copying a pass bytewise would leave the copy
    // drawing with the streams of the first one.
    batch.resources = streams;
    batch.primitive_type = primitive_triangle_list;
    batch.primitive_count = 1;
    batch.vertex_count = vertex_count;
    batch.instance_count = 1;
    batch.copy_constants = true;
    // NaN compares unequal to everything, itself included, so the first comparison with a real
    // viewport rectangle always counts as a change and uploads the coordinates.
    for (f32& value : cached_viewport)
        value = std::numeric_limits<f32>::quiet_NaN();
}

// Frees the two descriptions only. The render resources behind their handles are given back by
// release_fullscreen_pass, which reads those handles from the descriptions.
FullscreenPass::~FullscreenPass() {
    owner->delete_object(vertex_buffer);
    owner->delete_object(vertex_declaration);
}

void fullscreen_texcoord(const FullscreenPass& pass, u32 vertex, f32& u, f32& v) {
    std::memcpy(&u, pass.vertex_data.data() + vertex * FullscreenPass::vertex_stride + 12, 4);
    std::memcpy(&v, pass.vertex_data.data() + vertex * FullscreenPass::vertex_stride + 16, 4);
}

// Reads all settings first, refuses malformed outputs before anything is allocated, and gathers
// unknown names in one flag so that the later lists are still checked. Null means no pass was
// made; otherwise the pass belongs to the generator table.
ModifierBase* read_fullscreen_pass(ConfigReader& description, const BuildParameters& parameters) {
    const ConfigValue output = description.value("output");
    const char* material = description.text("material", "");
    const char* shader = description.text("shader", "");
    const char* input = description.text("input", nullptr);
    const char* depth = description.text("depth_stencil_target", nullptr);
    const bool respect_source_viewport = description.flag("respect_src_viewport", true);
    const char* clear = description.text("clear_flags", "");
    if (output.type() != ConfigValue::text) {
        refuse("a full-screen pass without an \"output\" string");
        return nullptr;
    }
    u32 outputs[max_outputs];
    if (!read_output_names(output.to_text(), outputs)) {
        refuse("a full-screen pass names more than %u outputs", max_outputs);
        return nullptr;
    }
    // An unknown name does not end the reading here; the flag is tested once, after the inputs,
    // the depth target and the shader have been looked up too.
    bool names_known = resource_names_known(parameters, output.to_text(), "a full-screen pass's \"output\"");
    // A pass draws colour: into a depth target it draws nothing, and bound
    // beside colour targets such a target would leave the pass drawing
    // nowhere: its slot is left empty, so the pass draws into the others.
    // Targets sized apart draw at most where all of them reach.
    u32 slot = 0;
    const RenderResource* first = nullptr;
    const char* first_text = "";
    u32 first_length = 0;
    bool sizes_named = false;
    // Walks the same text that filled the outputs, counting slots in step with it. Each further
    // colour target is compared with the first one found until a size difference has been
    // reported, so a pass gives at most one such line.
    for_each_listed_name(output.to_text(), [&](u32 id, const char* text, u32 length) {
        const RenderResource* resource = parameters.resources ? parameters.resources->find(id) : nullptr;
        const i32 format = depth_target_format(resource);
        if (format >= 0) {
            description.report("output",
                               "%s: \"%s\" names \"%.*s\", a depth target (format %d), not a colour one: nothing is "
                               "drawn into it",
                               static_cast<int>(length), text, format);
            // The slot is emptied, not closed up, because the shader writes by slot number: if the
            // second of three names is a depth target, the outputs become {first, 0, third} and
            // the third stays in slot 2.
            outputs[slot] = 0;
        } else if (resource && !first) {
            first = resource;
            first_text = text;
            first_length = length;
        } else if (resource && !sizes_named) {
            char first_size[64], size[64];
            sizes_named = target_sizes_differ(first, resource, first_size, size);
            if (sizes_named)
                description.report("output",
                                   "%s: \"%s\" names \"%.*s\" (%s) and \"%.*s\" (%s), which differ in size: the pass "
                                   "draws at most where both reach",
                                   static_cast<int>(first_length), first_text, first_size, static_cast<int>(length),
                                   text, size);
        }
        ++slot;
        return true;
    });

    auto* pass = parameters.table->make_new<FullscreenPass>(*parameters.table);
    if (!pass)
        return nullptr;
    std::memcpy(pass->outputs, outputs, sizeof outputs);
    // Keeps a pointer to the configuration's text, not a copy, so the configuration must outlive
    // the pass.
    pass->output_names = output.to_text();
    pass->material_name = material;
    pass->material = name_id(pass->material_name);
    // An id of 0 stands for no material, and only then is the "shader" template looked up. A pass
    // with a material leaves its own shader context unfilled and takes the material's at each
    // execution.
    if (pass->material == 0) {
        if (parameters.shaders && !parameters.shaders->find_template(name_id(shader), pass->shader_context, shader))
            names_known = false;
    }
    if (input) {
        read_name_list(input, pass->inputs);
        names_known &= resource_names_known(parameters, input, "a full-screen pass's \"input\"");
    }
    if (depth) {
        pass->depth_stencil_target = name_id(depth);
        names_known &= resource_names_known(parameters, depth, "a full-screen pass's \"depth_stencil_target\"");
    }
    pass->respect_source_viewport = respect_source_viewport;
    pass->clear_flags = read_clear_flags(clear, description);

    // Comes before the resources are created, so deleting the pass is all the cleanup a refused
    // description needs.
    if (!names_known) {
        parameters.table->delete_object(pass);
        return nullptr;
    }
    if (parameters.resource_context) {
        parameters.resource_context->create(*pass->vertex_buffer);
        parameters.resource_context->create(*pass->vertex_declaration);
    }
    // Has to follow the creation, which is what fills in the handles. Without a resource context
    // both remain invalid.
    pass->streams[0].handle = pass->vertex_buffer->handle;
    pass->streams[1].handle = pass->vertex_declaration->handle;
    return pass;
}

void release_fullscreen_pass(ModifierBase& modifier, RenderResourceContext& context) {
    auto& pass = static_cast<FullscreenPass&>(modifier);
    context.release(*pass.vertex_buffer);
    context.release(*pass.vertex_declaration);
}

// A pass that cannot draw still binds its targets and performs its clears; only the variables and
// the draw itself are skipped.
void execute_fullscreen_pass(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high,
                             ExecutionRecord& record) {
    auto& pass = static_cast<FullscreenPass&>(modifier);
    // The high half leads the ordering: halves 2 (high) and 5 (low) give 0x0000000200000005.
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    ModifierShading shading;
    bool drawable = find_modifier_shading(pass.material, &pass.shader_context, context, record, shading);
    // Only a pass that cannot draw may lack its material (one that draws
    // found it), so a pass that draws does not look it up twice.
    if (!drawable && pass.material != 0 && !pass.material_reported &&
        !(record.shading_environment && record.shading_environment->find_material(pass.material)) &&
        !(record.shading_environment && record.shading_environment->is_blank())) {
        // Set only when the line is really logged. A blank environment leaves it unset, so a
        // missing material is still reported once a filled environment is in use.
        pass.material_reported = true;
        refuse("a full-screen pass's material \"%s\" is not a material of the shading environment; the pass "
               "draws nothing",
               pass.material_name);
    }
    // Comparing names is done once per shader, not per frame; another shader pointer, for instance
    // from a different material context, resets the verdict and starts the search again.
    if (drawable && shading.shader && shading.shader != pass.checked_shader) {
        pass.checked_shader = shading.shader;
        pass.samples_output = false;
        const ShaderTemplateRecord& shader = *shading.shader->record;
        for (u32 r = 0; r < shader.resource_count && !pass.samples_output; ++r) {
            ShaderResourceEntry resource;
            // Copying the entry out by bytes avoids relying on the alignment of the table inside
            // the shader record.
            std::memcpy(&resource, &shader.resources[r], sizeof resource);
            if (resource.kind != shader_resource_texture && resource.kind != shader_resource_render_target)
                continue;
            for_each_listed_name(pass.output_names, [&](u32 name, const char* text, u32 length) {
                if (name != resource.name)
                    return true;
                // Ends the outer loop through its condition as well, so one conflict is logged per
                // checked shader even if several outputs are sampled.
                pass.samples_output = true;
                refuse("a full-screen pass's \"output\" \"%.*s\" is a target its %s%s%s samples: a target cannot be "
                       "read while it is drawn into; the pass draws nothing",
                       static_cast<int>(length), text, pass.material != 0 ? "material \"" : "shader",
                       pass.material != 0 ? pass.material_name : "", pass.material != 0 ? "\"" : "");
                return false;
            });
        }
    }
    // Applied on each execution, since the check above runs only when the shader changes and its
    // result is kept in the pass.
    if (pass.samples_output)
        drawable = false;
    if (drawable) {
        // The vertices are already in clip space, so world, view and projection must all leave
        // them unchanged.
        const Matrix4x4 identity = matrix4x4_identity();
        apply_modifier_variables(shading, identity, identity, identity, record);
        set_input_textures(shading, pass.inputs, record, true);
    }

    u32 width = 0, height = 0, faces = 0;
    bool sized = false;
    context.begin_sort_group(key);
    // Goes through all slots, unused ones included, so that targets bound by an earlier pass do
    // not stay bound here. The first target with a known size sets the pixel grid; the depth
    // target does so only if no colour target could.
    for (u32 slot = 0; slot < max_outputs; ++slot) {
        RenderResource* target = find_resource(record, pass.outputs[slot]);
        record_set_render_target(context, slot, target);
        if (target && !sized && pass.respect_source_viewport)
            sized = resource_size(*target, width, height, faces);
    }
    RenderResource* depth = find_resource(record, pass.depth_stencil_target);
    record_set_depth_stencil_target(context, depth);
    if (depth && !sized && pass.respect_source_viewport)
        sized = resource_size(*depth, width, height, faces);
    // Must follow the bindings: the message carries flags but no targets, so it applies to
    // whatever is bound at that point.
    if (pass.clear_flags != 0)
        record_clear_targets(context, pass.clear_flags);
    context.end_sort_group();

    // Without a bound target there is no pixel grid to snap to: the
    // coordinates stay as they are.
    if (pass.respect_source_viewport && sized && width > 0 && height > 0 && record.viewport) {
        const ViewportRect& rect = record.viewport->rect;
        if (rect.x != pass.cached_viewport[0] || rect.y != pass.cached_viewport[1] ||
            rect.width != pass.cached_viewport[2] || rect.height != pass.cached_viewport[3]) {
            // Remembered even when nothing is drawn this time, because the upload below happens
            // regardless and a later draw finds matching coordinates.
            pass.cached_viewport[0] = rect.x;
            pass.cached_viewport[1] = rect.y;
            pass.cached_viewport[2] = rect.width;
            pass.cached_viewport[3] = rect.height;
            pass.cached_viewport[4] = 0.0f;
            pass.cached_viewport[5] = 1.0f;
            const f32 w = static_cast<f32>(width);
            const f32 h = static_cast<f32>(height);
            // Origin and extent are cut to whole pixels separately. With w = 1921, x = 0.5 and
            // width = 0.5, x0 is 960 and x1 is 960 + 960 = 1920, whereas cutting the sum would
            // give 1921.
            const f32 x0 = std::trunc(w * rect.x);
            const f32 x1 = x0 + std::trunc(w * rect.width);
            const f32 y0 = std::trunc(h * rect.y);
            const f32 y1 = y0 + std::trunc(h * rect.height);
            // The triangle is twice as wide and high as the viewport, so its far corners lie one
            // extent beyond the edge: 2 * x1 - x0. With x0 = 960 and x1 = 1920 that is 2880, and
            // halfway, at clip x = 1, interpolation gives (960 + 2880) / 2 = 1920, the wanted
            // right edge.
            set_texcoord(pass, 0, x0 / w, (2 * y1 - y0) / h);
            set_texcoord(pass, 1, (2 * x1 - x0) / w, y0 / h);
            set_texcoord(pass, 2, x0 / w, y0 / h);
            context.update_resource(*pass.vertex_buffer, key);
        }
    }
    // Recorded after the sort group and under the same key, with targets, clears and coordinates
    // already in place.
    if (drawable)
        context.render(pass.batch, shading.binding, key);
}

}  // namespace torven::resource_generator
