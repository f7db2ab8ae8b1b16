#pragma once
// The mouse fed by the window's mouse messages (the default mouse): 14
// buttons (five plain, their five double clicks, four wheel directions) and
// three axes: "mouse" (raw motion summed since the last update), "wheel"
// (notches summed since the last update) and "cursor" (client position, y up
// from the bottom row). The input manager's listeners fill the queue and sums;
// the next update applies and resets them. Main thread only.

#include "input/input_controller.h"

namespace torven {

class Win32WndProcMouse : public InputController {
public:
    static constexpr u32 wheel_up = 10, wheel_down = 11, wheel_left = 12, wheel_right = 13;

    explicit Win32WndProcMouse(Allocator& allocator);

    // Buttons outside 0-13 are dropped.
    void queue(u32 button, bool down);
    void add_wheel(const Vector3& notches);
    void add_motion(const Vector3& motion);
    void set_cursor(i32 x, i32 y);

protected:
    void update() override;

private:
    Array<InputButtonEvent> events_;
    Vector3 motion_{0.0f, 0.0f, 0.0f};
    Vector3 wheel_{0.0f, 0.0f, 0.0f};
    i32 cursor_x_ = 0;
    i32 cursor_y_ = 0;
};

}  // namespace torven
