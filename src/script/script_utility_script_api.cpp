// The utility registrars, and the Script and Profiler modules.

#include "application/application.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

// Script.temp_count(): the counts of the Vector3, Quaternion and Matrix4x4
// pools of this state's environment.
int script_temp_count(lua_State* L) {
    LuaEnvironment& environment = *environment_of(L);
    lua_pushinteger(L, environment.vector3_pool().count());
    lua_pushinteger(L, environment.quaternion_pool().count());
    lua_pushinteger(L, environment.matrix4x4_pool().count());
    return 3;
}

// A count for the pool: 0 up to the storage the pool already has. A count
// past that would only make the pool allocate for entries nobody made, so it
// raises a Lua error, as does a negative one.
template <class Pool>
u32 checked_count(lua_State* L, int argument, const Pool& pool) {
    const lua_Number count = lua_tonumber(L, argument);
    if (!(count >= 0.0 && count <= pool.capacity()))
        luaL_error(L, "bad argument #%d to 'set_temp_count' (count %f outside 0 to %d)", argument, count,
                   static_cast<int>(pool.capacity()));
    return static_cast<u32>(count);
}

// Script.set_temp_count(v, q, m): read the counts with Script.temp_count
// before making temporaries and set them back afterwards to release what was
// made in between; the temporaries made before stay valid.
int script_set_temp_count(lua_State* L) {
    LuaEnvironment& environment = *environment_of(L);
    const u32 v = checked_count(L, 1, environment.vector3_pool());
    const u32 q = checked_count(L, 2, environment.quaternion_pool());
    const u32 m = checked_count(L, 3, environment.matrix4x4_pool());
    environment.vector3_pool().set_count(v);
    environment.quaternion_pool().set_count(q);
    environment.matrix4x4_pool().set_count(m);
    return 0;
}

// Profiling hooks for scripts; this build measures nothing.
int script_profiler_nothing(lua_State*) { return 0; }

}  // namespace

void register_script_utility_api_reduced(LuaEnvironment& environment) {
    environment.add_module_function("Profiler", "start", &script_profiler_nothing, nullptr);
    environment.add_module_function("Profiler", "stop", &script_profiler_nothing, nullptr);
    environment.add_module_function("Script", "temp_count", &script_temp_count, nullptr);
    environment.add_module_function("Script", "set_temp_count", &script_set_temp_count, nullptr);
    environment.set_global_function("tostring", &script_tostring);
}

void register_script_utility_api(LuaEnvironment& environment, Application* application) {
    register_resource_package_script_api(environment);
    register_script_utility_api_reduced(environment);
    register_localizer_script_api(environment, application ? application->resource_manager() : nullptr);
}

}  // namespace torven
