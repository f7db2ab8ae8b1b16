#pragma once
// The keyboard fed by the window's key messages (the default keyboard):
// 256 buttons, one per Windows virtual-key code, with the generic Shift, Ctrl
// and Alt codes turned into their left and right codes. Events queued by the
// input manager's key listeners are applied by the next update.
// Main thread only.
//
//   keyboard.queue(keyboard.translate_key_down(vk, extended), true);
//   keyboard.update_frame(dt);

#include "input/input_controller.h"

namespace torven {

class Win32WndProcKeyboard : public InputController {
public:
    explicit Win32WndProcKeyboard(Allocator& allocator);

    // Appends an event; codes outside 0-255 are dropped.
    void queue(u32 button, bool down);
    // The button of a key message: 16 becomes 160 or 161 by the left Shift
    // key's state, 17 and 18 the right code when extended, else the left.
    u32 translate_key_down(u32 virtual_key, bool extended);
    u32 translate_key_up(u32 virtual_key, bool extended);

protected:
    void update() override;

private:
    Array<InputButtonEvent> events_;
    bool left_shift_down_ = false;
};

}  // namespace torven
