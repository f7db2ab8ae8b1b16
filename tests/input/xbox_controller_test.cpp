/*
 * Checks how a controller object turns raw gamepad state into axes, buttons, edges and rumble,
 * using scripted pads in place of hardware. A test plugs in a slot, writes its raw state and calls
 * update_frame, which reads the slot and works out what changed since the previous update. A slot
 * plugged in before construction is found by the constructor itself. The fakes also count state
 * reads and rumble writes, which lets the tests check how often an absent pad is polled.
 */
#include "input/xbox_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "input_test_support.h"

namespace torven {
namespace {

class XboxControllerTest : public test::FakeInputTest {
protected:
    // Changes only the fake's slot 0; a controller sees the new state at its next update_frame.
    void set(const win32::XINPUT_GAMEPAD& pad) { win32::fake_pads::set_gamepad(0, pad); }
};

TEST_F(XboxControllerTest, ThumbsHaveDeadZonesAndReadUpPositive) {
    // The left stick is dead up to 7849, and the rest of its travel is stretched over 0 to 1. For
    // 20308 that is (20308 - 7849) / (32767 - 7849) = 12459 / 24918 = 0.5.
    const struct {
        i16 value;
        f32 expected;
    } cases[] = {{7849, 0.0f}, {-7849, 0.0f}, {32767, 1.0f}, {-32768, -1.0f}, {20308, 0.5f}, {0, 0.0f}};
    win32::fake_pads::plug(0, true);
    XboxController pad(0, default_allocator());
    for (const auto& k : cases) {
        set(win32::XINPUT_GAMEPAD{0, 0, 0, k.value, k.value, 0, 0});
        pad.update_frame(0.0f);
        EXPECT_NEAR(pad.axis(0).x, k.expected, 1e-4) << k.value;
        EXPECT_NEAR(pad.axis(0).y, k.expected, 1e-4) << k.value;
    }
    set(win32::XINPUT_GAMEPAD{0, 0, 0, 0, 0, 8689, 32767});
    // The right stick has a wider dead zone: 8689 still reads 0, while full deflection reaches 1.
    pad.update_frame(0.0f);
    EXPECT_FLOAT_EQ(pad.axis(1).x, 0.0f);
    EXPECT_FLOAT_EQ(pad.axis(1).y, 1.0f);
}

TEST_F(XboxControllerTest, TriggersAreAnalogButtonsWithTheThreshold) {
    win32::fake_pads::plug(0, true);
    XboxController pad(0, default_allocator());
    set(win32::XINPUT_GAMEPAD{0, 255, 100, 0, 0, 0, 0});
    pad.update_frame(0.0f);
    EXPECT_FLOAT_EQ(pad.button(10), 1.0f);
    EXPECT_TRUE(pad.pressed(10));
    // The analog value is reported below the threshold too: 100 / 255 is about 0.39, not enough to
    // count as down by default.
    EXPECT_NEAR(pad.button(11), 100.0f / 255.0f, 1e-6);
    EXPECT_FALSE(pad.pressed(11));
    // The state is unchanged, so the trigger is still held but its pressed edge is gone.
    pad.update_frame(0.0f);
    EXPECT_FALSE(pad.pressed(10));
    pad.set_down_threshold(0.3f);  // 0.39 now counts as down, with no edge of its own
    pad.update_frame(0.0f);
    EXPECT_FALSE(pad.pressed(11));
    set(win32::XINPUT_GAMEPAD{});
    pad.update_frame(0.0f);
    EXPECT_TRUE(pad.released(10));
    // This release appears only because the lowered threshold had made 0.39 count as down.
    EXPECT_TRUE(pad.released(11));
}

TEST_F(XboxControllerTest, DpadAxisAndButtonNames) {
    win32::fake_pads::plug(0, true);
    XboxController pad(0, default_allocator());
    set(win32::XINPUT_GAMEPAD{win32::XINPUT_GAMEPAD_DPAD_UP | win32::XINPUT_GAMEPAD_DPAD_LEFT, 0, 0, 0, 0, 0, 0});
    pad.update_frame(0.0f);
    EXPECT_FLOAT_EQ(pad.axis(2).x, -1.0f);
    EXPECT_FLOAT_EQ(pad.axis(2).y, 1.0f);
    EXPECT_EQ(pad.button_index("a"), 12u);
    EXPECT_EQ(pad.button_index("right_trigger"), 11u);
    EXPECT_EQ(pad.axis_index("dpad"), 2u);
    EXPECT_EQ(pad.rumble_motor_index("right"), 1u);
    EXPECT_STREQ(pad.type().c_str(), "xbox_controller");
}

TEST_F(XboxControllerTest, PresentPadIsConnectedDuringConstruction) {
    win32::fake_pads::plug(1, true);
    XboxController pad(1, default_allocator());
    EXPECT_TRUE(pad.active());
    EXPECT_TRUE(pad.connected());
    EXPECT_EQ(win32::fake_pads::set_state_calls(1), 1u);  // zero rumble sent
    // The connected edge raised by the constructor lasts until the next update, as button edges
    // do.
    pad.update_frame(0.0f);
    EXPECT_FALSE(pad.connected());
}

TEST_F(XboxControllerTest, UnplugWhileHoldingReleasesAndReplugIsSeenWithin300Updates) {
    win32::fake_pads::plug(0, true);
    XboxController pad(0, default_allocator());
    set(win32::XINPUT_GAMEPAD{win32::XINPUT_GAMEPAD_A, 0, 0, 0, 0, 0, 0});
    pad.update_frame(0.0f);
    EXPECT_TRUE(pad.pressed(12));
    // The fake goes away with A still held, so the release has to come from the controller, not
    // from a new button state.
    win32::fake_pads::plug(0, false);
    pad.update_frame(0.0f);
    EXPECT_TRUE(pad.released(12));
    EXPECT_TRUE(pad.disconnected());
    EXPECT_FLOAT_EQ(pad.button(12), 0.0f);

    // Taken before the pad is plugged back in, so the last check can show that the waiting updates
    // cost a single read.
    const u32 reads = win32::fake_pads::get_state_calls(0);
    win32::fake_pads::plug(0, true);
    int updates = 0;
    // The bound of 400 stops an endless loop, yet lies above 300, so a late reconnection fails the
    // limit check.
    while (!pad.connected() && updates < 400) {
        pad.update_frame(0.0f);
        ++updates;
    }
    EXPECT_LE(updates, 300);
    EXPECT_TRUE(pad.connected());
    EXPECT_EQ(win32::fake_pads::get_state_calls(0), reads + 1);  // read once in all that time
}

TEST_F(XboxControllerTest, AbsentPadsAreReadStaggered) {
    for (u32 user = 0; user < 4; ++user) {
        XboxController pad(user, default_allocator());
        const u32 after_construction = win32::fake_pads::get_state_calls(user);
        EXPECT_EQ(after_construction, 1u);
        int first_retry = 0;
        for (int update = 1; update <= 300 && first_retry == 0; ++update) {
            pad.update_frame(0.0f);
            if (win32::fake_pads::get_state_calls(user) > after_construction)
                first_retry = update;
        }
        // An absent pad's first retry depends on its slot: update 1 for slot 0, then 75, 150 and
        // 225. The slots therefore do not all retry in the same frame. If no retry came,
        // first_retry stays 0 and the check fails.
        EXPECT_EQ(first_retry, user == 0 ? 1 : static_cast<int>(user) * 75) << user;
    }
}

TEST_F(XboxControllerTest, RumbleIsClampedAndScaled) {
    win32::fake_pads::plug(0, true);
    XboxController pad(0, default_allocator());
    // Motor strengths are held to 0 to 1 before scaling to 16 bits: 2.0 becomes 65535 and -1.0
    // becomes 0.
    pad.set_rumble(0, 2.0f);
    pad.set_rumble(1, -1.0f);
    pad.update_frame(0.016f);
    EXPECT_EQ(win32::fake_pads::vibration(0).wLeftMotorSpeed, 65535);
    EXPECT_EQ(win32::fake_pads::vibration(0).wRightMotorSpeed, 0);
    // NaN compares false with both limits, so a plain clamp could let it through; the motor must
    // get 0.
    pad.set_rumble(1, NAN);
    pad.update_frame(0.016f);
    EXPECT_EQ(win32::fake_pads::vibration(0).wRightMotorSpeed, 0);
    // The left motor was running at full strength, so disabling rumble must send a zero and not
    // merely stop sending.
    pad.set_rumble_enabled(false);
    pad.update_frame(0.016f);
    EXPECT_EQ(win32::fake_pads::vibration(0).wLeftMotorSpeed, 0);
}

}  // namespace
}  // namespace torven
