// Empty registrars of the script modules whose subsystems are not built yet.
// Each subsystem replaces its line here by its own registrar; until then the
// master registrars still call them in their final order.

#include "script/script_registrars.h"

namespace torven {

void register_network_game_script_api(LuaEnvironment&, Application*) {}
void register_lan_script_api(LuaEnvironment&, Application*) {}

}  // namespace torven
