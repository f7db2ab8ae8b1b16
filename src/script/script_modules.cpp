/*
 * Fills a Lua environment with script modules by calling their registrars one after another. The
 * full set runs math, the world and render group and then the remaining subsystems; the reduced
 * set calls math and the smaller Unit and utility registrars. Nothing is kept here: the
 * environment passed in collects the tables, and the call order decides which function stays under
 * a shared key.
 */
#include "script/script_modules.h"

#include "script/lua_environment.h"
#include "script/script_application.h"
#include "script/script_registrars.h"

namespace torven {

void register_world_and_render_script_api(LuaEnvironment& environment, Application* application,
                                          Allocator* allocator) {
    register_application_script_api(environment, application, allocator);
    register_world_script_api(environment, application);
    register_level_script_api(environment);
    register_unit_script_api(environment);
    register_camera_script_api(environment, application);
    register_light_script_api(environment);
    register_line_object_script_api(environment);
    register_viewport_script_api(environment);
    register_shading_environment_script_api(environment, application);
    register_material_script_api(environment);
    // Comes before the mesh registrar, so on a shared key the mesh registrar's entry stays.
    register_node_functions(environment, "Mesh");
    register_mesh_script_api(environment);
}

void register_script_modules(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    // Recorded before any module is entered: script_tostring finds live levels, actors and
    // materials through the application.
    record_script_application(application);
    register_math_script_api(environment);
    register_world_and_render_script_api(environment, application, allocator);
    register_script_utility_api(environment, application);
    register_physics_script_api(environment, application, allocator);
    register_input_script_api(environment, application);
    register_ai_script_api(environment, application, allocator);
    register_gui_script_api(environment, application);
    register_network_game_script_api(environment, application);
    register_lan_script_api(environment, application);
    register_dlc_script_api(environment);
    register_save_script_api(environment, application, allocator);
    register_lightfx_script_api(environment);
}

void register_script_modules_reduced(LuaEnvironment& environment) {
    register_math_script_api(environment);
    register_unit_script_api_reduced(environment);
    register_script_utility_api_reduced(environment);
}

}  // namespace torven
