// The Game module: the main script's interface to script jobs.

#include "foundation/threads/job_system.h"
#include "script/lua_environment.h"
#include "script/my_game.h"
#include "script/script_job_system.h"
#include "script/script_registrars.h"
#include "script/script_thread_environment.h"
#include "script/unit_reference.h"

namespace torven {

namespace {

ScriptJobSystem& jobs_of(lua_State* L) {
    return *static_cast<ScriptJobSystem*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Game.add_job(function name, unit): the unit is decoded at once and kept as
// its handle; anything but a unit reference queues the job without a unit.
int script_game_add_job(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    u32 handle = ScriptJob::no_unit;
    if (lua_type(L, 2) == LUA_TLIGHTUSERDATA) {
        const void* reference = lua_touserdata(L, 2);
        if (UnitReference::is_reference(reference))
            handle = UnitReference::generation(reference) << 16 | UnitReference::slot(reference);
    }
    jobs_of(L).add_job(name, handle);
    return 0;
}

// Game.set_job_global(name, optional number): nil unless a number is given.
int script_game_set_job_global(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const bool has_value = lua_type(L, 2) == LUA_TNUMBER;
    jobs_of(L).set_job_global(name, has_value, has_value ? static_cast<f32>(lua_tonumber(L, 2)) : 0.0f);
    return 0;
}

int script_game_run_jobs(lua_State* L) {
    jobs_of(L).run();
    return 0;
}

// Requires the script in the calling pool thread's own state; the result is
// not looked at.
void require_job(JobContext* context) {
    LuaEnvironment* environment = script_thread_environment;
    if (!environment)
        return;
    lua_State* state = environment->state();
    const int top = lua_gettop(state);
    environment->require(static_cast<const char*>(context->data));
    lua_settop(state, top);
}

// Game.job_thread_require(script name): runs the script once in every pool
// thread's state and waits. The script resource is looked up by each thread
// itself: lookups only read the resource manager's table, which the main
// thread does not change while it waits here.
int script_game_job_thread_require(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    JobSystem* job_system = jobs_of(L).job_system();
    if (job_system) {
        const JobDesc job{&require_job, const_cast<char*>(name), "require_job", 0};
        job_system->wait(job_system->run_on_all_threads(job));
    }
    return 0;
}

}  // namespace

void register_game_script_api(LuaEnvironment& environment, ScriptJobSystem& jobs) {
    environment.add_module_function("Game", "add_job", &script_game_add_job, &jobs);
    environment.add_module_function("Game", "set_job_global", &script_game_set_job_global, &jobs);
    environment.add_module_function("Game", "run_jobs", &script_game_run_jobs, &jobs);
    environment.add_module_function("Game", "job_thread_require", &script_game_job_thread_require, &jobs);
}

void register_game_script_api(LuaEnvironment& environment, MyGame* game) {
    register_game_script_api(environment, game->script_jobs());
}

}  // namespace torven
