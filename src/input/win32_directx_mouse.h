#pragma once
// The mouse read through DirectInput's system mouse every update ("directx"):
// eight buttons, the wheel as two buttons ("wheel_up", "wheel_down" while it
// moves) and one axis, "mouse", the motion since the previous read. A mouse
// whose device could not be made has no device (has_device() false): the
// input manager then keeps no mouse. A failed read releases every button and
// makes the mouse inactive. Main thread only.

#include "input/input_controller.h"

namespace dinput {
class DirectInput8;
class Device;
}  // namespace dinput

namespace torven {

class Win32DirectXMouse : public InputController {
public:
    Win32DirectXMouse(dinput::DirectInput8* direct_input, Allocator& allocator);
    ~Win32DirectXMouse() override;

    bool has_device() const { return device_ != nullptr; }

protected:
    void update() override;

private:
    dinput::Device* device_ = nullptr;
};

}  // namespace torven
