// The fake input back end's script: the text of timed steps is parsed
// strictly, and a running script sets the pads, keys and mouse at the frames
// it names, counting from a wait's cue.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "input/direct_input.h"
#include "input/fake_input_script.h"
#include "input/input_backend.h"
#include "input/key_state.h"
#include "input/xinput.h"
#include "support/temp_directory.h"

namespace win32 {
namespace {

using Step = FakeInputStep;

// Gives each test the same idle fakes and an acquired mouse and keyboard. The fakes are
// process-wide state reached through free functions, so whatever a test leaves set would carry
// into the next one without the resets.
class FakeInputScriptTest : public ::testing::Test {
protected:
    // The fake back end is chosen first. A script still running is stopped before keys, pads and
    // devices are cleared, and the devices are made only after the reset.
    void SetUp() override {
        set_input_backend(InputBackend::fake);
        fake_input::stop_script();
        fake_input::release_all_keys();
        fake_pads::reset();
        dinput::fake::reset();
        direct_input_ = dinput::direct_input8_create(dinput::DIRECTINPUT_VERSION);
        mouse_ = direct_input_->create_device(dinput::DeviceKind::sys_mouse);
        keyboard_ = direct_input_->create_device(dinput::DeviceKind::sys_keyboard);
        // DirectInput needs a data format before a device can be acquired. The format also fixes
        // the structure that get_device_state fills: DIMOUSESTATE2 here, an array of key bytes for
        // the keyboard.
        mouse_->set_data_format(dinput::DataFormat::mouse2);
        keyboard_->set_data_format(dinput::DataFormat::keyboard);
        mouse_->acquire();
        keyboard_->acquire();
    }
    // The two devices are released before the DirectInput object that created them.
    void TearDown() override {
        fake_input::stop_script();
        mouse_->release();
        keyboard_->release();
        direct_input_->release();
    }

    // A failed ASSERT_TRUE leaves only this helper, so the script is not started but the calling
    // test goes on. Steps for frame 0 show without any begin_input_frame call.
    void run(const std::string& text) {
        FakeInputScript script;
        std::string error;
        ASSERT_TRUE(parse_fake_input_script(text, script, error)) << error;
        fake_input::run_script(script);
    }
    // Expects the pad to be connected and fails the test otherwise, returning a zeroed state. To
    // check for an unplugged pad, call xinput_get_state directly.
    static XINPUT_GAMEPAD pad(std::uint32_t index) {
        XINPUT_STATE state{};
        EXPECT_EQ(xinput_get_state(index, &state), ERROR_SUCCESS);
        return state.Gamepad;
    }
    // DirectInput reports lX, lY and lZ as motion since the last read, so take one state per frame
    // and check every field on that copy.
    dinput::DIMOUSESTATE2 mouse() {
        dinput::DIMOUSESTATE2 state{};
        EXPECT_TRUE(mouse_->get_device_state(sizeof state, &state));
        return state;
    }
    // The index is a DirectInput scan code below keyboard_state_bytes, not the virtual key code
    // that get_key_state takes: A is 0x1E here and 0x41 there. A held key reads 0x80.
    std::uint8_t keyboard_byte(std::uint32_t code) {
        std::uint8_t keys[dinput::keyboard_state_bytes];
        EXPECT_TRUE(keyboard_->get_device_state(sizeof keys, keys));
        return keys[code];
    }

