#pragma once
// The Lua environment of the calling pool thread, for script jobs.
//
// Each thread of the pool (the main and render threads included) gets its
// own environment while the game runs: the game's "init_script_job" sets it
// on every member and "shutdown_script_job" clears it. Null on any other
// thread and outside that time. Only the owning thread reads or writes it.
//
//   LuaEnvironment* environment = script_thread_environment;

namespace torven {

class LuaEnvironment;

extern thread_local LuaEnvironment* script_thread_environment;

}  // namespace torven
