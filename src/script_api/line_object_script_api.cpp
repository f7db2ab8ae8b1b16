// The LineObject script module: filling a world's line objects with lines
// and shapes and sending them to be drawn. Argument 1 is the LineObject
// handle (World.create_line_object), except for dispatch, which takes the
// World box first. A colour is the Quaternion temporary Color makes, (a, r,
// g, b) in (x, y, z, w), packed as ARGB from each component's low 8 bits.
//
// An optional count left out (or given as nil) takes its default. A shape
// given more arguments than it takes adds nothing (logged). Points, radii,
// lengths and counts that are not finite are refused (logged).

#include <cmath>

#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/render_handles.h"
#include "script_api/world_binding.h"
#include "world/line_object.h"
#include "world/world.h"

namespace torven {

namespace {

constexpr i32 default_segments = 20;
constexpr i32 default_parts = 2;
constexpr i32 default_capsule_ignored = 4;
constexpr i32 default_side_lines = 10;

// The low 8 bits of a number truncated toward zero; 0 for values no 64-bit
// integer holds (NaN, infinities), whose conversion would be undefined.
u32 low_byte(f32 value) {
    if (!(std::fabs(value) < 9.2e18f))
        return 0;
    return static_cast<u32>(static_cast<i64>(value)) & 0xFFu;
}

bool read_colour(lua_State* L, int index, const char* function, u32& out) {
    f32 q[4];
    if (!read_quaternion_argument(L, index, function, q))
        return false;
    out = low_byte(q[0]) << 24 | low_byte(q[1]) << 16 | low_byte(q[2]) << 8 | low_byte(q[3]);
    return true;
}

bool read_point(lua_State* L, int index, const char* function, Vector3& out) {
    return read_finite_vector3_argument(L, index, function, &out.x);
}

// An integer argument; NaN is 0 and values past the i32 range are clamped.
i32 count_argument(lua_State* L, int index) {
    const lua_Number n = lua_tonumber(L, index);
    if (!(n == n))
        return 0;
    if (n <= -2147483648.0)
        return INT32_MIN;
    if (n >= 2147483647.0)
        return INT32_MAX;
    return static_cast<i32>(n);
}

i32 optional_count(lua_State* L, int index, i32 fallback) {
    return argument_given(L, index) ? count_argument(L, index) : fallback;
}

// An optional count that, when given, is a finite number (logged if not).
bool read_count(lua_State* L, int index, const char* function, i32 fallback, i32& out) {
    f32 checked;
    if (!read_optional_finite_argument(L, index, function, checked))
        return false;
    out = optional_count(L, index, fallback);
    return true;
}

// False, logged, when the call has more arguments than the shape takes.
bool within_arguments(lua_State* L, const char* function, int most) {
    if (lua_gettop(L) <= most)
        return true;
    log_message("Script", "%s: takes at most %d arguments, was given %d; nothing added", function, most,
                lua_gettop(L));
    return false;
}

int line_object_dispatch(lua_State* L) {
    World* world = read_world(L, 1, "LineObject.dispatch");
    World* owner = nullptr;
    LineObject* line_object = world ? read_line_object(L, 2, "LineObject.dispatch", &owner) : nullptr;
    if (!line_object)
        return 0;
    if (owner != world) {
        log_message("Script", "LineObject.dispatch: argument 2 is a line object of another world");
        return 0;
    }
    world->dispatch_line_object(line_object);
    return 0;
}

int line_object_reset(lua_State* L) {
    if (LineObject* line_object = read_line_object(L, 1, "LineObject.reset"))
        line_object->reset();
    return 0;
}

int line_object_add_line(lua_State* L) {
    const char* function = "LineObject.add_line";
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Vector3 from, to;
    if (!line_object || !read_colour(L, 2, function, colour) || !read_point(L, 3, function, from) ||
        !read_point(L, 4, function, to))
        return 0;
    line_object->add_line(colour, from, to);
    return 0;
}

int line_object_add_circle(lua_State* L) {
    const char* function = "LineObject.add_circle";
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Vector3 centre, normal;
    f32 radius;
    i32 segments;
    if (!line_object || !read_colour(L, 2, function, colour) || !read_point(L, 3, function, centre) ||
        !read_finite_argument(L, 4, function, radius) || !read_point(L, 5, function, normal) ||
        !read_count(L, 6, function, default_segments, segments))
        return 0;
    line_object->add_circle(colour, centre, radius, normal, segments);
    return 0;
}

int line_object_add_sphere(lua_State* L) {
    const char* function = "LineObject.add_sphere";
    if (!within_arguments(L, function, 6))
        return 0;
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Vector3 centre;
    f32 radius;
    i32 segments, parts;
    if (!line_object || !read_colour(L, 2, function, colour) || !read_point(L, 3, function, centre) ||
        !read_finite_argument(L, 4, function, radius) || !read_count(L, 5, function, default_segments, segments) ||
        !read_count(L, 6, function, default_parts, parts))
        return 0;
    line_object->add_sphere(colour, centre, radius, segments, parts);
    return 0;
}

int line_object_add_half_sphere(lua_State* L) {
    const char* function = "LineObject.add_half_sphere";
    if (!within_arguments(L, function, 7))
        return 0;
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Vector3 centre, normal;
    f32 radius;
    i32 segments, parts;
    if (!line_object || !read_colour(L, 2, function, colour) || !read_point(L, 3, function, centre) ||
        !read_finite_argument(L, 4, function, radius) || !read_point(L, 5, function, normal) ||
        !read_count(L, 6, function, default_segments, segments) || !read_count(L, 7, function, default_parts, parts))
        return 0;
    line_object->add_half_sphere(colour, centre, radius, normal, segments, parts);
    return 0;
}

int line_object_add_box(lua_State* L) {
    const char* function = "LineObject.add_box";
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Matrix4x4 pose;
    Vector3 extents;
    if (!line_object || !read_colour(L, 2, function, colour) ||
        !read_finite_matrix4x4_argument(L, 3, function, &pose.m[0][0]) || !read_point(L, 4, function, extents))
        return 0;
    line_object->add_box(colour, pose, extents);
    return 0;
}

int line_object_add_capsule(lua_State* L) {
    const char* function = "LineObject.add_capsule";
    if (!within_arguments(L, function, 8))
        return 0;
    LineObject* line_object = read_line_object(L, 1, function);
    u32 colour;
    Vector3 from, to;
    f32 radius;
    i32 segments, side_lines;
    if (!line_object || !read_colour(L, 2, function, colour) || !read_point(L, 3, function, from) ||
        !read_point(L, 4, function, to) || !read_finite_argument(L, 5, function, radius) ||
        !read_count(L, 6, function, default_segments, segments) ||
        !read_count(L, 8, function, default_side_lines, side_lines))
        return 0;
    // The second count is taken and not used: the ends are half spheres of
    // two parts.
    (void)optional_count(L, 7, default_capsule_ignored);
    line_object->add_capsule(colour, from, to, radius, segments, side_lines);
    return 0;
}

int line_object_add_axes(lua_State* L) {
    const char* function = "LineObject.add_axes";
    LineObject* line_object = read_line_object(L, 1, function);
    Matrix4x4 pose;
    f32 length = 1.0f;
    if (!line_object || !read_finite_matrix4x4_argument(L, 2, function, &pose.m[0][0]) ||
        !read_optional_finite_argument(L, 3, function, length))
        return 0;
    line_object->add_axes(pose, length);
    return 0;
}

}  // namespace

void register_line_object_script_api(LuaEnvironment& environment) {
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"dispatch", &line_object_dispatch},       {"reset", &line_object_reset},
        {"add_line", &line_object_add_line},       {"add_circle", &line_object_add_circle},
        {"add_sphere", &line_object_add_sphere},   {"add_half_sphere", &line_object_add_half_sphere},
        {"add_box", &line_object_add_box},         {"add_capsule", &line_object_add_capsule},
        {"add_axes", &line_object_add_axes},
    };
    for (const auto& f : functions)
        environment.add_module_function("LineObject", f.name, f.function, nullptr);
}

}  // namespace torven
