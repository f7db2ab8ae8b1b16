// The LightFX script module: colours for the lights of the device-lighting
// driver, by position in a 3 x 3 x 3 cube around the player. Without a
// driver (no library beside the program) the colours go nowhere. Main
// state, main thread only.

#include "script_api/lightfx_script_api.h"

#include <algorithm>

#include "application/save/lightfx_controller.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"

namespace torven {

namespace {

// 1/255 in single precision.
constexpr f32 colour_scale = 0.003921569f;

// set_color_in_cube(r, g, b, a, fade [, cube]): components 0 to 255.
int lightfx_set_color_in_cube(lua_State* L) {
    LightFXController* controller = LightFXController::instance();
    if (!controller)
        return 0;
    f32 rgba[4];
    for (int i = 0; i < 4; ++i)
        rgba[i] = static_cast<f32>(lua_tonumber(L, i + 1)) * colour_scale;
    const f32 fade = static_cast<f32>(lua_tonumber(L, 5));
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
