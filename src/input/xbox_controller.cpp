/*
 * Reads one pad through XInput and publishes it as buttons and axes scaled to fixed ranges. Each
 * update either reads the pad or, while it is absent, counts down to the next attempt. A failed
 * read still publishes once, from a zeroed state, so nothing stays held after a disconnect. Rumble
 * goes the other way, from the motor outputs to the pad.
 */
#include "input/xbox_controller.h"

#include <cstdio>


namespace torven {

namespace {

constexpr u32 button_count = 16;
constexpr const char* button_names[button_count] = {
    "d_up",           "d_down",        "d_left",       "d_right",       "start", "back", "left_thumb", "right_thumb",
    "left_shoulder", "right_shoulder", "left_trigger", "right_trigger", "a",     "b",    "x",          "y"};
// XInput assigns no digital button to bits 10 and 11, which leaves these two indices free for the
// triggers.
constexpr u32 left_trigger_button = 10, right_trigger_button = 11;
// XInput's default dead zones.
constexpr i32 left_dead_zone = 7849, right_dead_zone = 8689;

// Not a number clamps to low.
f32 clamp(f32 v, f32 low, f32 high) { return !(v >= low) ? low : v > high ? high : v; }

}  // namespace

f32 thumb_value(i16 value, i32 dead_zone) {
    // Each side is scaled by its own span, since an i16 reaches -32768 but only 32767. With a dead
    // zone of 7849, 20308 gives 12459 / 24918 = 0.5, and -1000 gives a positive quotient that
    // clamps to 0.
    if (value >= 0)
        return clamp(static_cast<f32>(value - dead_zone) / static_cast<f32>(32767 - dead_zone), 0.0f, 1.0f);
    return clamp(static_cast<f32>(value + dead_zone) / static_cast<f32>(32768 - dead_zone), -1.0f, 0.0f);
}

XboxController::XboxController(u32 user_index, Allocator& allocator)
    : InputController(allocator),
      user_index_(user_index),
      retry_countdown_(static_cast<i32>(user_index) * retry_interval / 4) {
    set_type("xbox_controller");
    char name[32];
    std::snprintf(name, sizeof name, "Xbox Controller %u", user_index);
    set_name(name);
    size_rows(button_count, 3, 2);
    for (u32 i = 0; i < button_count; ++i)
        set_button_name(i, button_names[i]);
    set_axis_name(0, "left");
    set_axis_name(1, "right");
    set_axis_name(2, "dpad");
    set_rumble_motor_name(0, "left");
    set_rumble_motor_name(1, "right");
    // Must come last, as the update writes to the rows sized above. pad_present_ starts true, so
    // this first update reads the pad without waiting for the countdown.
    update_frame(0.0f);
}

void XboxController::update() {
    if (!pad_present_) {
        // The countdown starts at 0, 75, 150 or 225 for users 0 to 3, so absent pads are not all
        // tried in the same update.
        if (--retry_countdown_ > 0)
            return;
        retry_countdown_ = retry_interval;
    }
    pad_present_ = ::win32::xinput_get_state(user_index_, &state_) == ::win32::ERROR_SUCCESS;
    set_active(pad_present_);
    if (!pad_present_)
        state_ = ::win32::XINPUT_STATE{};
    const ::win32::XINPUT_GAMEPAD& pad = state_.Gamepad;

    set_polled_button(left_trigger_button, static_cast<f32>(pad.bLeftTrigger) / 255.0f);
    set_polled_button(right_trigger_button, static_cast<f32>(pad.bRightTrigger) / 255.0f);
    for (u32 i = 0; i < button_count; ++i)
        if (i != left_trigger_button && i != right_trigger_button)
            set_polled_button(i, (pad.wButtons >> i & 1u) ? 1.0f : 0.0f);
    set_axis(0, Vector3{thumb_value(pad.sThumbLX, left_dead_zone), thumb_value(pad.sThumbLY, left_dead_zone), 0.0f});
    set_axis(1, Vector3{thumb_value(pad.sThumbRX, right_dead_zone), thumb_value(pad.sThumbRY, right_dead_zone), 0.0f});
    // Right minus left and up minus down, taken from buttons 0 to 3 after the loop has set them;
    // opposite directions held together cancel to 0.
    set_axis(2, Vector3{button(3) - button(2), button(0) - button(1), 0.0f});
}

void XboxController::update_rumble() {
    u16 speeds[2];
    for (u32 m = 0; m < 2; ++m) {
        // Disabled rumble sends zero speeds, which stops the motors. The clamp also turns a NaN
        // into 0 and keeps the cast below within a u16.
        const f32 speed = rumble_enabled() ? clamp(motor(m).output, 0.0f, 1.0f) : 0.0f;
        speeds[m] = static_cast<u16>(speed * 65535.0f);
    }
    const ::win32::XINPUT_VIBRATION vibration{speeds[0], speeds[1]};
    ::win32::xinput_set_state(user_index_, &vibration);
}

}  // namespace torven
