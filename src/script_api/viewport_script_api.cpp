// Viewport.set_rect: the part of its output target a viewport draws into,
// as fractions of the target's width and height. Argument 1 is the Viewport
// handle (Application.create_viewport).

#include "render/render_config.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/render_handles.h"

namespace torven {

namespace {

int viewport_set_rect(lua_State* L) {
    GameViewport* viewport = read_viewport(L, 1, "Viewport.set_rect");
    if (!viewport)
        return 0;
    viewport->set_rect(static_cast<f32>(lua_tonumber(L, 2)), static_cast<f32>(lua_tonumber(L, 3)),
                       static_cast<f32>(lua_tonumber(L, 4)), static_cast<f32>(lua_tonumber(L, 5)));
    return 0;
}

}  // namespace

void register_viewport_script_api(LuaEnvironment& environment) {
    environment.add_module_function("Viewport", "set_rect", &viewport_set_rect, nullptr);
}

}  // namespace torven
