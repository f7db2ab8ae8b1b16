#pragma once
// The input script modules' pieces that do not need an application: the
// modules over an input manager, and the reading of a rumble effect table.
// Main state, main thread only.
//
//   register_input_modules(environment, &manager);   // Mouse, Keyboard, Pad1-Pad4

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class InputController;
class InputManager;
class LuaEnvironment;

// A rumble effect table's numbers: a missing field, or one that is not a
// number, keeps its default. "period" p > 0 overrides "frequency" with 1 / p;
// a period that is not positive gives frequency 0.
struct RumbleEffectFields {
    f32 frequency = 0.0f;
    f32 offset = 0.0f;
    f32 attack_level = 1.0f;
    f32 sustain_level = 1.0f;
    f32 attack = 0.0f;
    f32 decay = 0.0f;
    f32 sustain = 0.0f;
    f32 release = 0.0f;
};
RumbleEffectFields read_rumble_effect_fields(lua_State* state, int index);

// The 28 functions of module, each a closure over device (null: a device
// that does not exist).
void register_controller_functions(LuaEnvironment& environment, const char* module, InputController* device);
// Mouse, Keyboard and one module per pad ("Pad1" is pad 0), at least four.
void register_input_modules(LuaEnvironment& environment, InputManager* input);

}  // namespace torven
