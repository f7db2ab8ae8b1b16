// Empty registrars of the script modules whose subsystems are not built yet.
// Each subsystem replaces its line here by its own registrar; until then the
// master registrars still call them in their final order.

#include "script/script_registrars.h"

namespace torven {

void register_physics_script_api(LuaEnvironment&, Application*, Allocator*) {}
void release_physics_script_objects() {}
void register_input_script_api(LuaEnvironment&, Application*) {}
void register_network_game_script_api(LuaEnvironment&, Application*) {}
void register_lan_script_api(LuaEnvironment&, Application*) {}
void register_dlc_script_api(LuaEnvironment&) {}
void register_save_script_api(LuaEnvironment&, Application*, Allocator*) {}
void register_lightfx_script_api(LuaEnvironment&) {}

}  // namespace torven
