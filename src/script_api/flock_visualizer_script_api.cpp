// The FlockVisualizer script class, registered by the game's own
// initialisation before the boot script runs. `FlockVisualizer(flock, world,
// first_agent)` makes a visualiser whose box keeps the Flock box referenced
// (in the box's environment table), so collecting the Flock cannot free it
// under the visualiser; an explicitly freed Flock or a released World makes
// every later call a logged no-op. Main state only.

#include <cmath>
#include <cstring>

#include "ai/flock.h"
#include "ai/flock_visualizer.h"
#include "application/application.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/ai_script_api.h"
#include "script_api/binding_conventions.h"
#include "script_api/world_binding.h"
#include "world/world.h"

namespace torven {

namespace {

constexpr const char* module_name = "FlockVisualizer";

// The visualiser of the box at 1, when its flock is still held by the pinned
// Flock box and its world is still live; null (logged) otherwise.
FlockVisualizer* read_visualizer(lua_State* L, const char* function) {
    auto* visualizer = read_box<FlockVisualizer>(L, 1, module_name, function);
    if (!visualizer)
        return nullptr;
    lua_getfenv(L, 1);
    lua_rawgeti(L, -1, 1);
    void* flock = nullptr;
    if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) >= sizeof(void*))
        std::memcpy(&flock, lua_touserdata(L, -1), sizeof flock);
    lua_pop(L, 2);
    if (flock != visualizer->flock()) {
        log_message("Script", "%s: the visualiser's Flock was freed", function);
        return nullptr;
    }
    Application* application = bound_application();
    if (!application || !application->owns_world(visualizer->world())) {
        log_message("Script", "%s: the visualiser's World was released", function);
        return nullptr;
    }
    return visualizer;
}

int visualizer_call(lua_State* L) {
    drop_called_module(L);
    Flock* flock = read_flock(L, 1, "FlockVisualizer");
    World* world = flock ? read_world(L, 2, "FlockVisualizer") : nullptr;
    i64 first_agent;
    if (!world || !read_index_argument(L, 3, "FlockVisualizer", 0x7FFFFFFFll, first_agent))
        return 0;
    auto* visualizer = default_allocator().make_new<FlockVisualizer>(flock, world, static_cast<i32>(first_agent));
    push_box(L, module_name, visualizer);
    lua_createtable(L, 1, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);
    lua_setfenv(L, -2);
    return 1;
}

// A visualiser inside add_unit or visualize (whose spawn events run the
// script that calls this) is refused: the box keeps it, and the collector
// frees it once the box is unreachable.
int visualizer_gc(lua_State* L) {
    auto* visualizer = static_cast<FlockVisualizer*>(box_to_free(L, module_name, "FlockVisualizer.__gc"));
    if (!visualizer)
        return 0;
    if (visualizer->busy()) {
        log_message("Script", "FlockVisualizer.__gc: a visualiser cannot be freed while it is spawning units");
        return 0;
    }
    empty_box(L);
    default_allocator().delete_object(visualizer);
    return 0;
}

int visualizer_add_unit(lua_State* L) {
    FlockVisualizer* visualizer = read_visualizer(L, "FlockVisualizer.add_unit");
    if (!visualizer)
        return 0;
    if (!lua_isstring(L, 2) || !lua_isstring(L, 3)) {
        log_bad_argument("FlockVisualizer.add_unit", lua_isstring(L, 2) ? 3 : 2, "resource name");
        return 0;
    }
    const Id64 unit = LuaStack(L).to_id64(2);
    if (!visualizer->world()->has_unit_resource(unit)) {
        log_message("Script", "FlockVisualizer.add_unit: unit %s is not loaded", lua_tostring(L, 2));
        return 0;
    }
    // A material that is not loaded leaves the instance with the unit's own
    // materials (the material resource of the unit's name, as
    // World.spawn_unit gives a unit without one); the script is told, and
    // the instance is spawned with those, so no second line contradicts it.
    Id64 material = LuaStack(L).to_id64(3);
    if (!visualizer->world()->material_resource(material)) {
        log_message("Script",
                    "FlockVisualizer.add_unit: material %s is not loaded; the instance shows the unit's own "
                    "materials",
                    lua_tostring(L, 3));
        material = unit;
    }
    if (!visualizer->add_unit(unit, material))
        log_message("Script", "FlockVisualizer.add_unit: unit %s was destroyed by its own spawn event; nothing added",
                    lua_tostring(L, 2));
    return 0;
}

// Refused inside add_unit and visualize, which go on with the lists.
int visualizer_clear_units(lua_State* L) {
    FlockVisualizer* visualizer = read_visualizer(L, "FlockVisualizer.clear_units");
    if (visualizer && visualizer->busy())
        log_message("Script", "FlockVisualizer.clear_units: a visualiser cannot be cleared while it is spawning units");
    else if (visualizer)
        visualizer->clear_units();
    return 0;
}

int visualizer_set_templates(lua_State* L) {
    FlockVisualizer* visualizer = read_visualizer(L, "FlockVisualizer.set_templates");
    if (!visualizer)
        return 0;
    if (!lua_istable(L, 2)) {
        log_bad_argument("FlockVisualizer.set_templates", 2, "table");
        return 0;
    }
    const u32 count = static_cast<u32>(lua_objlen(L, 2));
    TempAllocator scratch;
    Array<Unit*> units(scratch);
    for (u32 i = 0; i < count; ++i) {
        lua_rawgeti(L, 2, static_cast<int>(i + 1));
        const void* value = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
        lua_pop(L, 1);
        Unit* unit = value && UnitReference::is_reference(value) ? UnitReference::resolve(value) : nullptr;
        if (!unit)
            log_message("Script", "FlockVisualizer.set_templates: entry %u is not a live unit", i + 1);
        units.push_back(unit);
    }
    visualizer->set_templates(units.begin(), units.size());
    return 0;
}

int visualizer_visualize(lua_State* L) {
    FlockVisualizer* visualizer = read_visualizer(L, "FlockVisualizer.visualize");
    f32 dt;
    if (!visualizer || !read_number_argument(L, 2, "FlockVisualizer.visualize", 1.0e-9, 1.0e9, dt))
        return 0;
    visualizer->visualize(dt);
    return 0;
}

int visualizer_set_camera(lua_State* L) {
    FlockVisualizer* visualizer = read_visualizer(L, "FlockVisualizer.set_camera");
    f32 position[3], direction[3];
    if (!visualizer || !read_finite_vector3_argument(L, 2, "FlockVisualizer.set_camera", position) ||
        !read_finite_vector3_argument(L, 3, "FlockVisualizer.set_camera", direction))
        return 0;
    visualizer->set_camera(Vector3{position[0], position[1], position[2]},
                           Vector3{direction[0], direction[1], direction[2]});
    return 0;
}

}  // namespace

void register_flock_visualizer_script_api(LuaEnvironment* environment) {
    environment->add_module_metamethod(module_name, "__call", &visualizer_call);
    environment->add_module_function(module_name, "__gc", &visualizer_gc, nullptr);
    environment->add_module_function(module_name, "add_unit", &visualizer_add_unit, nullptr);
    environment->add_module_function(module_name, "clear_units", &visualizer_clear_units, nullptr);
    environment->add_module_function(module_name, "set_templates", &visualizer_set_templates, nullptr);
    environment->add_module_function(module_name, "visualize", &visualizer_visualize, nullptr);
    environment->add_module_function(module_name, "set_camera", &visualizer_set_camera, nullptr);
}

}  // namespace torven
