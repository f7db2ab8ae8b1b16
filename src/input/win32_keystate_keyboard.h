#pragma once
// The keyboard that polls the state of all 256 virtual-key codes every update
// ("keystate"): it sees the mouse buttons and the generic Shift, Ctrl and Alt
// codes beside the sided ones. Main thread only.

#include "input/input_controller.h"

namespace torven {

class Win32KeystateKeyboard : public InputController {
public:
    explicit Win32KeystateKeyboard(Allocator& allocator);

protected:
    void update() override;
};

}  // namespace torven
