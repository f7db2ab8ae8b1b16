#pragma once
// Debug and overlay lines: a LineObject is a list of coloured segments that
// engine code and scripts fill with lines and shapes. The game side's line
// objects belong to a LineObjectDrawer (world/line_object_drawer.h), which
// sends their lines to the render side; the render side's own drawers keep
// line objects of their own. One thread at a time (main thread for the game
// side, render thread for the render side).
//
//   LineObject lines(allocator, 0);
//   lines.add_circle(0xFFFF0000, centre, 1.0f, Vector3{0, 0, 1}, 20);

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

// A line object's lines for its drawer's render side (kind 0, block 0 of the
// frame): this head, then line_count lines at lines_offset (20). Written by
// LineObjectDrawer::dispatch, read by RenderLineObjectDrawer and by the
// folding of frames. Zero lines clear the line object's lines.
struct LineDispatchMessage {
    MessageHead head;
    u32 line_object_id;
    u32 line_count;
    u32 lines_offset;
};
constexpr u32 line_dispatch_message_kind = 0;
constexpr u32 line_dispatch_header_size = sizeof(LineDispatchMessage);
static_assert(line_dispatch_header_size == 20, "line dispatch message layout");

// Shape counts past these are cut to them, so that a script's count cannot
// ask for more memory than a debug drawing could ever use.
constexpr u32 max_line_shape_segments = 1024;
constexpr u32 max_line_shape_parts = 64;

class LineObject {
public:
    LineObject(Allocator& allocator, u32 line_object_id) : id(line_object_id), lines(allocator) {}

    void add_line(u32 colour, const Vector3& from, const Vector3& to) { lines.push_back(Line{from, to, colour}); }
    // segments lines around centre in the plane of normal (a unit vector);
    // none for 0 segments.
    void add_circle(u32 colour, const Vector3& centre, f32 radius, const Vector3& normal, i32 segments);
    // From start around centre, turning by angle about axis.
    void add_arc(u32 colour, const Vector3& centre, const Vector3& start, const Vector3& axis, f32 angle,
                 i32 segments);
    // Three families of parallel circles, parts circles deep each side of the
    // centre; nothing for radius 0 or parts <= 0.
    void add_sphere(u32 colour, const Vector3& centre, f32 radius, i32 segments, i32 parts);
    // The half of a sphere that lies on the side of -normal; nothing for
    // parts <= 0.
    void add_half_sphere(u32 colour, const Vector3& centre, f32 radius, const Vector3& normal, i32 segments,
                         i32 parts);
    // The twelve edges of the box of half extents about pose.
    void add_box(u32 colour, const Matrix4x4& pose, const Vector3& half_extents);
    // side_lines lines along the capsule's side and a half sphere of two
    // parts at each end.
    void add_capsule(u32 colour, const Vector3& from, const Vector3& to, f32 radius, i32 segments, i32 side_lines);
    // The pose's x, y and z axes, length long, in red, green and blue.
    void add_axes(const Matrix4x4& pose, f32 length);
    void reset() { lines.resize(0); }

    u32 id;
    Array<Line> lines;
    // Whether the render side holds lines of this object's last dispatch.
    u8 drawn = 0;
};
static_assert(sizeof(LineObject) == 40, "see docs/layout.md");

// The high word of "line_object"'s Id64 and of
// "line_object:DEPTH_TEST_DISABLED"'s: the shader templates lines are drawn
// with.
u32 line_object_shader_key();
u32 line_object_no_depth_test_shader_key();

// A unit vector perpendicular to the unit vector n; zero when the candidate
// is too short to normalise.
Vector3 line_perpendicular(const Vector3& n);

// The line-object lists of drawers: a new empty line object with id
// next_id++ appended to list, its removal (swapped with the last entry;
// false when it is not in list), and its removal and destruction; one that
// is not in list is left alone.
LineObject* add_line_object(Allocator& allocator, Array<LineObject*>& list, u32& next_id);
bool take_line_object(Array<LineObject*>& list, LineObject* line_object);
void remove_line_object(Allocator& allocator, Array<LineObject*>& list, LineObject* line_object);

}  // namespace torven
