#pragma once
// The standard libraries a script state gets and the globals that replace
// the file-based ones.
//
// open_script_libraries opens base, package, table, os, string, math, debug
// and jit, in that order, without what would let content reach files,
// processes or native code: no io library; os keeps only clock, date, time
// and difftime; package has no loadlib, loaders, searchpath or preloaded
// native modules (ffi among them); debug has no interactive console and no
// access to the registry or to upvalues; loadstring accepts source text only.
// The C functions below are the engine's `require`, `dofile` (both closures
// with the environment as upvalue 1) and `print`. All run on the thread that
// owns the state.
//
//   open_script_libraries(L);
//   lua_pushcfunction(L, &lua_print);  lua_setglobal(L, "print");

#include <lua.hpp>

namespace torven {

void open_script_libraries(lua_State* state);

// require(name): runs LuaEnvironment::require; raises its error again, or
// returns the module's value.
int lua_require(lua_State* state);
// dofile(name): runs LuaEnvironment::load_script; raises its error again, or
// returns every value the chunk returned.
int lua_dofile(lua_State* state);
// print(...): the texts of the current global tostring of each argument,
// joined by tabs, logged under "Lua".
int lua_print(lua_State* state);

}  // namespace torven
