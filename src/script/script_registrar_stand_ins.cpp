// Empty registrars of the script modules whose subsystems are not built yet.
// Each subsystem replaces its line here by its own registrar; until then the
// master registrars still call them in their final order.

#include "script/script_registrars.h"

namespace torven {

void register_camera_script_api(LuaEnvironment&, Application*) {}
void register_light_script_api(LuaEnvironment&) {}
void register_line_object_script_api(LuaEnvironment&) {}
void register_material_script_api(LuaEnvironment&) {}
void register_node_functions(LuaEnvironment&, const char*) {}
void register_physics_script_api(LuaEnvironment&, Application*, Allocator*) {}
void release_physics_script_objects() {}
void register_input_script_api(LuaEnvironment&, Application*) {}
void register_ai_script_api(LuaEnvironment&, Application*, Allocator*) {}
void register_gui_script_api(LuaEnvironment&, Application*) {}
void register_dlc_script_api(LuaEnvironment&) {}
void register_save_script_api(LuaEnvironment&, Application*, Allocator*) {}
void register_lightfx_script_api(LuaEnvironment&) {}
void register_flock_visualizer_script_api(LuaEnvironment*) {}

}  // namespace torven
