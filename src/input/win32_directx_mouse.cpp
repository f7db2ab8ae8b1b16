/*
 * Polls the DirectInput mouse and maps its state onto ten buttons and one axis. Buttons 0 to 7 are
 * the physical ones, and 8 and 9 are made from the sign of the wheel's movement.
 */
#include "input/win32_directx_mouse.h"

#include "input/direct_input.h"

namespace torven {

namespace {
constexpr u32 button_count = 10;
constexpr const char* button_names[button_count] = {"left",    "right",   "middle",  "extra_1",  "extra_2",
                                                    "extra_3", "extra_4", "extra_5", "wheel_up", "wheel_down"};
}  // namespace

Win32DirectXMouse::Win32DirectXMouse(dinput::DirectInput8* direct_input, Allocator& allocator)
    : InputController(allocator) {
    if (direct_input)
        device_ = direct_input->create_device(dinput::DeviceKind::sys_mouse);
    if (device_ && !device_->set_data_format(dinput::DataFormat::mouse2)) {
        device_->release();
        device_ = nullptr;
    }
    if (device_)
        set_name(device_->instance_name());
    size_rows(button_count, 1, 0);
    for (u32 i = 0; i < button_count; ++i)
        set_button_name(i, button_names[i]);
    set_axis_name(0, "mouse");
    // Acquiring comes after the data format is set, as DirectInput requires. On failure the
    // pointer is nulled, so the destructor does not release it twice.
    if (device_ && !device_->acquire()) {
        device_->release();
        device_ = nullptr;
    }
}

Win32DirectXMouse::~Win32DirectXMouse() {
    if (device_) {
        device_->unacquire();
        device_->release();
    }
}

void Win32DirectXMouse::update() {
    dinput::DIMOUSESTATE2 state{};
    if (!device_ || !device_->get_device_state(sizeof state, &state)) {
        // Without this, a button held when the read failed would stay down.
        for (u32 i = 0; i < button_count; ++i)
            set_polled_button(i, 0.0f);
        set_axis(0, Vector3{0.0f, 0.0f, 0.0f});
        set_active(false);
        return;
    }
    set_active(true);
    set_axis(0, Vector3{static_cast<f32>(state.lX), static_cast<f32>(state.lY), 0.0f});
    for (u32 i = 0; i < 8; ++i)
        set_polled_button(i, (state.rgbButtons[i] & 0x80) ? 1.0f : 0.0f);
    // Only the sign counts: lZ = 240 gives 1 on button 8 and 0 on button 9, the same as lZ = 120.
    set_polled_button(8, state.lZ > 0 ? 1.0f : 0.0f);
    set_polled_button(9, state.lZ < 0 ? 1.0f : 0.0f);
}

}  // namespace torven
