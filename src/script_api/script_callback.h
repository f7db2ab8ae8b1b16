#pragma once
// A script function (or table) that the engine keeps to call later, and the
// protected call through which it is called.
//
// The record is {state, registry reference}, made from a copy of the value
// at an index and released when the engine drops the callback. A call
// remembers the stack top, pushes the value (and, for a named method, looks
// it up in the table), pushes the arguments, and calls it protected with all
// results kept. A failed call logs error_format (under "Lua", as every error
// of a script callback) with the error text as its
// one %s and calls the game's script-error hook; the program goes on. The
// stack top is restored afterwards. Thread of the state.
//
//   ScriptCallback callback = make_script_callback(L, 2);
//   call_script_callback(callback, nullptr, "Overlap callback error: %s", game,
//                        [&](lua_State* s) { lua_pushnumber(s, 1); return 1; });
//   release_script_callback(callback);

#include <lua.hpp>

#include "foundation/core/types.h"
#include "script/game.h"

namespace torven {

struct ScriptCallback {
    lua_State* state = nullptr;
    i32 reference = LUA_NOREF;
    i32 padding = 0;

    bool empty() const { return state == nullptr || reference == LUA_NOREF || reference == LUA_REFNIL; }
};
static_assert(sizeof(ScriptCallback) == 16 && alignof(ScriptCallback) == 8, "a pointer and a registry reference");

ScriptCallback make_script_callback(lua_State* state, int index);
// Releases the reference (nothing for an empty record) and empties it.
void release_script_callback(ScriptCallback& callback);

// Calls the function of the record, or its method when method is non-null,
// with the pushed arguments; true when it ran to its end. An empty record,
// or a method the table lacks, fails as a call would. game may be null.
// The pieces of call_script_callback: the protected call of what lies
// above top (the function, then argument_count values), and the function
// that calls method of its first argument with the values after the second.
bool call_script_callback_pushed(const ScriptCallback& callback, int top, int argument_count,
                                 const char* error_format, Game* game);
int call_script_method(lua_State* state);

template <class PushArguments>
bool call_script_callback(const ScriptCallback& callback, const char* method, const char* error_format, Game* game,
                          PushArguments&& push_arguments) {
    lua_State* state = callback.state;
    if (!state)
        return false;
    const int top = lua_gettop(state);
    lua_checkstack(state, 8);
    if (callback.empty())
        lua_pushnil(state);
    else
        lua_rawgeti(state, LUA_REGISTRYINDEX, callback.reference);
    if (method) {
        // The lookup runs inside the protected call (a metamethod may raise).
        lua_pushcfunction(state, &call_script_method);
        lua_insert(state, -2);
        lua_pushstring(state, method);
    }
    const int argument_count = push_arguments(state);
    return call_script_callback_pushed(callback, top, argument_count + (method ? 2 : 0), error_format, game);
}

}  // namespace torven
