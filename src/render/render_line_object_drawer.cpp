/*
 * Keeps coloured lines, grouped by line object id, in one packed vertex array and draws them all
 * as a single line-list batch, through the camera or in screen coordinates. Lines arrive in
 * messages: apply_message checks the bounds and hands them to set_lines, which replaces everything
 * held under that id and keeps ranges, batch counts and the buffer's count in step. render passes
 * the array on to the GPU buffer and draws with the handles create_gpu_resources stored, so that
 * call has to come before the first draw.
 */
#include "render/render_line_object_drawer.h"

#include <cstring>

#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"

namespace torven {

namespace {

constexpr u32 line_vertex_stride = sizeof(LineVertex);
// Screen-space lines sort before everything else of their layer.
constexpr f32 screen_space_depth = -1000.0f;
// Element types of the declaration: three floats, four normalised bytes.
constexpr u32 position_element_type = 2;
constexpr u32 colour_element_type = 4;
constexpr u32 position_semantic = 0;
constexpr u32 colour_semantic = 5;

}  // namespace

// Each line becomes two vertices sharing its colour, so out needs room for 2 * n *
// line_vertex_stride bytes.
void write_line_vertices(u8* out, u32 n, const Line* lines) {
    for (u32 i = 0; i < n; ++i) {
        const LineVertex pair[2] = {{lines[i].from, lines[i].colour}, {lines[i].to, lines[i].colour}};
        std::memcpy(out + i * sizeof pair, pair, sizeof pair);
    }
}

// For row vectors the two matrices together take x in 0..w and z in 0..h to -1..1: clip x is 2x/w
// - 1 and clip y is 2z/h - 1. With w 1920 and h 1080, x = 960 becomes 0.889 - 0.389 = 0.5 in
// world, then 0.5 * 1.125 - 0.5625 = 0. Both sides are divisors, so neither may be 0.
void screen_space_matrices(f32 w, f32 h, Matrix4x4& world, Matrix4x4& projection) {
    world = matrix4x4_identity();
    world.m[0][0] = 1.0f / h;
    world.m[2][2] = 1.0f / h;
    world.m[3][0] = -(w - h) * 0.5f / h;
    // The zero second row drops the input's y, and the zero third column puts every line at depth
    // 0.
    projection = Matrix4x4{{{2 * h / w, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, 0, 0}, {-h / w, -1, 0, 1}}};
}

RenderLineObjectDrawer::RenderLineObjectDrawer(Allocator& a, bool screen, u32 name_key, ShaderManager* shader_manager)
    : RenderObject(render_object_type_line_object_drawer),
      allocator(&a),
      shader_context(a),
      bindings{},
      batch{},
      vertices(a),
      ranges(a),
      line_objects(a),
      screen_space(screen ? 1u : 0u) {
    if (shader_manager)
        shader_manager->find_template(name_key, shader_context);

    vertex_buffer = a.make_new<VertexBufferDescription>();
    *vertex_buffer = VertexBufferDescription{};
    vertex_buffer->type = render_resource_kind_vertex_buffer;
    vertex_buffer->handle = invalid_render_resource_handle;
    vertex_buffer->usage = 1;
    vertex_buffer->stride = line_vertex_stride;
    vertex_buffer->data_from_owner = 1;
    // Points at the array object, not its bytes, so set_lines may resize vertices freely. Like
    // batch.resources below, it ties the drawer to its address.
    vertex_buffer->source.owner = &vertices;

    vertex_declaration = a.make_new<VertexDeclarationDescription>();
    std::memset(vertex_declaration, 0, sizeof *vertex_declaration);
    vertex_declaration->type = render_resource_kind_vertex_declaration;
    vertex_declaration->handle = invalid_render_resource_handle;
    vertex_declaration->elements[0] = VertexElement{position_semantic, position_element_type, 0, 0, 0};
    vertex_declaration->elements[1] = VertexElement{colour_semantic, colour_element_type, 0, 0, 0};
    vertex_declaration->element_count = 2;

    batch.resource_count = 2;
    batch.resources = bindings;
    batch.primitive_type = primitive_line_list;
    batch.depth = screen ? screen_space_depth : 0.0f;
    batch.instance_count = 1;
}

// Frees the line objects still alive and both descriptions. The GPU handles are not released here,
// so release_gpu_resources has to run first, while the descriptions exist.
RenderLineObjectDrawer::~RenderLineObjectDrawer() {
    for (LineObject* line_object : line_objects)
        allocator->delete_object(line_object);
    line_objects.free();
    shader_context.release();
    allocator->delete_object(vertex_buffer);
    allocator->delete_object(vertex_declaration);
    vertices.free();
    ranges.free();
}

void RenderLineObjectDrawer::create_gpu_resources(RenderResourceContext* context) {
    if (!context)
        return;
    context->create(*vertex_buffer);
    context->create(*vertex_declaration);
    // The entries copy the handles by value, so they can be filled only after both creates.
    bindings[0] = DrawResourceEntry{render_resource_kind_vertex_buffer, vertex_buffer->handle};
    bindings[1] = DrawResourceEntry{render_resource_kind_vertex_declaration, vertex_declaration->handle};
}

void RenderLineObjectDrawer::release_gpu_resources(RenderResourceContext* context) {
    if (!context)
        return;
    context->release(*vertex_buffer);
    context->release(*vertex_declaration);
}

void RenderLineObjectDrawer::update_state(u32 kind, const void* payload) {
    // Without a size only the header can be trusted to be there; the render
    // world routes sized messages through apply_message.
    LineDispatchMessage dispatch;
    std::memcpy(&dispatch, payload, sizeof dispatch);
    // Computed in 64 bits because offset plus count * sizeof(Line) can pass 32 bits; such a
    // message is dropped rather than passed on with a truncated size.
    const u64 size = static_cast<u64>(dispatch.lines_offset) + static_cast<u64>(dispatch.line_count) * sizeof(Line);
    if (size <= 0xFFFFFFFFu)
        apply_message(kind, payload, static_cast<u32>(size));
}

// Returns false, with nothing changed, for another kind, an unreadable header, an offset inside
// the header or lines that run past payload_size. A count of 0 is valid and removes the id's
// lines.
bool RenderLineObjectDrawer::apply_message(u32 kind, const void* payload, u32 payload_size) {
    LineDispatchMessage dispatch;
    if (kind != line_dispatch_message_kind || !read_payload(payload, payload_size, dispatch))
        return false;
    const u32 n = dispatch.line_count;
    const u64 end = static_cast<u64>(dispatch.lines_offset) + static_cast<u64>(n) * sizeof(Line);
    if (dispatch.lines_offset < line_dispatch_header_size || end > payload_size)
        return false;
    const u8* bytes = static_cast<const u8*>(payload) + dispatch.lines_offset;
    // The lines sit at any 4-byte offset of the stream: copied through an
    // aligned buffer only when they are not aligned for Line already.
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(Line) == 0) {
        set_lines(dispatch.line_object_id, n, reinterpret_cast<const Line*>(bytes));
        return true;
    }
    Array<Line> copy(*allocator);
    copy.resize(n);
    if (n)
        std::memcpy(copy.data(), bytes, n * sizeof(Line));
    set_lines(dispatch.line_object_id, n, copy.data());
    return true;
}

