#pragma once
// The call-stack text appended to every script error.
//
// Writes "stack traceback:\n" and one line per frame from first_level up:
// "\t" short source ":" [current line ":"], then " in function " and the name
// when the frame has one, otherwise " ?" for a C function or a tail call,
// " in main chunk " for a main chunk, or " in function <" source ":" line
// defined ">" for a Lua function; then "\n". There is no depth limit. Runs on
// the thread that owns the state.
//
//   write_lua_traceback(L, text, 1);

#include <lua.hpp>

namespace torven {

class StringStream;

void write_lua_traceback(lua_State* state, StringStream& stream, int first_level);

}  // namespace torven
