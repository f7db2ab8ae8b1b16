#pragma once
// How the math script modules read their arguments and push their results.
//
// Temporaries are read by copying their floats out of the entry (past the
// tag), so a function reads every argument before it pushes anything.
// Readers raise a Lua error for a value that is not a temporary of a fitting
// kind: a Vector3 reader takes any of the three kinds (each holds at least
// three floats), a Quaternion reader a Quaternion or Matrix4x4 temporary, a
// Matrix4x4 reader only a Matrix4x4 temporary; nothing is read through any
// other pointer. Results become new temporaries of the state's own
// environment. Called on the thread that owns the state.
//
//   Vector3 a = read_vector3(stack, 1), b = read_vector3(stack, 2);
//   push_vector3(stack, vector3_add(a, b));  return 1;

#include <lua.hpp>

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"
#include "script/lua_stack.h"

namespace torven {

class StringStream;

Vector3 read_vector3(const LuaStack& stack, int i);
Quaternion read_quaternion(const LuaStack& stack, int i);
Matrix4x4 read_matrix4x4(const LuaStack& stack, int i);
// The floats of the temporary at i, for the setters that change it in place
// (three for a Vector3 reader's kinds, sixteen for a Matrix4x4).
f32* vector3_entry(const LuaStack& stack, int i);
f32* matrix4x4_entry(const LuaStack& stack, int i);

void push_vector3(const LuaStack& stack, const Vector3& v);
void push_quaternion(const LuaStack& stack, const Quaternion& q);
void push_matrix4x4(const LuaStack& stack, const Matrix4x4& m);

// The pushers above as the one result of a C function: each returns 1.
int push_result(lua_State* state, const Vector3& v);
int push_result(lua_State* state, const Quaternion& q);
int push_result(lua_State* state, const Matrix4x4& m);
int push_result(lua_State* state, f32 value);
int push_result(lua_State* state, bool value);

// The 1-based index argument i (1 to count) as a 0-based index; any other
// value raises a Lua error, so no index reaches past an entry.
u32 read_index(const LuaStack& stack, int i, u32 count);

// Writes the n floats separated by ", " in the stream's default style (six
// significant digits).
void write_floats(StringStream& text, const f32* values, u32 n);
// Pushes the stream's characters as one string.
void push_text(const LuaStack& stack, StringStream& text);
// Pushes "(" + the n floats as write_floats writes them + ")".
void push_float_list(const LuaStack& stack, const f32* values, u32 n);

}  // namespace torven
