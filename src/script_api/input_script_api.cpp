// The Mouse, Keyboard and Pad1 to Pad4 script modules: each function is a
// closure over its device's controller, so scripts name the device by the
// module (`Keyboard.pressed(i)`, `Pad2.axis(0)`). They read the state the
// last input update left and change only the down threshold and rumble.
//
// A device the settings leave out (a keyboard or mouse kind that does not
// exist) still has its module; its closures hold no controller and answer
// as a device with no buttons, axes or motors that is never active.
// Indexes that are not numbers, negative or too large name nothing.
// Main state, main thread only.

#include <cmath>
#include <cstdio>

#include "application/application.h"
#include "input/input_controller.h"
#include "input/input_manager.h"
#include "input/xbox_controller.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/input_script_api.h"

namespace torven {

namespace {

// The manager whose devices the modules were last registered over: it names
// a device's module in messages.
InputManager* g_input = nullptr;

InputController* controller(lua_State* L) {
    return static_cast<InputController*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// "<module>.<function>" of device into out, the module named as
// register_input_modules names it.
const char* function_name(const InputController* device, const char* function, char (&out)[48]) {
    const char* module = "Input";
    char pad[16];
    if (g_input && device == g_input->mouse()) {
        module = "Mouse";
    } else if (g_input && device == g_input->keyboard()) {
        module = "Keyboard";
    } else if (g_input) {
        for (u32 i = 0; i < g_input->pads().size(); ++i)
            if (device == g_input->pads()[i]) {
                std::snprintf(pad, sizeof pad, "Pad%u", i + 1);
                module = pad;
            }
    }
    std::snprintf(out, sizeof out, "%s.%s", module, function);
    return out;
}

// The number at index when it is finite; false (logged, naming the device's
// function) otherwise: a threshold or motor speed that is not finite would
// stay in the controller.
bool finite_argument(lua_State* L, const InputController* device, const char* function, int index, f32& out) {
    char name[48];
    return read_finite_argument(L, index, function_name(device, function, name), out);
}

// The index at index; InputController::none for anything that is not a
// number from 0 to below 2^32 (the controller reads none as out of range).
u32 index_argument(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER)
        return InputController::none;
    const lua_Number n = lua_tonumber(L, index);
    return n >= 0 && n < 4294967295.0 ? static_cast<u32>(n) : InputController::none;
}

int push_text(lua_State* L, const String* text) {
    lua_pushstring(L, text ? text->c_str() : "");
    return 1;
}

int push_count(lua_State* L, u32 count) {
    lua_pushinteger(L, static_cast<lua_Integer>(count));
    return 1;
}

int push_flag(lua_State* L, bool flag) {
    lua_pushboolean(L, flag);
    return 1;
}

// An index found by name, or nil.
int push_found(lua_State* L, u32 index) {
    if (index == InputController::none)
        lua_pushnil(L);
    else
        lua_pushinteger(L, static_cast<lua_Integer>(index));
    return 1;
}

int input_type(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->type() : nullptr);
}
int input_name(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->name() : nullptr);
}
int input_num_buttons(lua_State* L) {
    InputController* c = controller(L);
    return push_count(L, c ? c->num_buttons() : 0);
}
int input_button(lua_State* L) {
    InputController* c = controller(L);
    lua_pushnumber(L, c ? c->button(index_argument(L, 1)) : 0.0f);
    return 1;
}
int input_pressed(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->pressed(index_argument(L, 1)));
}
int input_released(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->released(index_argument(L, 1)));
}
int input_any_pressed(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->any_pressed());
}
int input_any_released(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->any_released());
}
int input_set_down_threshold(lua_State* L) {
    InputController* c = controller(L);
    f32 threshold;
    if (c && finite_argument(L, c, "set_down_threshold", 1, threshold))
        c->set_down_threshold(threshold);
    return 0;
}
int input_down_threshold(lua_State* L) {
    InputController* c = controller(L);
    lua_pushnumber(L, c ? c->down_threshold() : 0.5f);
    return 1;
}
int input_num_axes(lua_State* L) {
    InputController* c = controller(L);
    return push_count(L, c ? c->num_axes() : 0);
}
int input_axis(lua_State* L) {
    InputController* c = controller(L);
    return push_result(L, c ? c->axis(index_argument(L, 1)) : Vector3{0, 0, 0});
}
int input_set_rumble_enabled(lua_State* L) {
    if (InputController* c = controller(L))
        c->set_rumble_enabled(lua_toboolean(L, 1) != 0);
    return 0;
}
int input_num_rumble_motors(lua_State* L) {
    InputController* c = controller(L);
    return push_count(L, c ? c->num_rumble_motors() : 0);
}
int input_set_rumble(lua_State* L) {
    InputController* c = controller(L);
    f32 speed;
    if (c && finite_argument(L, c, "set_rumble", 2, speed))
        c->set_rumble(index_argument(L, 1), speed);
    return 0;
}
int input_rumble_effect(lua_State* L) {
    InputController* c = controller(L);
    const RumbleEffectFields f = read_rumble_effect_fields(L, 2);
    const u32 id = c ? c->add_rumble_effect(index_argument(L, 1), f.frequency, f.offset, f.attack_level,
                                            f.sustain_level, f.attack, f.decay, f.sustain, f.release)
                     : 0;
    lua_pushinteger(L, static_cast<lua_Integer>(id));
    return 1;
}
int input_stop_rumble_effect(lua_State* L) {
    if (InputController* c = controller(L))
        c->stop_rumble_effect(index_argument(L, 1), index_argument(L, 2));
    return 0;
}
int input_stop_all_rumble_effects(lua_State* L) {
    if (InputController* c = controller(L))
        c->stop_all_rumble_effects(index_argument(L, 1));
    return 0;
}
int input_button_name(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->button_name(index_argument(L, 1)) : nullptr);
}
int input_button_locale_name(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->button_locale_name(index_argument(L, 1)) : nullptr);
}
int input_axis_name(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->axis_name(index_argument(L, 1)) : nullptr);
}
int input_rumble_motor_name(lua_State* L) {
    InputController* c = controller(L);
    return push_text(L, c ? &c->rumble_motor_name(index_argument(L, 1)) : nullptr);
}
// A name that is not a string names nothing.
const char* name_argument(lua_State* L) { return lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr; }
int input_button_index(lua_State* L) {
    InputController* c = controller(L);
    const char* name = name_argument(L);
    return push_found(L, c && name ? c->button_index(name) : InputController::none);
}
int input_axis_index(lua_State* L) {
    InputController* c = controller(L);
    const char* name = name_argument(L);
    return push_found(L, c && name ? c->axis_index(name) : InputController::none);
}
int input_rumble_motor_index(lua_State* L) {
    InputController* c = controller(L);
    const char* name = name_argument(L);
    return push_found(L, c && name ? c->rumble_motor_index(name) : InputController::none);
}
int input_active(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->active());
}
int input_connected(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->connected());
}
int input_disconnected(lua_State* L) {
    InputController* c = controller(L);
    return push_flag(L, c && c->disconnected());
}

