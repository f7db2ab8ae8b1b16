#pragma once
// The render thread's side of a LineObjectDrawer (type id 4): the last
// dispatched lines of each of its line objects, as 16-byte vertices
// {Vector3 position, u32 ARGB colour} in one vertex buffer drawn as a line
// list with one draw call.
//
// Each line object owns one range of the vertices; the ranges tile the
// vertex bytes in the order they were added. A dispatch of the same line
// count overwrites its range in place; any other count removes the range
// (later vertices move down) and appends the new lines at the end; a
// dispatch of no lines only removes it.
//
// A world's drawers are made on the main thread by its proxy; from their
// creation message on only the render thread touches them. update_state
// runs while the render world applies block 0, render in the drawing jobs
// (one job per drawer: the draw reads the vertices and writes only the
// drawer's own variable block and its context).
//
//   RenderLineObjectDrawer drawer(allocator, false, name_id("line_object"), &shaders);
//   drawer.create_gpu_resources(context); drawer.set_lines(id, n, lines);
//   drawer.render(render_context, camera);

#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"
#include "render/draw_batch.h"
#include "render/render_object.h"
#include "render/shader_context.h"
#include "world/line_object.h"

namespace torven {

class RenderCamera;
class RenderContext;
class ShaderManager;

// The vertices of one line object: [first, end) in vertices.
struct LineRange {
    u32 line_object_id;
    u32 first_vertex;
    u32 end_vertex;
};

// A line vertex as the vertex buffer holds it.
struct LineVertex {
    Vector3 position;
    u32 colour;
};
static_assert(sizeof(LineVertex) == 16, "line vertices are 16 bytes");

// Writes 2 n vertices: each line's from and to, with the line's colour.
void write_line_vertices(u8* out, u32 n, const Line* lines);

// The world and projection matrices that put a point (px, depth, py) given
// in pixels of a width x height target on that pixel from the bottom-left
// corner, at clip depth 0 (the view is the identity).
void screen_space_matrices(f32 width, f32 height, Matrix4x4& world, Matrix4x4& projection);

class RenderLineObjectDrawer final : public RenderObject {
public:
    // A world's drawer: the shader template of name_key (the high word of
    // the template name's Id64), in world or screen space. shader_manager
    // null: the shader context stays empty and nothing is drawn.
    RenderLineObjectDrawer(Allocator& allocator, bool screen_space, u32 name_key, ShaderManager* shader_manager);
    ~RenderLineObjectDrawer() override;

    // Records the creation of the vertex buffer, then of the declaration.
    void create_gpu_resources(RenderResourceContext* context) override;
    // Records the release of the vertex buffer, then of the declaration.
    void release_gpu_resources(RenderResourceContext* context) override;
    // Kind 0 dispatch messages, as apply_message.
    void update_state(u32 kind, const void* payload) override;
    // A dispatch message {4, handle, id, n, offset} + lines; false for
    // another kind, or a payload whose header or lines pass its size.
    bool apply_message(u32 kind, const void* payload, u32 payload_size);

    void set_lines(u32 line_object_id, u32 n, const Line* lines);
    void set_lines(const LineObject& line_object) {
        set_lines(line_object.id, line_object.lines.size(), line_object.lines.data());
    }

    // Line objects drawn straight from the render thread.
    LineObject* create_line_object();
    void destroy_line_object(LineObject* line_object);

    // Updates the vertex buffer and records one draw through the template
    // of the context's shader-context index; nothing without lines.
    void render(RenderContext& context, const RenderCamera& camera);

    u32 line_count() const { return batch.primitive_count; }
    u32 vertex_count() const { return batch.vertex_count; }

    Allocator* allocator;
    ShaderContext shader_context;
    DrawResourceEntry bindings[2];
    DrawBatch batch;
    VertexBufferDescription* vertex_buffer;
    VertexDeclarationDescription* vertex_declaration;
    Array<u8> vertices;
    Array<LineRange> ranges;
    Array<LineObject*> line_objects;
    u32 next_line_object_id = 0;
    u32 screen_space;
};
static_assert(sizeof(RenderLineObjectDrawer) == 240, "see docs/layout.md");

}  // namespace torven
