// The Math module: ray and point tests against oriented boxes, boxes against
// frustum planes, box merging, and random numbers from the process-wide
// random state.

#include <cmath>

#include "foundation/containers/random.h"
#include "foundation/math/math_helpers.h"
#include "script/lua_environment.h"
#include "script/math_operations.h"
#include "script/math_script_api.h"
#include "script/math_script_values.h"

namespace torven {

namespace {

constexpr f32 largest_float = 3.4028235e38f;

f32 component(const Vector3& v, u32 k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// The eight corners of the box (pose, +-half extents) in the pose's parent
// frame.
void box_corners(const Matrix4x4& pose, const Vector3& extents, Vector3 corners[8]) {
    for (u32 i = 0; i < 8; ++i) {
        const Vector3 local{i & 1 ? extents.x : -extents.x, i & 2 ? extents.y : -extents.y,
                            i & 4 ? extents.z : -extents.z};
        corners[i] = transform_point(pose, local);
    }
}

// (from, direction, box pose, half extents): the ray parameter of the first
// hit in units of direction's length (the exit when from is inside), or -1.
int script_math_ray_box_intersection(lua_State* L) {
    LuaStack s(L);
    const Vector3 from = read_vector3(s, 1), direction = read_vector3(s, 2);
    const Matrix4x4 pose = read_matrix4x4(s, 3);
    const Vector3 extents = read_vector3(s, 4);
    Matrix4x4 inverse;
    matrix4x4_inverse(inverse, pose);
    const Vector3 o = transform_point(inverse, from), d = transform_vector(inverse, direction);

    f32 t_min = -largest_float, t_max = largest_float;
    for (u32 k = 0; k < 3; ++k) {
        const f32 e = component(extents, k), ok = component(o, k), dk = component(d, k);
        if (dk != 0.0f) {
            const f32 t1 = (e - ok) / dk, t2 = (-e - ok) / dk;
            t_min = std::fmax(t_min, std::fmin(t1, t2));
            t_max = std::fmin(t_max, std::fmax(t1, t2));
        } else if (ok < -e || ok > e) {
            lua_pushnumber(L, -1.0);
            return 1;
        }
    }
    if (t_max < t_min || t_max < 0.0f)
        lua_pushnumber(L, -1.0);
    else
        lua_pushnumber(L, t_min >= 0.0f ? t_min : t_max);
    return 1;
}

// Strictly inside: a point on a face is outside. The pose's rows are taken
// as unit axes.
int script_math_point_in_box(lua_State* L) {
    LuaStack s(L);
    const Vector3 point = read_vector3(s, 1);
    const Matrix4x4 pose = read_matrix4x4(s, 2);
    const Vector3 extents = read_vector3(s, 3);
    const Vector3 d = vector3_subtract(point, row(pose, 3));
    bool inside = true;
    for (u32 k = 0; k < 3; ++k) {
        const f32 p = vector3_dot(d, row(pose, k)), e = component(extents, k);
        inside = inside && -e < p && p < e;
    }
    lua_pushboolean(L, inside);
    return 1;
}

// (box pose, half extents, normal1, d1, normal2, d2, ...): true when every
// corner lies on the inner side (dot(normal, corner) - d <= 0) of every
// plane. Pairs are read while both of their arguments exist.
int script_math_box_in_frustum(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 pose = read_matrix4x4(s, 1);
    const Vector3 extents = read_vector3(s, 2);
    Vector3 corners[8];
    box_corners(pose, extents, corners);
    const int top = lua_gettop(L);
    for (int i = 3; i + 1 <= top; i += 2) {
        const Vector3 normal = read_vector3(s, i);
        const f32 d = s.to_float(i + 1);
        for (const Vector3& corner : corners) {
            if (vector3_dot(normal, corner) - d > 0.0f) {
                lua_pushboolean(L, 0);
                return 1;
            }
        }
    }
    lua_pushboolean(L, 1);
    return 1;
}

// (pose1, extents1, pose2, extents2, ...): the box, in the frame of the
// first pose, around every given box: the first pose moved to the merged
// box's centre, and the merged half extents.
int script_math_merge_boxes(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 first = read_matrix4x4(s, 1);
    Matrix4x4 to_first;
    matrix4x4_inverse(to_first, first);
    Oobb merged{first, {largest_float, largest_float, largest_float}, {-largest_float, -largest_float, -largest_float}};
    const int top = lua_gettop(L);
    for (int i = 1; i + 1 <= top; i += 2) {
        Vector3 corners[8];
        box_corners(read_matrix4x4(s, i), read_vector3(s, i + 1), corners);
        for (const Vector3& corner : corners) {
            const Vector3 p = transform_point(to_first, corner);
            const Vector3 low = merged.min, high = merged.max;
            merged.min = Vector3{std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
            merged.max = Vector3{std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
        }
    }
    Oobb centred;
    center_oobb(centred, merged);
    push_matrix4x4(s, centred.pose);
    push_vector3(s, centred.max);
    return 2;
}

// () a number in [0, 1); (n) an integer from 1 to n; (m, n) from m to n.
// r is the new random state over 2^32 in double precision: in single
// precision, states from 0xFFFFFF80 up round r to 1, and Math.random(6)
// could then return 7.
int script_math_random(lua_State* L) {
    LuaStack s(L);
    const int count = lua_gettop(L);
    const f64 r = static_cast<f64>(next_random()) / 4294967296.0;
    if (count == 0) {
        lua_pushnumber(L, r);
    } else if (count == 1) {
        const f64 n = s.to_float(1);
        lua_pushnumber(L, std::floor(n * r + 1.0));
    } else {
        const f64 m = s.to_float(1), n = s.to_float(2);
        lua_pushnumber(L, std::floor((n - m + 1.0) * r + m));
    }
    return 1;
}

}  // namespace

void register_math_functions(LuaEnvironment& environment) {
    static const luaL_Reg functions[] = {
        {"ray_box_intersection", &script_math_ray_box_intersection},
        {"point_in_box", &script_math_point_in_box},
        {"box_in_frustum", &script_math_box_in_frustum},
        {"merge_boxes", &script_math_merge_boxes},
        {"random", &script_math_random},
    };
    for (const luaL_Reg& f : functions)
        environment.add_module_function("Math", f.name, f.func, nullptr);
}

}  // namespace torven
