// ShadingEnvironment.update: the script's way of giving a shading environment
// the variable values of its resource's "default" block, which it then sends
// with every render of its world. The environment is a handle from
// World.create_shading_environment; one that no world of the application
// holds (a foreign pointer, or one destroyed since) is logged and ignored.

#include "application/application.h"
#include "foundation/core/log.h"
#include "render/shading_environment.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "world/world.h"

namespace torven {

namespace {

Application* g_shading_application = nullptr;

bool held_by_a_world(const ShadingEnvironment* environment) {
    if (!g_shading_application)
        return false;
    for (const World* world : g_shading_application->worlds())
        for (const ShadingEnvironment* candidate : world->shading_environments())
            if (candidate == environment)
                return true;
    return false;
}

int shading_environment_update(lua_State* L) {
    auto* environment = read_handle<ShadingEnvironment>(L, 1, "ShadingEnvironment.update");
    if (!environment)
        return 0;
    if (!held_by_a_world(environment)) {
        log_message("Script", "ShadingEnvironment.update: argument 1 is not a shading environment of a world");
        return 0;
    }
    environment->update();
    return 0;
}

}  // namespace

void register_shading_environment_script_api(LuaEnvironment& environment, Application* application) {
    g_shading_application = application;
    environment.add_module_function("ShadingEnvironment", "update", &shading_environment_update, nullptr);
}

}  // namespace torven
