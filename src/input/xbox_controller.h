#pragma once
// One Xbox 360 compatible pad on an XInput user index (0-3): 16 buttons (the
// XInput bits, with the triggers as analog buttons 10 and 11), the axes
// "left", "right" and "dpad", and the rumble motors "left" (low frequency)
// and "right". An absent pad is read again only once every 300 updates, the
// four pads staggered by 75. Construction runs one update with time step 0.
// Main thread only.

#include "input/input_controller.h"
#include "input/xinput.h"

namespace torven {

class XboxController : public InputController {
public:
    // Updates between two reads of an absent pad.
    static constexpr i32 retry_interval = 300;

    XboxController(u32 user_index, Allocator& allocator);

    u32 user_index() const { return user_index_; }

protected:
    void update() override;
    void update_rumble() override;

private:
    ::win32::XINPUT_STATE state_{};  // the last read; zero while the pad is absent
    u32 user_index_;
    bool pad_present_ = true;
    i32 retry_countdown_;
};

// A thumb value with the dead zone cut out, -1 to 1.
f32 thumb_value(i16 value, i32 dead_zone);

}  // namespace torven
