/*
 * Polls the whole DirectInput key table on each update and hands every key's state to
 * InputController as 1 or 0. The constructor sets the device up and names the buttons.
 */
#include "input/win32_directx_keyboard.h"

#include "input/direct_input.h"
#include "input/key_names.h"

namespace torven {

Win32DirectXKeyboard::Win32DirectXKeyboard(dinput::DirectInput8* direct_input, Allocator& allocator)
    : InputController(allocator) {
    set_type("win32_keyboard");
    if (direct_input)
        device_ = direct_input->create_device(dinput::DeviceKind::sys_keyboard);
    // The format must be set before the device is acquired. If either step fails, the device is
    // released and nulled, so a non-null device_ is an acquired one.
    if (device_ && !(device_->set_data_format(dinput::DataFormat::keyboard) && device_->acquire())) {
        device_->release();
        device_ = nullptr;
    }
    if (device_)
        set_name(device_->instance_name());
    name_keyboard_buttons(*this, KeyboardNames::direct_input);
}

Win32DirectXKeyboard::~Win32DirectXKeyboard() {
    if (device_) {
        device_->unacquire();
        device_->release();
    }
}

void Win32DirectXKeyboard::update() {
    u8 state[dinput::keyboard_state_bytes];
    if (!device_ || !device_->get_device_state(sizeof state, state)) {
        set_active(false);
        return;
    }
    set_active(true);
    for (u32 code = 0; code < num_buttons(); ++code)
        set_polled_button(code, (state[code] & 0x80) ? 1.0f : 0.0f);
}

}  // namespace torven
