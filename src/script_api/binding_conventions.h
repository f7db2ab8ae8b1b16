#pragma once
// How every script binding reads the engine values a script hands it and
// hands engine values back: boxes, handles, unit references and math
// temporaries.
//
// A box is a full userdata holding one object pointer whose metatable is
// its module's table (registry[module]), so `World.update(w)` and
// `w:update()` are the same call. A handle is a light userdata holding the
// object pointer. A unit is an odd light userdata (UnitReference). A math
// temporary is a light userdata pointing at a tagged entry of the state's
// pools.
//
// Script functions raise no script errors of their own: a reader given a
// value that is not what it expects (a number, nil, a foreign userdata, a
// box of another module, a stale unit, a temporary of another kind) logs
// one line naming the function and answers false or null, and the binding
// then returns no results. Main-state or worker-state thread only.
//
//   World* world = read_box<World>(L, 1, "World", "World.update");
//   if (!world) return 0;

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class Unit;

// Logs "<function>: argument <index> is not a <expected>".
void log_bad_argument(const char* function, int index, const char* expected);

// Pushes a new box of object with registry[module] as its metatable.
void push_box(lua_State* state, const char* module, void* object);
// The pointer held by the box of module at index, or null (logged) for any
// other value, a box of another module among them.
void* box_pointer(lua_State* state, int index, const char* module, const char* function);
template <class T>
T* read_box(lua_State* state, int index, const char* module, const char* function) {
    return static_cast<T*>(box_pointer(state, index, module, function));
}

// The pointer of a handle at index: a non-null light userdata that is
// neither a unit reference nor a math temporary; null (logged) otherwise.
// A handle that outlived its object cannot be told apart here; releasing
// functions are the caller's contract.
void* handle_pointer(lua_State* state, int index, const char* function);
template <class T>
T* read_handle(lua_State* state, int index, const char* function) {
    return static_cast<T*>(handle_pointer(state, index, function));
}

// The live unit of the unit reference at index, or null (logged) for any
// other value and for a reference whose unit is gone.
Unit* read_unit(lua_State* state, int index, const char* function);

// Copies the floats of a math temporary of exactly that kind into out
// (3, 4 or 16 floats); false (logged) for anything else, temporaries of
// the other kinds included.
bool read_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]);
bool read_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]);
bool read_matrix4x4_argument(lua_State* state, int index, const char* function, f32 out[16]);

// A number at index, read as lua_tonumber reads it (a value that is not a
// number reads as 0), that is finite in single precision; false for NaN, an
// infinity or a number beyond the f32 range, logged as
// "<function>: argument <index> is not a finite number". A value that would
// stay NaN or infinite in an engine object for good is refused this way.
bool read_finite_argument(lua_State* state, int index, const char* function, f32& out);
// True when the count values read from the argument at index are all
// finite; false, logged as read_finite_argument logs, otherwise.
bool finite_values(const char* function, int index, const f32* values, u32 count);
// The math readers above for values that end in engine state (poses,
// positions, colours): a temporary with a component that is not finite, or
// a quaternion whose squared length is not (its rotation block would be
// NaN), is refused with the same log line.
bool read_finite_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]);
bool read_finite_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]);
bool read_finite_matrix4x4_argument(lua_State* state, int index, const char* function, f32 out[16]);

// The name at index as messages give it: its text, or "(not a name)" for a
// value that is not text (nor a number).
const char* name_text(lua_State* state, int index);
// The text of an argument that names something (a resource, a group): a
// text, or a finite number as Lua writes it; null, logged as "<function>:
// argument <index> is not a text", for a value that names nothing (nil, a
// boolean, a table, NaN), which would otherwise read as the id 0.
const char* read_name_argument(lua_State* state, int index, const char* function);

// Optional arguments: one is left out when the call has fewer arguments or
// passes nil at its position, so a script leaves out an optional argument
// that has later ones after it by passing nil
// (World.spawn_unit(w, unit, position, nil, material)). Every optional
// argument is read this way; one given takes its reader's checks.
bool argument_given(lua_State* state, int index);
// The finite readers for optional arguments: true, out untouched, when the
// argument is left out.
bool read_optional_finite_argument(lua_State* state, int index, const char* function, f32& out);
bool read_optional_finite_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]);
bool read_optional_finite_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]);

// The kind of math temporary at index (0 when it is none): the tag of its
// entry, looked up only after the address is known to lie in that pool.
u32 temporary_tag(lua_State* state, int index);

// The rotation block of a quaternion (x, y, z, w) in the engine's
// row-vector convention, rows 0 to 2 of a pose; a zero quaternion gives
// s = 1.
void rotation_rows(const f32 q[4], f32 rows[3][3]);

}  // namespace torven
