/*
 * Gathers mouse messages between updates and publishes them as one state. Button events keep their
 * order in a queue, while wheel and motion add up, so several small movements become one axis
 * value. The cursor is a position, so the latest call to set_cursor replaces the one before.
 */
#include "input/win32_wnd_proc_mouse.h"

namespace torven {

namespace {
constexpr u32 button_count = 14;
// The position in this table is the button index, so entries 10 to 13 must stay in step with the
// wheel constants in the class.
constexpr const char* button_names[button_count] = {
    "left",        "right",          "middle",         "extra_1",  "extra_2",    "left_double", "right_double",
    "middle_double", "extra_1_double", "extra_2_double", "wheel_up", "wheel_down", "wheel_left",  "wheel_right"};

Vector3 add(const Vector3& a, const Vector3& b) { return Vector3{a.x + b.x, a.y + b.y, a.z + b.z}; }
}  // namespace

Win32WndProcMouse::Win32WndProcMouse(Allocator& allocator) : InputController(allocator), events_(allocator) {
    set_type("win32_mouse");
    set_name("win32_mouse");
    size_rows(button_count, 3, 0);
    for (u32 i = 0; i < button_count; ++i)
        set_button_name(i, button_names[i]);
    set_axis_name(0, "mouse");
    set_axis_name(1, "wheel");
    set_axis_name(2, "cursor");
}

void Win32WndProcMouse::queue(u32 button, bool down) {
    if (button < button_count)
        events_.push_back(InputButtonEvent{button, down});
}

void Win32WndProcMouse::add_wheel(const Vector3& notches) { wheel_ = add(wheel_, notches); }

void Win32WndProcMouse::add_motion(const Vector3& motion) { motion_ = add(motion_, motion); }

void Win32WndProcMouse::set_cursor(i32 x, i32 y) {
    cursor_x_ = x;
    cursor_y_ = y;
}

void Win32WndProcMouse::update() {
    set_active(true);
    for (const InputButtonEvent& e : events_)
        apply_button_event(e.button, e.down);
    set_axis(0, motion_);
    set_axis(1, wheel_);
    set_axis(2, Vector3{static_cast<f32>(cursor_x_), static_cast<f32>(cursor_y_), 0.0f});
    // Motion and wheel are cleared once published, or the next update would count them again. The
    // cursor stays, as it holds until it is set anew.
    motion_ = Vector3{0.0f, 0.0f, 0.0f};
    wheel_ = Vector3{0.0f, 0.0f, 0.0f};
    events_.resize(0);
}

}  // namespace torven