struct Entry {
    const char* name;
    lua_CFunction function;
};

constexpr Entry controller_functions[] = {
    {"type", &input_type},
    {"name", &input_name},
    {"num_buttons", &input_num_buttons},
    {"button", &input_button},
    {"pressed", &input_pressed},
    {"released", &input_released},
    {"any_pressed", &input_any_pressed},
    {"any_released", &input_any_released},
    {"set_down_threshold", &input_set_down_threshold},
    {"down_threshold", &input_down_threshold},
    {"num_axes", &input_num_axes},
    {"axis", &input_axis},
    {"set_rumble_enabled", &input_set_rumble_enabled},
    {"num_rumble_motors", &input_num_rumble_motors},
    {"set_rumble", &input_set_rumble},
    {"rumble_effect", &input_rumble_effect},
    {"stop_rumble_effect", &input_stop_rumble_effect},
    {"stop_all_rumble_effects", &input_stop_all_rumble_effects},
    {"button_name", &input_button_name},
    {"button_locale_name", &input_button_locale_name},
    {"button_index", &input_button_index},
    {"axis_name", &input_axis_name},
    {"axis_index", &input_axis_index},
    {"rumble_motor_name", &input_rumble_motor_name},
    {"rumble_motor_index", &input_rumble_motor_index},
    {"active", &input_active},
    {"connected", &input_connected},
    {"disconnected", &input_disconnected},
};
static_assert(sizeof controller_functions / sizeof controller_functions[0] == 28);

}  // namespace

RumbleEffectFields read_rumble_effect_fields(lua_State* L, int index) {
    RumbleEffectFields fields;
    if (!lua_istable(L, index))
        return fields;
    struct Field {
        const char* name;
        f32* value;
    };
    const Field order[] = {{"frequency", &fields.frequency}, {"period", nullptr},
                           {"offset", &fields.offset},       {"attack_level", &fields.attack_level},
                           {"sustain_level", &fields.sustain_level}, {"attack", &fields.attack},
                           {"release", &fields.release},     {"sustain", &fields.sustain},
                           {"decay", &fields.decay}};
    for (const Field& field : order) {
        lua_getfield(L, index, field.name);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            const f32 value = static_cast<f32>(lua_tonumber(L, -1));
            if (field.value) {
                *field.value = value;
            } else {
                // A period that is not positive has no frequency: no modulation.
                const f32 frequency = 1.0f / value;
                fields.frequency = value > 0 && std::isfinite(frequency) ? frequency : 0.0f;
            }
        }
        lua_pop(L, 1);
    }
    return fields;
}

void register_controller_functions(LuaEnvironment& environment, const char* module, InputController* device) {
    environment.module_table(module);
    lua_pop(environment.state(), 1);
    for (const Entry& entry : controller_functions)
        environment.add_module_function(module, entry.name, entry.function, device);
}

void register_input_modules(LuaEnvironment& environment, InputManager* input) {
    g_input = input;
    register_controller_functions(environment, "Mouse", input ? input->mouse() : nullptr);
    register_controller_functions(environment, "Keyboard", input ? input->keyboard() : nullptr);
    // The manager always makes four pads; without a manager the modules
    // still exist, with no controller.
    const u32 pads = input ? input->pads().size() : 0;
    for (u32 i = 0; i < 4 || i < pads; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Pad%u", i + 1);
        register_controller_functions(environment, name, i < pads ? input->pads()[i] : nullptr);
    }
}

void register_input_script_api(LuaEnvironment& environment, Application* application) {
    register_input_modules(environment, application ? application->input_manager() : nullptr);
}

}  // namespace torven
