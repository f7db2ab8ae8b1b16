// The Level script module: a world's current level fires its flow events
// and hands out its script data, splines and navigation mesh. Argument 1 of
// every function is the Level handle.

#include "application/application.h"
#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/script_data_binding.h"
#include "script_api/world_binding.h"
#include "world/level.h"
#include "world/world.h"

namespace torven {

namespace {

// A level handle stays valid only while its level is the current level of
// one of the application's worlds: a replaced level or one of a released
// world is logged and read as nothing, never dereferenced.
Level* read_level(lua_State* L, int index, const char* function) {
    auto* level = read_handle<Level>(L, index, function);
    if (!level)
        return nullptr;
    if (Application* application = bound_application())
        for (const World* world : application->worlds())
            if (world->level() == level)
                return level;
    log_message("Script", "%s: argument %d is not a loaded level", function, index);
    return nullptr;
}

int level_trigger_level_loaded(lua_State* L) {
    Level* level = read_level(L, 1, "Level.trigger_level_loaded");
    if (!level)
        return 0;
    level->trigger_level_loaded();
    return 0;
}

int level_trigger_event(lua_State* L) {
    Level* level = read_level(L, 1, "Level.trigger_event");
    if (!level)
        return 0;
    level->trigger_event(LuaStack(L).to_id32(2), nullptr);
    return 0;
}

// The level's store is the resource's data: reads never add nodes to it.
int level_get_data(lua_State* L) {
    Level* level = read_level(L, 1, "Level.get_data");
    if (!level)
        return 0;
    return script_get_data(L, level->data(), 2, "Level.get_data", false);
}

int level_has_data(lua_State* L) {
    Level* level = read_level(L, 1, "Level.has_data");
    if (!level)
        return 0;
    return script_has_data(L, level->data(), 2, "Level.has_data");
}

int level_navigation_mesh(lua_State* L) {
    Level* level = read_level(L, 1, "Level.navigation_mesh");
    if (!level)
        return 0;
    lua_pushlightuserdata(L, const_cast<LevelNavigationMesh*>(&level->navigation_mesh()));
    return 1;
}

// A sequence of Vector3 values, one per stored point; empty for an absent name.
int level_spline(lua_State* L) {
    Level* level = read_level(L, 1, "Level.spline");
    if (!level)
        return 0;
    const Vector3* points = nullptr;
    int count = 0;
    level->spline(LuaStack(L).to_id32(2), &points, &count);
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        const f32 point[3] = {points[i].x, points[i].y, points[i].z};
        LuaStack(L).push_vector3(point);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

}  // namespace

void register_level_script_api(LuaEnvironment& environment) {
    environment.add_module_function("Level", "trigger_level_loaded", &level_trigger_level_loaded, nullptr);
    environment.add_module_function("Level", "trigger_event", &level_trigger_event, nullptr);
    environment.add_module_function("Level", "get_data", &level_get_data, nullptr);
    environment.add_module_function("Level", "has_data", &level_has_data, nullptr);
    environment.add_module_function("Level", "navigation_mesh", &level_navigation_mesh, nullptr);
    environment.add_module_function("Level", "spline", &level_spline, nullptr);
}

}  // namespace torven
