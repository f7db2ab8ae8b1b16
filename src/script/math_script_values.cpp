/*
 * Moves vectors, quaternions, matrices, numbers and booleans between a Lua stack and C++. The
 * readers get a float pointer from LuaStack and copy the values out, while the entry functions
 * return the pointer itself for setters to write through. The push_result overloads add the result
 * count a C function must return. The text helpers build a string in temporary memory and hand it
 * to Lua in one piece.
 */
#include "script/math_script_values.h"

#include <cstring>

#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

Vector3 read_vector3(const LuaStack& stack, int i) {
    const f32* v = stack.to_vector3(i);
    return {v[0], v[1], v[2]};
}

Quaternion read_quaternion(const LuaStack& stack, int i) {
    // Only four floats are read, so a Matrix4x4 temporary passed here yields its first four as x,
    // y, z and w.
    const f32* q = stack.to_quaternion(i);
    return {q[0], q[1], q[2], q[3]};
}

Matrix4x4 read_matrix4x4(const LuaStack& stack, int i) {
    Matrix4x4 m;
    std::memcpy(m.m, stack.to_matrix4x4(i), sizeof m.m);
    return m;
}

// Temporaries live in their environment's writable pools; the readers hand
// them out as const only because most callers just read.
f32* vector3_entry(const LuaStack& stack, int i) { return const_cast<f32*>(stack.to_vector3(i)); }

f32* matrix4x4_entry(const LuaStack& stack, int i) { return const_cast<f32*>(stack.to_matrix4x4(i)); }

void push_vector3(const LuaStack& stack, const Vector3& v) {
    const f32 values[3] = {v.x, v.y, v.z};
    stack.push_vector3(values);
}

void push_quaternion(const LuaStack& stack, const Quaternion& q) {
    const f32 values[4] = {q.x, q.y, q.z, q.w};
    stack.push_quaternion(values);
}

void push_matrix4x4(const LuaStack& stack, const Matrix4x4& m) { stack.push_matrix4x4(&m.m[0][0]); }

int push_result(lua_State* state, const Vector3& v) {
    push_vector3(LuaStack(state), v);
    return 1;
}

int push_result(lua_State* state, const Quaternion& q) {
    push_quaternion(LuaStack(state), q);
    return 1;
}

int push_result(lua_State* state, const Matrix4x4& m) {
    push_matrix4x4(LuaStack(state), m);
    return 1;
}

int push_result(lua_State* state, f32 value) {
    lua_pushnumber(state, value);
    return 1;
}

int push_result(lua_State* state, bool value) {
    lua_pushboolean(state, value ? 1 : 0);
    return 1;
}

u32 read_index(const LuaStack& stack, int i, u32 count) {
    const lua_Number value = lua_tonumber(stack.state, stack.index(i));
    // The test is negated so that NaN, which fails every comparison, is refused too. Fractions
    // pass and are cut off below: with count 3, 3.9 becomes index 2, while 0.5 and 4 raise the
    // error.
    if (!(value >= 1.0 && value < count + 1.0))
        luaL_error(stack.state, "bad argument #%d (index %f out of range 1 to %d)", stack.index(i), value,
                   static_cast<int>(count));
    return static_cast<u32>(value) - 1;
}

void write_floats(StringStream& text, const f32* values, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (i > 0)
            text << ", ";
        text << values[i];
    }
}

void push_text(const LuaStack& stack, StringStream& text) {
    lua_pushlstring(stack.state, text.chars().data(), text.length());
}

void push_float_list(const LuaStack& stack, const f32* values, u32 n) {
    // lua_pushlstring copies the characters, so the text may end with this allocator when the
    // function returns.
    TempAllocator ta;
    StringStream text(ta);
    text << "(";
    write_floats(text, values, n);
    text << ")";
    push_text(stack, text);
}

}  // namespace torven
