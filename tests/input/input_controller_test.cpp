/*
 * Exercises the behaviour InputController gives to its devices: button edges, connection state,
 * rumble effects, names and index checks. A test fills the scripted values, calls update_frame,
 * which runs the device's update, and reads the outcome back through the base class. Time is
 * passed in by hand, so every envelope sample falls on a known moment.
 */
#include "input/input_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/memory/memory.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// A device of 40 buttons, 2 axes and 2 motors whose update copies scripted
// values through the edge rule and records the motor outputs it is sent.
class ScriptedController : public InputController {
public:
    explicit ScriptedController(Allocator& a) : InputController(a) {
        size_rows(40, 2, 2);
        set_button_name(0, "fire");
        set_button_name(39, "last");
        set_axis_name(1, "stick");
        set_rumble_motor_name(0, "left");
        set_rumble_motor_name(1, "right");
    }
    f32 next[40] = {};
    bool answers = true;
    int rumble_calls = 0;

protected:
    void update() override {
        // Connection changes come from this flag alone. The button values below are copied even
        // when the device does not answer.
        set_active(answers);
        for (u32 i = 0; i < 40; ++i)
            set_polled_button(i, next[i]);
        set_axis(1, Vector3{next[0], 2.0f, 3.0f});
    }
    // Counts only, so a test can tell whether the base class decided to send the outputs.
    void update_rumble() override { ++rumble_calls; }
};

class InputControllerTest : public ::testing::Test {
protected:
    // Built anew for each test, which is why effect ids can be expected to start at 1.
    ScriptedController c{default_allocator()};
};

TEST_F(InputControllerTest, ThresholdIsClampedToZeroToOne) {
    const struct {
        // NaN fails every ordered comparison, so it has its own case: it must end as 0 and not
        // slip through the clamp.
        f32 given, stored;
    } cases[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.3f, 0.3f}, {NAN, 0.0f}};
    for (const auto& k : cases) {
        c.set_down_threshold(k.given);
        EXPECT_FLOAT_EQ(c.down_threshold(), k.stored) << k.given;
    }
}

TEST_F(InputControllerTest, EdgesDescribeOneUpdate) {
    c.next[39] = 1.0f;
    c.update_frame(0.0f);
    EXPECT_TRUE(c.pressed(39));
    EXPECT_TRUE(c.any_pressed());
    EXPECT_FALSE(c.any_released());
    // The same value again: the button is still down but no edge is reported.
    c.update_frame(0.0f);
    EXPECT_FALSE(c.pressed(39));
    EXPECT_FLOAT_EQ(c.button(39), 1.0f);
    c.next[39] = 0.4f;  // below the threshold of 0.5
    c.update_frame(0.0f);
    EXPECT_TRUE(c.released(39));
    EXPECT_FLOAT_EQ(c.button(39), 0.4f);
    // The button was already up at 0.4, so NaN must not look like a new press.
    c.next[39] = NAN;  // never down
    c.update_frame(0.0f);
    EXPECT_FALSE(c.pressed(39));
}

TEST_F(InputControllerTest, ConnectAndDisconnectLastOneUpdateAndNeverTogether) {
    const struct {
        bool answers, connected, disconnected;
    } steps[] = {{true, true, false}, {true, false, false}, {false, false, true}, {false, false, false},
                 {true, true, false}};
    for (const auto& s : steps) {
        c.answers = s.answers;
        c.update_frame(0.1f);
        EXPECT_EQ(c.connected(), s.connected);
        EXPECT_EQ(c.disconnected(), s.disconnected);
    }
}

TEST_F(InputControllerTest, EnvelopeFollowsItsPhases) {
    EXPECT_EQ(c.add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f), 1u);
    // Samples from the middle of four phases of one second each: rising to 1 gives 0.5, falling
    // from 1 to 0.5 gives 0.75, holding gives 0.5, and fading from 0.5 to 0 gives 0.25.
    const f32 expected[] = {0.5f, 0.75f, 0.5f, 0.25f};
    c.update_frame(0.5f);
    EXPECT_FLOAT_EQ(c.rumble_output(0), expected[0]);
    for (int i = 1; i < 4; ++i) {
        c.update_frame(1.0f);
        EXPECT_FLOAT_EQ(c.rumble_output(0), expected[i]) << "t = " << i + 0.5f;
    }
    c.update_frame(0.5f);  // t = 4: the last moment of the release
    EXPECT_FLOAT_EQ(c.rumble_output(0), 0.0f);
    c.update_frame(0.01f);  // past the end: removed
    // Stopping an effect that has already expired is harmless.
    c.stop_rumble_effect(0, 1);
    EXPECT_FLOAT_EQ(c.rumble_output(0), 0.0f);
}

