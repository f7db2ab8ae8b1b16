/*
 * Turns a script's World box into a live world: the box's type is checked first, then its address
 * is looked up among the bound application's worlds before being returned.
 */
#include "script_api/world_binding.h"

#include "application/application.h"
#include "foundation/core/log.h"
#include "script_api/binding_conventions.h"

namespace torven {

World* read_world(lua_State* state, int index, const char* function) {
    World* world = read_box<World>(state, index, "World", function);
    if (!world)
        return nullptr;
    Application* application = bound_application();
    if (!application || !application->owns_world(world)) {
        log_message("Script", "%s: argument %d is a released world", function, index);
        return nullptr;
    }
    return world;
}

}  // namespace torven
