// Viewport.set_rect: the part of its output target a viewport draws into,
// as fractions of the target's width and height. Argument 1 is the Viewport
// handle (Application.create_viewport). A value that is not finite, or a
// negative width or height, logs one line and leaves the viewport as it was.

#include "render/render_config.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/render_handles.h"

namespace torven {

namespace {

int viewport_set_rect(lua_State* L) {
    GameViewport* viewport = read_viewport(L, 1, "Viewport.set_rect");
    if (!viewport)
        return 0;
    f32 rect[4];
    for (int i = 0; i < 4; ++i)
        if (!read_finite_argument(L, 2 + i, "Viewport.set_rect", rect[i]))
            return 0;
    for (int i = 2; i < 4; ++i)
        if (!(rect[i] >= 0.0f)) {
            log_bad_argument("Viewport.set_rect", 2 + i, "number of at least 0");
            return 0;
        }
    viewport->set_rect(rect[0], rect[1], rect[2], rect[3]);
    return 0;
}

}  // namespace

void register_viewport_script_api(LuaEnvironment& environment) {
    environment.add_module_function("Viewport", "set_rect", &viewport_set_rect, nullptr);
}

}  // namespace torven