TEST_F(InputControllerTest, ModulationIsARaisedCosine) {
    // The long hold of 10 seconds at level 1 keeps the envelope flat, so only the modulation
    // shows.
    RumbleEffect e{1, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f};
    EXPECT_NEAR(rumble_envelope(e, 0.5f), 1.0f, 1e-5);  // phase one half
    EXPECT_NEAR(rumble_envelope(e, 1.0f), 0.0f, 1e-5);  // phase one
    e.offset = 0.25f;
    // The offset moves the phase from 1 to 1.25, where 0.5 - 0.5 * cos(2 * pi * 1.25) is 0.5.
    EXPECT_NEAR(rumble_envelope(e, 1.0f), 0.5f, 1e-5);
}

TEST_F(InputControllerTest, EffectsAndLevelsAddUpAndIdsCountAcrossMotors) {
    c.set_rumble(1, 0.5f);
    EXPECT_EQ(c.add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 5.0f, 0.0f), 1u);
    EXPECT_EQ(c.add_rumble_effect(1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 5.0f, 0.0f), 2u);
    EXPECT_EQ(c.add_rumble_effect(1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 5.0f, 0.0f), 3u);
    c.update_frame(0.1f);
    EXPECT_FLOAT_EQ(c.rumble_output(0), 1.0f);
    // The set level and both effects add up: 0.5 + 1 + 1. Stopping effect 2 leaves 1.5.
    EXPECT_FLOAT_EQ(c.rumble_output(1), 2.5f);  // not clamped
    c.stop_rumble_effect(1, 99);                // unknown id: nothing
    c.stop_rumble_effect(1, 2);
    c.update_frame(0.1f);
    EXPECT_FLOAT_EQ(c.rumble_output(1), 1.5f);
    // Removes the effects but not the level from set_rumble, so 0.5 remains.
    c.stop_all_rumble_effects(1);
    c.update_frame(0.1f);
    EXPECT_FLOAT_EQ(c.rumble_output(1), 0.5f);
}

TEST_F(InputControllerTest, EffectOfZeroDurationNeverContributes) {
    c.add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    c.update_frame(0.016f);
    EXPECT_FLOAT_EQ(c.rumble_output(0), 0.0f);
}

TEST_F(InputControllerTest, EffectsRunWhileInactiveButNothingIsSent) {
    c.answers = false;
    c.add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    // Two steps make 1.2 seconds, past the effect's single second, though nothing is sent
    // meanwhile.
    c.update_frame(0.6f);
    c.update_frame(0.6f);
    EXPECT_EQ(c.rumble_calls, 0);
    c.answers = true;
    // A step of zero cannot expire the effect itself, so the zero output below proves that it ran
    // out earlier.
    c.update_frame(0.0f);
    EXPECT_EQ(c.rumble_calls, 1);
    EXPECT_FLOAT_EQ(c.rumble_output(0), 0.0f);  // expired while inactive
}

TEST_F(InputControllerTest, IndexesOutOfRangeReadZeroAndChangeNothing) {
    c.next[0] = 1.0f;
    c.update_frame(0.0f);
    // 40 is the first index past the buttons, and the last entry is the largest u32. All four also
    // lie outside the 2 axes and 2 motors.
    const u32 bad[] = {40, 64, 1000, 0xFFFFFFFFu};
    for (u32 i : bad) {
        EXPECT_FLOAT_EQ(c.button(i), 0.0f);
        EXPECT_FALSE(c.pressed(i));
        EXPECT_FALSE(c.released(i));
        EXPECT_FLOAT_EQ(c.axis(i).y, 0.0f);
        EXPECT_TRUE(c.button_name(i).empty());
        EXPECT_TRUE(c.button_locale_name(i).empty());
        EXPECT_TRUE(c.axis_name(i).empty());
        EXPECT_TRUE(c.rumble_motor_name(i).empty());
        c.set_rumble(i, 1.0f);
        // An id of 0 means the effect was refused.
        EXPECT_EQ(c.add_rumble_effect(i, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f), 0u);
        c.stop_rumble_effect(i, 1);
        c.stop_all_rumble_effects(i);
        EXPECT_FLOAT_EQ(c.rumble_output(i), 0.0f);
    }
    c.update_frame(0.1f);
    EXPECT_FLOAT_EQ(c.rumble_output(0), 0.0f);
    EXPECT_FLOAT_EQ(c.rumble_output(1), 0.0f);
    // Refused effects used up no ids, so the first accepted one still gets 1.
    EXPECT_EQ(c.add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f), 1u);
}

TEST_F(InputControllerTest, NamesMapToIndexes) {
    EXPECT_EQ(c.button_index("fire"), 0u);
    EXPECT_EQ(c.button_index("last"), 39u);
    EXPECT_EQ(c.button_index("missing"), InputController::none);
    EXPECT_EQ(c.button_index(nullptr), InputController::none);
    EXPECT_EQ(c.axis_index("stick"), 1u);
    EXPECT_EQ(c.rumble_motor_index("right"), 1u);
    EXPECT_STREQ(c.button_name(39).c_str(), "last");
    // The axis is written during the update, so it needs one frame before it can be read.
    c.update_frame(0.0f);
    EXPECT_FLOAT_EQ(c.axis(1).z, 3.0f);
}

}  // namespace
}  // namespace torven
