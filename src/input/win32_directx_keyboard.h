#pragma once
// The keyboard read through DirectInput's system keyboard every update
// ("directx"): 256 buttons by DirectInput key code (scan code, + 0x80 for
// extended keys). A keyboard whose device could not be made, formatted or
// acquired has no device (has_device() false): the input manager then keeps
// no keyboard. A failed read makes it inactive and changes nothing else; it is
// not acquired again. Main thread only.

#include "input/input_controller.h"

namespace dinput {
class DirectInput8;
class Device;
}  // namespace dinput

namespace torven {

class Win32DirectXKeyboard : public InputController {
public:
    Win32DirectXKeyboard(dinput::DirectInput8* direct_input, Allocator& allocator);
    ~Win32DirectXKeyboard() override;

    bool has_device() const { return device_ != nullptr; }

protected:
    void update() override;

private:
    dinput::Device* device_ = nullptr;
};

}  // namespace torven
