/*
 * Draws wireframe shapes as runs of add_line calls and manages the lists that hold LineObjects.
 * Circles and arcs step through an angle and join the points with straight lines; spheres, half
 * spheres and capsules are put together from them. Segment, part and side counts are clamped
 * before they bound a loop or divide. A direction too short to normalise becomes the zero vector,
 * which collapses the shape instead of dividing by zero. Normals and arc axes are expected to have
 * unit length.
 */
#include "world/line_object.h"

#include <cmath>

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"

namespace torven {

u32 line_object_shader_key() {
    // The name is hashed on the first call only; the key is the upper half of the 64-bit id.
    static const u32 key = Id64(String("line_object")).high;
    return key;
}

u32 line_object_no_depth_test_shader_key() {
    static const u32 key = Id64(String("line_object:DEPTH_TEST_DISABLED")).high;
    return key;
}

namespace {

constexpr f32 full_turn = 6.2831855f;
constexpr f32 half_turn = 3.1415927f;

Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
Vector3 operator*(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// x cross y gives z. The turning direction of circles and arcs depends on the order of the
// arguments.
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 length(const Vector3& a) { return std::sqrt(dot(a, a)); }

// Points are row vectors: the translation is in row 3, and there is no divide by w.
Vector3 transform_point(const Vector3& p, const Matrix4x4& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// A script's count as a loop bound: 0 for negative or NaN-born values, at
// most limit.
u32 bounded_count(i32 count, u32 limit) {
    if (count <= 0)
        return 0;
    return static_cast<u32>(count) < limit ? static_cast<u32>(count) : limit;
}

// The segments of a circle of radius rad in a sphere of radius r: the
// sphere's count scaled by rad / r, rounded; 0 when that is not a number.
i32 scaled_segments(i32 segments, f32 rad, f32 r) {
    // A sphere of radius 2 with 32 segments gives a circle of radius 1 the value 16.5, so 16
    // segments.
    const f32 s = static_cast<f32>(segments) * rad / r + 0.5f;
    // Written as a negated test so that NaN, as from 0 / 0, also ends up as 0 segments.
    if (!(s >= 1.0f))
        return 0;
    // Compared as a float before the cast, because converting a float outside the range of i32 is
    // undefined.
    return s >= static_cast<f32>(max_line_shape_segments) ? static_cast<i32>(max_line_shape_segments)
                                                         : static_cast<i32>(s);
}

}  // namespace

// The caller owns the counter and must later release the object with the same allocator.
LineObject* add_line_object(Allocator& allocator, Array<LineObject*>& list, u32& next_id) {
    LineObject* line_object = allocator.make_new<LineObject>(allocator, next_id++);
    list.push_back(line_object);
    return line_object;
}

bool take_line_object(Array<LineObject*>& list, LineObject* line_object) {
    for (u32 i = 0; i < list.size(); ++i) {
        if (list[i] != line_object)
            continue;
        // The last entry fills the gap, so removal does not keep the list's order. The object
        // itself is not deleted, which leaves it to the caller.
        list[i] = list[list.size() - 1];
        list.pop_back();
        return true;
    }
    return false;
}

void remove_line_object(Allocator& allocator, Array<LineObject*>& list, LineObject* line_object) {
    // Only an object found in the list is deleted. The search compares pointers without reading
    // through them, so an unknown or null pointer does nothing.
    if (take_line_object(list, line_object))
        allocator.delete_object(line_object);
}

Vector3 line_perpendicular(const Vector3& n) {
    // Picks the candidate that cannot vanish for a unit n. With |n.z| below 0.5 the x and y part
    // is long enough; otherwise n.z itself is. Both (1, 0, 0) and (0, 0, 1) give (0, 1, 0).
    Vector3 u = n.z > -0.5f && n.z < 0.5f ? Vector3{-n.y, n.x, 0} : Vector3{0, n.z, -n.y};
    // Either candidate is already perpendicular to n, so this takes out no more than rounding
    // error.
    u = u - n * dot(u, n);
    const f32 l = length(u);
    // Catches a zero n and, being negated, NaN as well.
    if (!(l >= 1e-4f))
        return Vector3{0, 0, 0};
    return u * (1.0f / l);
}

void LineObject::add_circle(u32 colour, const Vector3& centre, f32 radius, const Vector3& normal, i32 segments) {
    const u32 n = bounded_count(segments, max_line_shape_segments);
    if (n == 0)
        return;
    const Vector3 u = line_perpendicular(normal);
    const Vector3 v = cross(normal, u);
    const f32 step = full_turn / static_cast<f32>(n);
    Vector3 previous = centre + u * radius;
    // Runs to n inclusive so that the last line closes the ring: 4 segments put points at 90, 180,
    // 270 and 360 degrees. Each angle is computed from i, so rounding does not build up from step
    // to step.
    for (u32 i = 1; i <= n; ++i) {
        const f32 t = step * static_cast<f32>(i);
        const Vector3 point = centre + (u * std::cos(t) + v * std::sin(t)) * radius;
        add_line(colour, previous, point);
        previous = point;
    }
}

void LineObject::add_arc(u32 colour, const Vector3& centre, const Vector3& start, const Vector3& axis, f32 angle,
                         i32 segments) {
    const u32 n = bounded_count(segments, max_line_shape_segments);
    if (n == 0)
        return;
    const Vector3 d = start - centre;
    const f32 c = length(d);
    // A start on the centre leaves no direction: the arc collapses onto it.
    const Vector3 dir = c > 0 ? d * (1.0f / c) : Vector3{0, 0, 0};
    // A positive angle turns opposite to add_circle: start direction x with axis z gives side -y.
    // add_half_sphere relies on this to make its arcs bulge the right way. The axis should be
    // perpendicular to the start direction, or the curve is not circular.
    const Vector3 side = cross(dir, axis);
    const f32 step = angle / static_cast<f32>(n);
    Vector3 previous = centre + dir * c;
    for (u32 i = 1; i <= n; ++i) {
        const f32 t = step * static_cast<f32>(i);
        const Vector3 point = centre + (dir * std::cos(t) + side * std::sin(t)) * c;
        add_line(colour, previous, point);
        previous = point;
    }
}

void LineObject::add_sphere(u32 colour, const Vector3& centre, f32 radius, i32 segments, i32 parts) {
    const u32 p = bounded_count(parts, max_line_shape_parts);
    // A zero radius would divide zero by zero in scaled_segments, so it leaves early.
    if (radius == 0.0f || p == 0)
        return;
    const Vector3 axes[3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    for (u32 i = 0; i < p; ++i) {
        // i stays below p, so the offset stays inside the sphere and the square root is real. With
        // radius 2 and 2 parts the offsets are 0 and 1, and the second circles have radius 1.73;
        // 32 segments become 28 there.
        const f32 off = static_cast<f32>(i) * radius / static_cast<f32>(p);
        const f32 rad = std::sqrt(radius * radius - off * off);
        const i32 s = scaled_segments(segments, rad, radius);
        for (const Vector3& axis : axes)
            add_circle(colour, centre + axis * off, rad, axis, s);
        // At offset 0 both sides coincide, so the mirrored circles start with the second slice. 2
        // parts give 3 + 6 = 9 circles.
        if (i > 0)
            for (const Vector3& axis : axes)
                add_circle(colour, centre - axis * off, rad, axis, s);
    }
}

// The dome bulges along -normal, with its open rim at centre. Circles shrink towards the tip while
// half-turn arcs run from rim to rim over it. A zero radius draws nothing, as scaled_segments then
// returns 0.
void LineObject::add_half_sphere(u32 colour, const Vector3& centre, f32 radius, const Vector3& normal, i32 segments,
                                 i32 parts) {
    const u32 p = bounded_count(parts, max_line_shape_parts);
    if (p == 0)
        return;
    const Vector3 u = line_perpendicular(normal);
    const Vector3 w = cross(normal, u);
    for (u32 i = 0; i < p; ++i) {
        const f32 off = static_cast<f32>(i) * radius / static_cast<f32>(p);
        const f32 rad = std::sqrt(radius * radius - off * off);
        const i32 s = scaled_segments(segments, rad, radius);
        add_circle(colour, centre - normal * off, rad, -normal, s);
        const Vector3 along_u = centre + u * off;
        const Vector3 along_w = centre + w * off;
        // The start and axis are paired so that cross(start direction, axis) is -normal in all
        // four arcs. Changing one sign alone would flip that arc to the open side.
        add_arc(colour, along_u, along_u + w * rad, u, half_turn, s);
        add_arc(colour, along_w, along_w + u * rad, -w, half_turn, s);
        if (i > 0) {
            const Vector3 back_u = centre - u * off;
            const Vector3 back_w = centre - w * off;
            add_arc(colour, back_u, back_u - w * rad, -u, half_turn, s);
            add_arc(colour, back_w, back_w - u * rad, w, half_turn, s);
        }
    }
}

void LineObject::add_box(u32 colour, const Matrix4x4& pose, const Vector3& e) {
    // e holds half extents. An edge is drawn only from its negative end, so each of the 12 edges
    // appears once: 4 corners for each of the 3 axes.
    for (int i = -1; i <= 1; i += 2)
        for (int j = -1; j <= 1; j += 2)
            for (int k = -1; k <= 1; k += 2) {
                const Vector3 corner = transform_point(Vector3{i * e.x, j * e.y, k * e.z}, pose);
                if (i < 0)
                    add_line(colour, corner, transform_point(Vector3{e.x, j * e.y, k * e.z}, pose));
                if (j < 0)
                    add_line(colour, corner, transform_point(Vector3{i * e.x, e.y, k * e.z}, pose));
                if (k < 0)
                    add_line(colour, corner, transform_point(Vector3{i * e.x, j * e.y, e.z}, pose));
            }
}

void LineObject::add_capsule(u32 colour, const Vector3& from, const Vector3& to, f32 radius, i32 segments,
                             i32 side_lines) {
    Vector3 a = to - from;
    const f32 l = length(a);
    // When both ends coincide the axis is zero, and so are u and w. The side lines and caps then
    // shrink to points.
    a = l > 0 ? a * (1.0f / l) : Vector3{0, 0, 0};
    const Vector3 u = line_perpendicular(a);
    const Vector3 w = cross(a, u);
    const u32 sides = bounded_count(side_lines, max_line_shape_segments);
    for (u32 i = 0; i < sides; ++i) {
        const f32 t = static_cast<f32>(i) / static_cast<f32>(sides) * full_turn;
        const Vector3 o = (u * std::cos(t) + w * std::sin(t)) * radius;
        add_line(colour, from + o, to + o);
    }
    // add_half_sphere bulges against its normal, so passing the axis at from and its negative at
    // to makes both caps face outwards.
    add_half_sphere(colour, from, radius, a, segments, 2);
    add_half_sphere(colour, to, radius, -a, segments, 2);
}

void LineObject::add_axes(const Matrix4x4& pose, f32 length) {
    const Vector3 t{pose.m[3][0], pose.m[3][1], pose.m[3][2]};
    const u32 colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    // Rows 0 to 2 of the pose are its local axes and row 3 its origin. They are not normalised, so
    // a scaled pose draws longer lines.
    for (int row = 0; row < 3; ++row)
        add_line(colours[row], t, t + Vector3{pose.m[row][0], pose.m[row][1], pose.m[row][2]} * length);
}

}  // namespace torven