    dinput::DirectInput8* direct_input_ = nullptr;
    dinput::Device* mouse_ = nullptr;
    dinput::Device* keyboard_ = nullptr;
};

TEST_F(FakeInputScriptTest, ParsesEveryKindOfStep) {
    FakeInputScript script;
    std::string error;
    // Also covers layout: a CRLF ending, a blank line, leading spaces, a tab, a trailing comment
    // and a last line with no newline. Frames may start again from 0 after the wait.
    ASSERT_TRUE(parse_fake_input_script("# comment\n"
                                        "0 pad 3 connect\r\n"
                                        "\n"
                                        "  2\tpad 0 right_shoulder down   # trailing comment\n"
                                        "2 pad 1 left_y -32768\n"
                                        "3 pad 2 right_trigger 255\n"
                                        "3 key Page_Up up\n"
                                        "4 key 0x41 down\n"
                                        "wait rumble 2\n"
                                        "0 mouse x2 down\n"
                                        "7 mouse move -5 6 -120",
                                        script, error))
        << error;
    // The meaning of target and value depends on the kind. Target is a pad index, a virtual key
    // code or a mouse button index; value[0] is 1 for down or connect and 0 for up, an axis
    // position, or the first of a motion's three amounts.
    struct Expected {
        Step::Kind kind;
        std::uint32_t frame, target, control;
        std::int32_t value[3];
    };
    // Eleven lines of text give nine steps, as the comment and the blank line add none. Page_Up
    // becomes key code 0x21, and x2 becomes mouse button 4.
    const Expected expected[] = {
        {Step::Kind::plug, 0, 3, 0, {1, 0, 0}},
        {Step::Kind::pad_button, 2, 0, XINPUT_GAMEPAD_RIGHT_SHOULDER, {1, 0, 0}},
        {Step::Kind::pad_axis, 2, 1, static_cast<std::uint32_t>(Step::Axis::left_y), {-32768, 0, 0}},
        {Step::Kind::pad_axis, 3, 2, static_cast<std::uint32_t>(Step::Axis::right_trigger), {255, 0, 0}},
        {Step::Kind::key, 3, 0x21, 0, {0, 0, 0}},
        {Step::Kind::key, 4, 0x41, 0, {1, 0, 0}},
        {Step::Kind::wait_rumble, 0, 2, 0, {0, 0, 0}},
        {Step::Kind::mouse_button, 0, 4, 0, {1, 0, 0}},
        {Step::Kind::mouse_move, 7, 0, 0, {-5, 6, -120}},
    };
    // Must stop the test on a mismatch, because the loop below indexes script.steps by the
    // expected count.
    ASSERT_EQ(script.steps.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Step& s = script.steps[i];
        EXPECT_EQ(s.kind, expected[i].kind);
        EXPECT_EQ(s.frame, expected[i].frame);
        EXPECT_EQ(s.target, expected[i].target);
        EXPECT_EQ(s.control, expected[i].control);
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(s.value[v], expected[i].value[v]);
    }
}

TEST_F(FakeInputScriptTest, RefusesAnythingElseNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"pad 0 connect", "line 1: a line starts with a frame"},
        {"-1 pad 0 connect", "line 1: a line starts with a frame"},
        {"100000001 pad 0 connect", "line 1: a line starts with a frame"},
        {"99999999999 pad 0 connect", "line 1: a line starts with a frame"},
        {"1x pad 0 connect", "line 1: a line starts with a frame"},
        {"0", "line 1: a device"},
        {"0 joystick 0 connect", "line 1: \"joystick\" is no device"},
        {"0 pad 4 connect", "line 1: a pad number"},
        {"0 pad -0x1 connect", "line 1: a pad number"},
        {"0 pad 0 connect now", "line 1: a pad step is"},
        {"0 pad 0 a", "line 1: a pad step is"},
        {"0 pad 0 a pressed", "line 1: a button is set"},
        {"0 pad 0 z down", "line 1: \"z\" is no pad button or axis"},
        {"0 pad 0 left_x 32768", "line 1: a stick takes"},
        {"0 pad 0 left_x 1.5", "line 1: a stick takes"},
        {"0 pad 0 left_trigger -1", "line 1: a trigger takes"},
        {"0 pad 0 right_trigger 256", "line 1: a trigger takes"},
        {"0 key nokey down", "line 1: \"nokey\" is no key name"},
        {"0 key 0x100 down", "line 1: \"0x100\" is no key name"},
        {"0 key 0x00 down", "line 1: \"0x00\" is no key name"},
        {"0 key 0xg1 down", "line 1: \"0xg1\" is no key name"},
        {"0 key 0x10 down", "line 1: the generic Shift"},
        {"0 key a", "line 1: a key step is"},
        {"0 key a held", "line 1: a key is set"},
        {"0 mouse side down", "line 1: a mouse step is"},
        {"0 mouse left on", "line 1: a mouse button is set"},
        {"0 mouse move 1 2", "line 1: a mouse step is"},
        {"0 mouse move 1 2 1000001", "line 1: a mouse motion"},
        {"wait", "line 1: a wait is"},
        {"wait rumble", "line 1: a wait is"},
        {"wait rumble 4", "line 1: a wait is"},
        {"wait motor 0", "line 1: a wait is"},
        {"wait rumble 0 now", "line 1: a wait is"},
        {"5 pad 0 connect\n4 pad 0 a down", "line 2: frame 4 comes after frame 5"},
        {"0 pad 0 connect\n\n0 pad 0 a\x01 down", "line 3: a control character"},
        {"0 pad 0 connect\n0 pad 0 a down\x7f", "line 2: a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeInputScript script;
        // Starts with a step in place, so that the empty check below proves a refused parse clears
        // the caller's script and not merely that it added nothing.
        script.steps.push_back(Step{});
        std::string error;
        EXPECT_FALSE(parse_fake_input_script(c.text, script, error));
        // rfind with position 0 matches only at the start, so this tests for a prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(script.steps.empty());
    }
    // A zero byte inside a line is refused too, and so is a file past the cap.
    FakeInputScript script;
    std::string error;
    // The length of 16 is given because the text holds a zero byte; built from the pointer alone,
    // the string would end at "conn".
    EXPECT_FALSE(parse_fake_input_script(std::string("0 pad 0 conn\0ect", 16), script, error));
    // A text of nothing but '#' is one long comment, so size alone decides: one byte over the cap
    // is refused and exactly the cap is accepted.
    EXPECT_FALSE(parse_fake_input_script(std::string(fake_input_max_bytes + 1, '#'), script, error));
    EXPECT_TRUE(parse_fake_input_script(std::string(fake_input_max_bytes, '#'), script, error)) << error;
    EXPECT_TRUE(parse_fake_input_script("", script, error));
    EXPECT_TRUE(script.steps.empty());
}

TEST_F(FakeInputScriptTest, SetsTheDevicesAtTheFramesItNames) {
    // Each begin_input_frame call moves the script on by one frame, so the checks below follow the
    // numbers in the text. Pad 0 is never connected, and the key and button pressed in frame 2 are
    // let go in frame 3 while Space stays down.
    run("0 pad 1 connect\n"
        "1 pad 1 a down\n"
        "1 pad 1 left_x -20000\n"
        "1 pad 1 left_trigger 200\n"
        "2 key a down\n"
        "2 key space down\n"
        "2 mouse right down\n"
        "2 mouse move 3 -4 120\n"
        "3 pad 1 a up\n"
        "3 key a up\n"
        "3 mouse right up\n"
        "3 mouse move 0 0 0\n");
    // Frame 0 applies before any read.
    EXPECT_EQ(pad(1).wButtons, 0);
    XINPUT_STATE state;
    EXPECT_EQ(xinput_get_state(0, &state), ERROR_DEVICE_NOT_CONNECTED);

    begin_input_frame();  // frame 1
    EXPECT_EQ(pad(1).wButtons, XINPUT_GAMEPAD_A);
    EXPECT_EQ(pad(1).sThumbLX, -20000);
    EXPECT_EQ(pad(1).bLeftTrigger, 200);
    // A negative key state means held, since the down flag is the sign bit. The key step is due in
    // frame 2, so A must still be up.
    EXPECT_GE(get_key_state('A'), 0);
    EXPECT_EQ(mouse().rgbButtons[1], 0);

    begin_input_frame();  // frame 2
    EXPECT_EQ(pad(1).wButtons, XINPUT_GAMEPAD_A);
    EXPECT_LT(get_key_state('A'), 0);
    EXPECT_LT(get_key_state(0x20), 0);
    EXPECT_EQ(keyboard_byte(0x1E), 0x80);  // the scan code of A
    EXPECT_EQ(keyboard_byte(0x39), 0x80);  // of Space
    EXPECT_LT(get_key_state(2), 0);        // the right mouse button's code
    dinput::DIMOUSESTATE2 m = mouse();
    EXPECT_EQ(m.rgbButtons[1], 0x80);
    EXPECT_EQ(m.lX, 3);
    EXPECT_EQ(m.lY, -4);
    EXPECT_EQ(m.lZ, 120);

    begin_input_frame();  // frame 3
    EXPECT_EQ(pad(1).wButtons, 0);
    EXPECT_EQ(pad(1).sThumbLX, -20000);  // states hold until a step changes them
    EXPECT_GE(get_key_state('A'), 0);
    EXPECT_LT(get_key_state(0x20), 0);
    EXPECT_EQ(keyboard_byte(0x1E), 0);
    // The buttons hold until changed, but motion must read zero again in this frame, whose own
    // move step is 0 0 0.
    m = mouse();
    EXPECT_EQ(m.rgbButtons[1], 0);
    EXPECT_EQ(m.lX, 0);
    EXPECT_EQ(m.lZ, 0);
}

TEST_F(FakeInputScriptTest, AWaitCountsTheNextFramesFromTheRumbleCue) {
    run("0 pad 0 connect\n"
        "wait rumble 0\n"
        "0 key b down\n"
        "2 pad 0 b down\n");
    // Five frames pass without a cue, more than the largest frame number after the wait, so a
    // script that ignored the wait would press B here.
    for (int frame = 0; frame < 5; ++frame) {
        begin_input_frame();
        EXPECT_GE(get_key_state('B'), 0);
    }
    // Setting both motors to zero is no cue, while a speed of 1 on a single motor is enough.
    const XINPUT_VIBRATION off{0, 0}, on{0, 1};
    xinput_set_state(0, &off);
    begin_input_frame();
    EXPECT_GE(get_key_state('B'), 0);

    xinput_set_state(0, &on);
    begin_input_frame();  // the cue's frame: the part's frame 0
    EXPECT_LT(get_key_state('B'), 0);
    EXPECT_EQ(pad(0).wButtons, 0);
    xinput_set_state(0, &off);  // the cue is taken once
    begin_input_frame();
    EXPECT_EQ(pad(0).wButtons, 0);
    // Second frame after the cue's own, so the step numbered 2 is due now, although eight frames
    // have begun since the script started.
    begin_input_frame();
    EXPECT_EQ(pad(0).wButtons, XINPUT_GAMEPAD_B);
}

TEST_F(FakeInputScriptTest, AFileThatCannotBeUsedLeavesTheFakesIdle) {
    torven::test::TempDirectory folder;
    folder.write_file("good.txt", "0 pad 2 connect\n1 pad 2 y down\n");
    // The first line is valid and only the second is wrong, so pad 2 staying unplugged below shows
    // that no step of a refused file is applied.
    folder.write_file("bad.txt", "0 pad 2 connect\n1 pad 2 y maybe\n");
    XINPUT_STATE state;

    EXPECT_FALSE(fake_input::run_script_file((folder / "missing.txt").c_str()));
    EXPECT_FALSE(fake_input::run_script_file((folder / "bad.txt").c_str()));
    begin_input_frame();
    EXPECT_EQ(xinput_get_state(2, &state), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(fake_input::run_script_file(folder.path().c_str()));  // a folder

    ASSERT_TRUE(fake_input::run_script_file((folder / "good.txt").c_str()));
    begin_input_frame();
    EXPECT_EQ(pad(2).wButtons, XINPUT_GAMEPAD_Y);

    // A failed file stops the script that ran before it.
    fake_pads::reset();
    // The pads are reset first because Y would otherwise still be held from good.txt. The X press
    // is due in frame 5 and six frames are run, so it would show if the script were still going.
    // Pad 2 must still be connected at the end, since pad() expects that.
    folder.write_file("late.txt", "0 pad 2 connect\n5 pad 2 x down\n");
    ASSERT_TRUE(fake_input::run_script_file((folder / "late.txt").c_str()));
    EXPECT_FALSE(fake_input::run_script_file((folder / "bad.txt").c_str()));
    for (int frame = 0; frame < 6; ++frame)
        begin_input_frame();
    EXPECT_EQ(pad(2).wButtons, 0);
}

}  // namespace
}  // namespace win32
