// The LightFX script module: colours for the lights of the device-lighting
// driver, by position in a 3 x 3 x 3 cube around the player. Without a
// driver (no library beside the program) the colours go nowhere. Main
// state, main thread only.

#include "script_api/lightfx_script_api.h"

#include <algorithm>

#include "application/save/lightfx_controller.h"
#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"

namespace torven {

namespace {

// 1/255 in single precision.
constexpr f32 colour_scale = 0.003921569f;

// set_color_in_cube(r, g, b, a, fade [, cube]): components 0 to 255. A
// component or fade that is not a finite number is refused (logged), with
// or without a driver. A cube that is not a table colours every place, one
// shorter than the cube leaves the places past its end; each is logged.
int lightfx_set_color_in_cube(lua_State* L) {
    f32 rgba[4], fade;
    for (int i = 0; i < 4; ++i)
        if (!read_finite_argument(L, i + 1, "LightFX.set_color_in_cube", rgba[i]))
            return 0;
    if (!read_finite_argument(L, 5, "LightFX.set_color_in_cube", fade))
        return 0;
    if (argument_given(L, 6)) {
        if (!lua_istable(L, 6))
            log_message("Script", "LightFX.set_color_in_cube: argument 6 is not a table; every place is coloured");
        else if (lua_objlen(L, 6) < LightFXController::location_count)
            log_message("Script",
                        "LightFX.set_color_in_cube: argument 6 has %u of %u entries; the places past its end are "
                        "not coloured",
                        static_cast<u32>(lua_objlen(L, 6)), LightFXController::location_count);
    }
    LightFXController* controller = LightFXController::instance();
    if (!controller)
        return 0;
    for (f32& component : rgba)
        component *= colour_scale;
    controller->set_color(lightfx_cube_mask(L, 6), rgba, fade);
    return 0;
}

}  // namespace

u32 lightfx_cube_mask(lua_State* L, int index) {
    if (!lua_istable(L, index))
        return LightFXController::all_locations;
    const u32 length = static_cast<u32>(std::min<size_t>(lua_objlen(L, index), LightFXController::location_count));
    u32 mask = 0;
    for (u32 k = 0; k < length; ++k) {
        lua_rawgeti(L, index, static_cast<int>(k + 1));
        if (lua_toboolean(L, -1)) {
            const u32 layer = k / 9, row = k % 9 / 3, column = k % 3;
            mask |= 1u << (9 * layer + 3 * (2 - row) + column);
        }
        lua_pop(L, 1);
    }
    return mask;
}

void register_lightfx_script_api(LuaEnvironment& environment) {
    environment.add_module_function("LightFX", "set_color_in_cube", &lightfx_set_color_in_cube, nullptr);
}

}  // namespace torven
