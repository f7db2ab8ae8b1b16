#pragma once
// A window on a Lua stack through which the engine's script functions read
// their arguments and push their results.
//
// A LuaStack is {state, base}: a non-negative index i means the slot
// base + i, a negative one is relative to the top as Lua has it. A C function
// called by Lua uses base 0, so its arguments are 1..n. Readers of
// temporaries accept only addresses inside the pools of the state's own
// environment and raise a Lua error for anything else, so a script that
// passes a unit, a number or nil where a vector is expected gets an error
// instead of a read through a stray address. Plain value; used on the thread
// that owns the state.
//
//   LuaStack stack(L);
//   const f32* v = stack.to_vector3(1);  stack.push_vector3(v);

#include <lua.hpp>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/types.h"

namespace torven {

class LuaEnvironment;
class Unit;

struct LuaStack {
    LuaStack() = default;
    explicit LuaStack(lua_State* s, i32 b = 0) : state(s), base(b) {}

    bool is_empty() const { return state == nullptr; }
    // The absolute index of i under the index rule.
    int index(int i) const { return i >= 0 ? i + base : i; }

    bool is_string(int i) const { return lua_type(state, index(i)) == LUA_TSTRING; }
    bool is_table(int i) const { return lua_type(state, index(i)) == LUA_TTABLE; }
    // Null for a value without a text form.
    const char* to_string(int i) const { return lua_tolstring(state, index(i), nullptr); }
    bool to_bool(int i) const { return lua_toboolean(state, index(i)) != 0; }
    f32 to_float(int i) const { return static_cast<f32>(lua_tonumber(state, index(i))); }
    i32 to_int(int i) const { return static_cast<i32>(lua_tointeger(state, index(i))); }
    // The name id of the value's text (the id 0 for a value without text).
    Id64 to_id64(int i) const;
    Id32 to_id32(int i) const { return to_id64(i).id32(); }

    // The floats of a temporary of any of the three kinds (all hold at least
    // three). Raises a Lua error when the value is not one.
    const f32* to_vector3(int i) const;
    // The floats of a Quaternion or Matrix4x4 temporary (at least four).
    const f32* to_quaternion(int i) const;
    // The sixteen floats of a Matrix4x4 temporary.
    const f32* to_matrix4x4(int i) const;
    // The unit of a unit reference, or null when it no longer resolves.
    Unit* to_unit(int i) const;
    // A userdata whose first word is the tag; a null or odd light userdata
    // (a unit reference) and a light userdata outside the pools are never read.
    bool is_vector3(int i) const;
    bool is_quaternion(int i) const;
    bool is_matrix4x4(int i) const;

    void push_string(const char* text) const { lua_pushstring(state, text); }
    void push_light_userdata(void* p) const { lua_pushlightuserdata(state, p); }
    void push_value(int i) const { lua_pushvalue(state, index(i)); }
    void pop(int n) const { lua_settop(state, -n - 1); }
    void push_unit_reference(u32 unit_handle) const;
    void push_registry_value(const int* reference) const { lua_rawgeti(state, LUA_REGISTRYINDEX, *reference); }
    // New temporaries in the environment of this state (registry key 1).
    void push_vector3(const f32* v) const;
    void push_quaternion(const f32* q) const;
    void push_matrix4x4(const f32* m) const;

    lua_State* state = nullptr;
    i32 base = 0;
};

// The environment of a state: the light userdata under registry key 1.
LuaEnvironment* environment_of(lua_State* state);

}  // namespace torven
