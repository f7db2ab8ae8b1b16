#pragma once
// Calls from the engine into scripts that do not end the program: methods of
// global tables, code strings, and callbacks of script objects (flow graphs,
// bindings). Each runs as a protected call under the traceback handler; a
// failure logs one line under "Lua", leaves the stack as it was and reports
// to the game object's script-error hook, and the program goes on. A missing
// table, method or callback only logs (no report); a lookup that itself
// raises (a value that cannot be indexed, a raising __index) counts as
// missing instead of ending the process.
//
// Arguments come as a count and two parallel arrays: kinds (ScriptArgKind)
// and values, one pointer each. All calls run on the thread that owns the
// state.
//
//   const void* values[] = {&dt};  u32 kinds[] = {script_arg_float};
//   call_script_method(stack, "Game", "on_tick", 1, kinds, values);

#include <cstddef>

#include <lua.hpp>

#include "foundation/core/types.h"
#include "script/lua_stack.h"

namespace torven {

// What a script argument's value points at, and how it is pushed.
enum ScriptArgKind : u32 {
    script_arg_nil = 0,            // nothing: nil
    script_arg_unit = 1,           // a u32 unit handle: its unit reference
    script_arg_pointer = 2,        // light userdata of the pointer
    script_arg_object = 3,         // light userdata of the pointer
    script_arg_vector3 = 4,        // three f32: a new Vector3 temporary
    script_arg_float = 5,          // an f32: number
    script_arg_bool = 6,           // an i32: boolean (true when not 0)
    script_arg_string = 7,         // a zero-terminated text: string
    script_arg_id = 8,             // an Id64: its debug text
    script_arg_quaternion = 9,     // four f32: a new Quaternion temporary
};

// An argument of a unit callback: with tag unit_tag, value is the Unit whose
// reference is passed; any other tag passes nothing.
struct CallbackArgument {
    static constexpr u32 unit_tag = 0x94B65FC5u;
    u32 tag;
    void* value;
};
static_assert(sizeof(CallbackArgument) == 16 && offsetof(CallbackArgument, value) == 8,
              "CallbackArgument is {u32 tag, pointer} at natural alignment");

// The message handler of every protected call: replaces the error value by
// its text (empty when it has none), "\n" and the traceback from level 1.
int lua_traceback_handler(lua_State* state);

// Pushes the global table's field method (or the global method) and returns
// true; logs and leaves the stack as it was when either is missing.
bool find_script_method(LuaStack& stack, const char* table, const char* method);
// What find_script_method would find, without a line or a value left on the
// stack: 0 when the function is there, 1 when the table is missing, 2 when
// the method is (a lookup that raises counts as missing).
int missing_script_method(LuaStack& stack, const char* table, const char* method);
void call_script_method(LuaStack& stack, const char* table, const char* method, u32 n, const u32 kinds[],
                        const void* const values[]);
// As call_script_method, but the method gets one new table holding argument
// i under keys[i].
void call_script_method_with_table(LuaStack& stack, const char* table, const char* method, u32 n,
                                   const u32 kinds[], const void* const values[], const char* const keys[]);
void do_string(LuaStack& stack, const char* code, u32 n, const u32 kinds[], const void* const values[]);
// Calls object:name(unit) on the script object registry[reference]; nothing
// for LUA_NOREF.
void call_unit_callback(LuaStack& stack, int reference, const char* name, const CallbackArgument& argument);
// Pushes one argument by its kind; an unknown kind pushes nothing.
void push_script_argument(u32 kind, const void* value, LuaStack& stack);

}  // namespace torven
