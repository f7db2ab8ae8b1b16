/*
 * Samples each button's key state once per update, so a press and release that both fall between
 * two updates can go unnoticed.
 */
#include "input/win32_keystate_keyboard.h"

#include "input/key_names.h"
#include "input/key_state.h"

namespace torven {

Win32KeystateKeyboard::Win32KeystateKeyboard(Allocator& allocator) : InputController(allocator) {
    set_type("win32_keyboard");
    set_name("win32_keyboard");
    name_keyboard_buttons(*this, KeyboardNames::key_state);
}

void Win32KeystateKeyboard::update() {
    set_active(true);
    // The top bit of the returned state marks a held key, so a negative value means down.
    for (u32 code = 0; code < num_buttons(); ++code)
        set_polled_button(code, ::win32::get_async_key_state(code) < 0 ? 1.0f : 0.0f);
}

}  // namespace torven
