// The Light script module: a unit light's node pose and its state block
// (colour, falloff, spot angles, shadow flag and type). Argument 1 of every
// function is the Light handle (Unit.light); every setter sends the whole
// new block to the light's render object. A value that is not finite, a
// negative falloff or a spot angle outside [0, pi) logs one line and leaves
// the light as it was.

#include <cstring>

#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/component_node_functions.h"
#include "script_api/render_handles.h"
#include "world/unit.h"

namespace torven {

namespace {

Light* light_argument(lua_State* L, const char* function) { return read_light(L, 1, function).object; }

template <f32 LightState::*Field>
int light_field(lua_State* L) {
    Light* light = light_argument(L, "Light falloff");
    if (!light)
        return 0;
    lua_pushnumber(L, light->state.*Field);
    return 1;
}

// What a light's number setters take: falloff distances and the falloff
// exponent are finite and at least 0; spot angles (whole cone angles, whose
// half the render side takes the tangent and cosine of) are finite, at least
// 0 and below pi.
enum class LightValue { at_least_zero, spot_angle };

constexpr f32 pi = 3.14159265f;

int set_light_value(lua_State* L, const char* function, f32 LightState::*field, LightValue kind) {
    Light* light = light_argument(L, function);
    f32 value;
    if (!light || !read_finite_argument(L, 2, function, value))
        return 0;
    const bool angle = kind == LightValue::spot_angle;
    if (!(value >= 0.0f) || (angle && !(value < pi))) {
        log_bad_argument(function, 2, angle ? "number from 0 to below pi" : "number of at least 0");
        return 0;
    }
    LightState next = light->state;
    next.*field = value;
    light->set_state(next);
    return 0;
}

int light_set_falloff_start(lua_State* L) {
    return set_light_value(L, "Light.set_falloff_start", &LightState::falloff_start, LightValue::at_least_zero);
}
int light_set_falloff_end(lua_State* L) {
    return set_light_value(L, "Light.set_falloff_end", &LightState::falloff_end, LightValue::at_least_zero);
}
int light_set_falloff_exponent(lua_State* L) {
    return set_light_value(L, "Light.set_falloff_exponent", &LightState::falloff_exponent, LightValue::at_least_zero);
}
int light_set_spot_angle_start(lua_State* L) {
    return set_light_value(L, "Light.set_spot_angle_start", &LightState::spot_angle_start, LightValue::spot_angle);
}
int light_set_spot_angle_end(lua_State* L) {
    return set_light_value(L, "Light.set_spot_angle_end", &LightState::spot_angle_end, LightValue::spot_angle);
}

int light_color(lua_State* L) {
    Light* light = light_argument(L, "Light.color");
    if (!light)
        return 0;
    return push_result(L, Vector3{light->state.colour[0], light->state.colour[1], light->state.colour[2]});
}

int light_set_color(lua_State* L) {
    Light* light = light_argument(L, "Light.set_color");
    f32 v[3];
    if (!light || !read_finite_vector3_argument(L, 2, "Light.set_color", v))
        return 0;
    LightState next = light->state;
    std::memcpy(next.colour, v, sizeof v);
    light->set_state(next);
    return 0;
}

int light_set_casts_shadows(lua_State* L) {
    Light* light = light_argument(L, "Light.set_casts_shadows");
    if (!light)
        return 0;
    LightState next = light->state;
    next.flags = lua_toboolean(L, 2) ? (next.flags | light_flag_casts_shadows) : (next.flags & ~light_flag_casts_shadows);
    light->set_state(next);
    return 0;
}

int light_set_type(lua_State* L) {
    Light* light = light_argument(L, "Light.set_type");
    if (!light)
        return 0;
    static const char* const words[] = {"omni", "spot", "directional"};
    LightState next = light->state;
    const char* word = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    for (u32 type = 0; type < 3; ++type)
        if (std::strcmp(word, words[type]) == 0)
            next.type = type;
    light->set_state(next);
    return 0;
}

int light_set_data(lua_State* L) {
    Light* light = light_argument(L, "Light.set_data");
    Light* source = light ? read_light(L, 2, "Light.set_data").object : nullptr;
    if (!source)
        return 0;
    light->set_state(source->state);
    return 0;
}

constexpr char light_module[] = "Light";

}  // namespace

void register_light_script_api(LuaEnvironment& environment) {
    register_component_node_functions<Light, &read_light, light_module>(environment);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"falloff_start", &light_field<&LightState::falloff_start>},
        {"set_falloff_start", &light_set_falloff_start},
        {"falloff_end", &light_field<&LightState::falloff_end>},
        {"set_falloff_end", &light_set_falloff_end},
        {"color", &light_color},
        {"set_color", &light_set_color},
        {"set_falloff_exponent", &light_set_falloff_exponent},
        {"set_spot_angle_start", &light_set_spot_angle_start},
        {"set_spot_angle_end", &light_set_spot_angle_end},
        {"set_casts_shadows", &light_set_casts_shadows},
        {"set_type", &light_set_type},
        {"set_data", &light_set_data},
    };
    for (const auto& f : functions)
        environment.add_module_function("Light", f.name, f.function, nullptr);
}

}  // namespace torven