// Ranges lie back to back in vertex order and cover the whole array. An unchanged line count is
// overwritten in place; otherwise the old range is cut out and the new one appended. With A at
// 0..4 and B at 4..10, giving A three lines moves B to 0..6 and puts A at 6..12.
void RenderLineObjectDrawer::set_lines(u32 id, u32 n, const Line* lines) {
    u32 index = 0;
    while (index < ranges.size() && ranges[index].line_object_id != id)
        ++index;
    if (index < ranges.size()) {
        LineRange& range = ranges[index];
        const u32 size = range.end_vertex - range.first_vertex;
        if (size == 2 * n) {
            if (n)
                write_line_vertices(vertices.data() + range.first_vertex * line_vertex_stride, n, lines);
            return;
        }
        u8* first = vertices.data() + range.first_vertex * line_vertex_stride;
        // In bytes, as vertices.size() is, while the ranges count vertices.
        const u32 tail = vertices.size() - range.end_vertex * line_vertex_stride;
        std::memmove(first, first + size * line_vertex_stride, tail);
        vertices.resize(vertices.size() - size * line_vertex_stride);
        batch.vertex_count -= size;
        batch.primitive_count -= size / 2;
        // Later ranges move down by the same amount as their bytes, and one slot forward, which
        // keeps ranges in vertex order.
        for (u32 later = index + 1; later < ranges.size(); ++later) {
            ranges[later].first_vertex -= size;
            ranges[later].end_vertex -= size;
            ranges[later - 1] = ranges[later];
        }
        ranges.pop_back();
    }
    if (n > 0) {
        // After any removal vertex_count is the end of the packed data, so the new range starts
        // there without a gap.
        const u32 first = batch.vertex_count;
        vertices.resize(vertices.size() + 2 * n * line_vertex_stride);
        write_line_vertices(vertices.data() + first * line_vertex_stride, n, lines);
        batch.vertex_count += 2 * n;
        batch.primitive_count += n;
        ranges.push_back(LineRange{id, first, first + 2 * n});
    }
    vertex_buffer->count = batch.vertex_count;
}

LineObject* RenderLineObjectDrawer::create_line_object() {
    return add_line_object(*allocator, line_objects, next_line_object_id);
}

// The helper is not handed ranges or vertices; lines already set under the object's id go away
// through a set_lines call with a count of 0.
void RenderLineObjectDrawer::destroy_line_object(LineObject* line_object) {
    remove_line_object(*allocator, line_objects, line_object);
}

void RenderLineObjectDrawer::render(RenderContext& context, const RenderCamera& camera) {
    if (batch.primitive_count == 0)
        return;
    const ShaderBinding binding = shader_context.binding(context.shader_context_index);
    if (!binding.shader || !binding.variables)
        return;
    const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
    // The matrices are written into the variable block that the draw below reads through binding,
    // so they must be applied before it.
    auto& block = *const_cast<VariableBlock*>(binding.variables);
    if (screen_space) {
        Matrix4x4 world, projection;
        screen_space_matrices(camera.width, camera.height, world, projection);
        // Only the camera's width and height matter here; its view and projection are ignored.
        shader.apply_object_variables(block, world, matrix4x4_identity(), projection, MaterialTextures{}, nullptr);
    } else {
        shader.apply_object_variables(block, matrix4x4_identity(), camera.view, camera.projection, MaterialTextures{},
                                      nullptr);
    }
    // Runs on every draw, before it, so that the batch's counts match the buffer's contents after
    // set_lines has changed them.
    context.update_resource(*vertex_buffer, 0);
    context.render(batch, binding, 0);
}

}  // namespace torven
