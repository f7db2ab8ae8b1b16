// The Quaternion module: rotations as (x, y, z, w) temporaries.

#include <cmath>

#include "foundation/math/math_helpers.h"
#include "script/lua_environment.h"
#include "script/math_operations.h"
#include "script/math_script_api.h"
#include "script/math_script_values.h"

namespace torven {

namespace {

// 2 x atan2(|(x, y, z)|, w): the rotation angle in radians.
f32 rotation_angle(const Quaternion& q) {
    // The vector part's length is never negative, so atan2 lies in 0 to pi and the result in 0 to
    // 2 pi. Only the ratio of the two arguments counts, so a positive scale on q leaves the angle
    // as it is. (0, 0, 0.7071, 0.7071) gives 2 x pi/4 = pi/2, and (0, 0, 0, -1) gives 2 pi.
    const f32 sine = vector3_length(Vector3{q.x, q.y, q.z});
    return 2.0f * std::atan2(sine, q.w);
}

// Lua passes the called table itself as argument 1, so in Quaternion(axis, angle) the axis is
// argument 2 and the angle argument 3.
int script_quaternion_call(lua_State* L) {
    LuaStack s(L);
    const Vector3 axis = read_vector3(s, 2);
    return push_result(L, quaternion_from_axis_angle(axis, s.to_float(3)));
}

int script_quaternion_axis_angle(lua_State* L) {
    LuaStack s(L);
    const Vector3 axis = read_vector3(s, 1);
    return push_result(L, quaternion_from_axis_angle(axis, s.to_float(2)));
}

// The four numbers are stored as given, with no normalising: a w of 2 stays 2.
int script_quaternion_from_elements(lua_State* L) {
    LuaStack s(L);
    return push_result(L, Quaternion{s.to_float(1), s.to_float(2), s.to_float(3), s.to_float(4)});
}

// Leaves four separate numbers in the order from_elements takes them, so
// from_elements(to_elements(q)) rebuilds q.
int script_quaternion_to_elements(lua_State* L) {
    const Quaternion q = read_quaternion(LuaStack(L), 1);
    lua_pushnumber(L, q.x);
    lua_pushnumber(L, q.y);
    lua_pushnumber(L, q.z);
    lua_pushnumber(L, q.w);
    return 4;
}

int script_quaternion_identity(lua_State* L) { return push_result(L, Quaternion{0.0f, 0.0f, 0.0f, 1.0f}); }

int script_quaternion_from_matrix4x4(lua_State* L) {
    const Matrix4x4 m = read_matrix4x4(LuaStack(L), 1);
    Quaternion q;
    return push_result(L, quaternion_from_matrix(q, m));
}

int script_quaternion_look(lua_State* L) {
    LuaStack s(L);
    const Vector3 direction = read_vector3(s, 1), up = read_vector3(s, 2);
    return push_result(L, quaternion_look(direction, up));
}

// Quaternion products do not commute, so the argument order must reach quaternion_multiply
// unchanged.
int script_quaternion_multiply(lua_State* L) {
    LuaStack s(L);
    return push_result(L, quaternion_multiply(read_quaternion(s, 1), read_quaternion(s, 2)));
}

// Compares exactly, without a tolerance. q and -q are the same rotation but compare unequal, and a
// NaN component makes a value unequal even to itself.
int script_quaternion_equal(lua_State* L) {
    LuaStack s(L);
    const Quaternion a = read_quaternion(s, 1), b = read_quaternion(s, 2);
    return push_result(L, a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
}

int script_quaternion_normalize(lua_State* L) {
    return push_result(L, quaternion_normalize(read_quaternion(LuaStack(L), 1)));
}

// The conjugate divided by the squared length, which also inverts quaternions that are not of unit
// length: for (0, 0, 0, 2) the sum is 4, s is 0.25 and the resulting w is 0.5.
int script_quaternion_inverse(lua_State* L) {
    const Quaternion q = read_quaternion(LuaStack(L), 1);
    const f32 sum = quaternion_dot(q, q);
    // A zero quaternion has no inverse; dividing by 1 instead keeps its components zero rather
    // than NaN.
    const f32 s = 1.0f / (sum == 0.0f ? 1.0f : sum);
    return push_result(L, Quaternion{-q.x * s, -q.y * s, -q.z * s, q.w * s});
}

// Equals the inverse only for unit quaternions, as it skips the division by the squared length.
int script_quaternion_conjugate(lua_State* L) {
    const Quaternion q = read_quaternion(LuaStack(L), 1);
    return push_result(L, Quaternion{-q.x, -q.y, -q.z, q.w});
}

int script_quaternion_dot(lua_State* L) {
    LuaStack s(L);
    return push_result(L, quaternion_dot(read_quaternion(s, 1), read_quaternion(s, 2)));
}

int script_quaternion_lerp(lua_State* L) {
    LuaStack s(L);
    const Quaternion a = read_quaternion(s, 1), b = read_quaternion(s, 2);
    return push_result(L, quaternion_lerp(a, b, s.to_float(3)));
}

int script_quaternion_norm(lua_State* L) { return push_result(L, quaternion_norm(read_quaternion(LuaStack(L), 1))); }

int script_quaternion_matrix4x4(lua_State* L) {
    return push_result(L, rotation_matrix(read_quaternion(LuaStack(L), 1)));
}

// The rotation axis (left unnormalised when it has length 0) and the angle.
int script_quaternion_decompose(lua_State* L) {
    const Quaternion q = read_quaternion(LuaStack(L), 1);
    const Vector3 axis{q.x, q.y, q.z};
    const f32 length = vector3_length(axis);
    // At length 0 the reciprocal would be infinite and 0 times infinity is NaN, so the zero axis
    // is pushed as it is. For (0, 0, 0.6, 0.8) the length is 0.6 and the axis becomes (0, 0, 1).
    push_result(L, length == 0.0f ? axis : vector3_scale(axis, 1.0f / length));
    push_result(L, rotation_angle(q));
    return 2;
}

int script_quaternion_angle(lua_State* L) { return push_result(L, rotation_angle(read_quaternion(LuaStack(L), 1))); }

int script_quaternion_rotate(lua_State* L) {
    LuaStack s(L);
    const Quaternion q = read_quaternion(s, 1);
    return push_result(L, quaternion_rotate(q, read_vector3(s, 2)));
}

int script_quaternion_to_string(lua_State* L) {
    LuaStack s(L);
    // The floats are formatted straight from the entry, before the string is pushed.
    push_float_list(s, s.to_quaternion(1), 4);
    return 1;
}

// The row is a template argument, so each axis is a plain C function without an upvalue. Rows 0, 1
// and 2 are registered as right, forward and up.
template <u32 Row>
int script_quaternion_axis(lua_State* L) {
    return push_result(L, row(rotation_matrix(read_quaternion(LuaStack(L), 1)), Row));
}

}  // namespace

void register_quaternion_script_api(LuaEnvironment& environment) {
    static const luaL_Reg functions[] = {
        {"axis_angle", &script_quaternion_axis_angle},
        {"from_elements", &script_quaternion_from_elements},
        {"to_elements", &script_quaternion_to_elements},
        {"identity", &script_quaternion_identity},
        {"from_matrix4x4", &script_quaternion_from_matrix4x4},
        {"look", &script_quaternion_look},
        {"multiply", &script_quaternion_multiply},
        {"equal", &script_quaternion_equal},
        {"normalize", &script_quaternion_normalize},
        {"inverse", &script_quaternion_inverse},
        {"conjugate", &script_quaternion_conjugate},
        {"dot", &script_quaternion_dot},
        {"lerp", &script_quaternion_lerp},
        {"norm", &script_quaternion_norm},
        {"matrix4x4", &script_quaternion_matrix4x4},
        {"decompose", &script_quaternion_decompose},
        {"angle", &script_quaternion_angle},
        {"rotate", &script_quaternion_rotate},
        {"to_string", &script_quaternion_to_string},
        {"forward", &script_quaternion_axis<1>},
        {"up", &script_quaternion_axis<2>},
        {"right", &script_quaternion_axis<0>},
    };
    for (const luaL_Reg& f : functions)
        environment.add_module_function("Quaternion", f.name, f.func, nullptr);
    // Lua looks for __call in the metatable of the called value, so this goes to the module's
    // metatable and not into the module itself.
    environment.add_module_metamethod("Quaternion", "__call", &script_quaternion_call);
}

}  // namespace torven
