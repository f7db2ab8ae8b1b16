/*
 * Turns key messages into button changes in two stages: the translate methods choose the left or
 * right code, and queue holds the event until update replays the list in arrival order. Both
 * translate methods share left_shift_down_, the left Shift state at the previous Shift message, so
 * Shift messages must be translated in the order they arrive.
 */
#include "input/win32_wnd_proc_keyboard.h"

#include "input/key_names.h"
#include "input/key_state.h"

namespace torven {

namespace {
constexpr u32 key_count = 256;
constexpr u32 vk_shift = 16, vk_control = 17, vk_menu = 18;
}  // namespace

Win32WndProcKeyboard::Win32WndProcKeyboard(Allocator& allocator) : InputController(allocator), events_(allocator) {
    set_type("win32_keyboard");
    set_name("win32_keyboard");
    name_keyboard_buttons(*this, KeyboardNames::window_messages);
}

void Win32WndProcKeyboard::queue(u32 button, bool down) {
    if (button < key_count)
        events_.push_back(InputButtonEvent{button, down});
}

u32 Win32WndProcKeyboard::translate_key_down(u32 virtual_key, bool extended) {
    switch (virtual_key) {
    case vk_shift: {
        const bool left = ::win32::get_key_state(::win32::VK_LSHIFT) < 0;
        // Left Shift down now but not at the previous Shift message means this press is the left
        // key; if it was already down, the press must be the right one.
        const u32 button = left && !left_shift_down_ ? ::win32::VK_LSHIFT : ::win32::VK_RSHIFT;
        left_shift_down_ = left;
        return button;
    }
    case vk_control:
        return extended ? ::win32::VK_RCONTROL : ::win32::VK_LCONTROL;
    case vk_menu:
        return extended ? ::win32::VK_RMENU : ::win32::VK_LMENU;
    default:
        return virtual_key;
    }
}

u32 Win32WndProcKeyboard::translate_key_up(u32 virtual_key, bool extended) {
    if (virtual_key != vk_shift)
        return translate_key_down(virtual_key, extended);
    const bool left = ::win32::get_key_state(::win32::VK_LSHIFT) < 0;
    // Left still down means the right key was released; left up now but down before means the left
    // key was.
    const u32 button = left ? ::win32::VK_RSHIFT : left_shift_down_ ? ::win32::VK_LSHIFT : ::win32::VK_RSHIFT;
    left_shift_down_ = left;
    return button;
}

void Win32WndProcKeyboard::update() {
    set_active(true);
    for (const InputButtonEvent& e : events_)
        apply_button_event(e.button, e.down);
    events_.resize(0);
}

}  // namespace torven
