#pragma once
// Debug and overlay lines: a LineObject is a list of coloured segments that
// engine code and scripts fill; its LineObjectDrawer fixes the shader
// template and the space (world or screen pixels) and sends a line object's
// lines to its render drawer when dispatched.
//
// Dispatch message (kind 0, block 0 of the current reflection frame): payload
// {u32 type id 4, u32 drawer handle, u32 line object id, u32 line count n,
// u32 20 (offset of the lines)}, then n lines of 28 bytes. Main thread only.
//
//   LineObject* lines = drawer.create_line_object();
//   lines->add_line(0xFFFF0000, from, to); drawer.dispatch(lines);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/render_object.h"

namespace torven {

// ARGB colour: alpha in bits 24-31, then red, green, blue.
struct Line {
    Vector3 from;
    Vector3 to;
    u32 colour;
};
static_assert(sizeof(Line) == 28, "lines are 28 bytes in messages");

constexpr u32 line_dispatch_message_kind = 0;
constexpr u32 line_dispatch_header_size = 20;

class LineObject {
public:
    LineObject(Allocator& allocator, u32 line_object_id) : id(line_object_id), lines(allocator) {}

    void add_line(u32 colour, const Vector3& from, const Vector3& to) { lines.push_back(Line{from, to, colour}); }
    void reset() { lines.resize(0); }

    u32 id;
    Array<Line> lines;
};

class LineObjectDrawer {
public:
    // name_key: the high word of the shader template name's Id64; 0 for the
    // default "line_object" template.
    LineObjectDrawer(Allocator& allocator, bool screen_space, u32 name_key);
    ~LineObjectDrawer();
    LineObjectDrawer(const LineObjectDrawer&) = delete;
    LineObjectDrawer& operator=(const LineObjectDrawer&) = delete;

    LineObject* create_line_object();
    // Frees the line object; its lines stay on the render side.
    void destroy_line_object(LineObject* line_object);
    // Sends the line object's lines; a line object without lines sends
    // nothing, so the render side keeps what it had.
    void dispatch(LineObject* line_object) const;
    // As dispatch, but an empty line object also sends its (empty) list, so
    // the render side drops the lines it showed: for per-frame line objects.
    void dispatch_even_empty(LineObject* line_object) const;

    RenderObjectOwner owner;  // the render drawer's handle and frame slot
    Allocator* allocator;
    Array<LineObject*> line_objects;
    u32 next_id = 0;
    u32 shader_name_key;
    u8 screen_space;
};

}  // namespace torven
