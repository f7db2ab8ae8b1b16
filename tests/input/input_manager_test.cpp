/*
 * Runs InputManager against fake Windows and DirectInput devices, from the settings that choose
 * the controllers to the edges and axes they report. Input arrives by two paths: window messages
 * go through the manager's static listeners and show up at the next update, while the other
 * devices are read during the update itself. A test therefore feeds messages or sets fake state,
 * calls update, and then looks at the controllers. Whatever the manager reads while it is being
 * built, such as failing devices or plugged pads, has to be arranged before make.
 */
#include "input/input_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/fake_input_script.h"
#include "input/win32_wnd_proc_keyboard.h"
#include "input/xbox_controller.h"
#include "input_test_support.h"

namespace torven {
namespace {

using test::FakeInputTest;

// Leaves building the manager to each test, because some must prepare the fakes first.
class InputManagerTest : public FakeInputTest {
protected:
    // The settings win32.input.keyboard and mouse ("windows" unless keys
    // give them).
    void make(const std::vector<std::pair<std::string, std::string>>& keys = {}) {
        std::string keyboard = "windows", mouse = "windows";
        for (const auto& [key, value] : keys)
            (key == "keyboard" ? keyboard : mouse) = value;
        manager = std::make_unique<InputManager>(keyboard.c_str(), mouse.c_str());
    }
    // A nonzero extended marks the right-hand Ctrl or Alt, and a nonzero previous marks an
    // auto-repeat, since the key was already down.
    void key_down(u32 vk, u32 extended = 0, u32 previous = 0) {
        InputManager::key_down(manager.get(), vk, 1, 1, extended, previous);
    }
    void key_up(u32 vk, u32 extended = 0) { InputManager::key_up(manager.get(), vk, 1, extended); }
    void wheel(f32 x, f32 y) {
        const Vector3 v{x, y, 0.0f};
        InputManager::mouse_wheel(manager.get(), &v);
    }
    void TearDown() override {
        // The manager goes first, so its controllers are destroyed before the base fixture tears
        // down.
        manager.reset();
        FakeInputTest::TearDown();
    }
    std::unique_ptr<InputManager> manager;
};

TEST_F(InputManagerTest, DefaultSettingsGiveSixControllersInUpdateOrder) {
    make();
    const auto& list = manager->controllers();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], manager->keyboard());
    EXPECT_EQ(list[1], manager->mouse());
    EXPECT_STREQ(list[0]->type().c_str(), "win32_keyboard");
    EXPECT_STREQ(list[1]->type().c_str(), "win32_mouse");
    ASSERT_EQ(manager->pads().size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        // Keyboard and mouse hold the first two places, so pad i sits at 2 + i.
        EXPECT_EQ(list[2 + i], manager->pads()[i]);
        EXPECT_EQ(manager->pads()[i]->user_index(), i);
        EXPECT_EQ(std::string(list[2 + i]->name().c_str()), "Xbox Controller " + std::to_string(i));
    }
}

TEST_F(InputManagerTest, SettingsChooseTheBackEndsCaseSensitively) {
    const struct {
        const char* keyboard;
        const char* mouse;
        bool has_keyboard, has_mouse;
        const char* keyboard_name;
    } cases[] = {
        {"windows", "windows", true, true, "win32_keyboard"},
        {"DirectX", "keystate", false, false, nullptr},
        {"directx", "directx", true, true, "Keyboard"},
        {"keystate", "Windows", true, false, "win32_keyboard"},
        {"", "", false, false, nullptr},
    };
    for (const auto& k : cases) {
        make({{"keyboard", k.keyboard}, {"mouse", k.mouse}});
        EXPECT_EQ(manager->keyboard() != nullptr, k.has_keyboard) << k.keyboard;
        EXPECT_EQ(manager->mouse() != nullptr, k.has_mouse) << k.mouse;
        // The four pads are there whatever the settings say, and each bool adds 0 or 1.
        EXPECT_EQ(manager->controllers().size(), 4u + k.has_keyboard + k.has_mouse);
        if (k.keyboard_name) {
            EXPECT_STREQ(manager->keyboard()->name().c_str(), k.keyboard_name);
        }
        // Without this, the next make would build the new manager while the old one still exists,
        // because the assignment destroys the old object last.
        manager.reset();
    }
}

TEST_F(InputManagerTest, DirectInputDevicesThatCannotBeMadeAreAbsent) {
    // Must precede make, as the devices are created while the manager is being built.
    dinput::fake::set_create_fails(true);
    make({{"keyboard", "directx"}, {"mouse", "directx"}});
    EXPECT_EQ(manager->keyboard(), nullptr);
    EXPECT_EQ(manager->mouse(), nullptr);
    EXPECT_EQ(manager->controllers().size(), 4u);
}

TEST_F(InputManagerTest, ListenersDoNothingWithoutTheWindowDevices) {
    make({{"keyboard", "directx"}, {"mouse", "directx"}});
    key_down('A');
    wheel(0.0f, 1.0f);
    InputManager::mouse_button_down(manager.get(), 0);
    // The update shows that the messages were dropped and not merely held back.
    manager->update(0.0f);
    EXPECT_FALSE(manager->keyboard()->any_pressed());
    EXPECT_FALSE(manager->mouse()->any_pressed());
}

TEST_F(InputManagerTest, ShiftKeysAreToldApart) {
    make();
    auto* keyboard = static_cast<Win32WndProcKeyboard*>(manager->keyboard());
    struct Step {
        bool down;
        bool left_shift_held;
        u32 button;
    } steps[] = {{true, true, 160}, {true, true, 161}, {false, true, 161}, {false, false, 160}};
    // The message code 16 does not say which Shift moved, so the answer depends on whether the
    // left one is held now. Down with left held is first the left key, 160; a second down while
    // left is already down must be the right one, 161. On the way up, left still held means the
    // right key was let go, otherwise the left.
    for (const Step& s : steps) {
        win32::fake_input::set_key(win32::VK_LSHIFT, s.left_shift_held);
        const u32 b = s.down ? keyboard->translate_key_down(16, false) : keyboard->translate_key_up(16, false);
        EXPECT_EQ(b, s.button);
    }
}

TEST_F(InputManagerTest, KeyMessagesBecomeButtonEdges) {
    make();
    InputController* k = manager->keyboard();
    // Set before the message, because the translation of 16 looks at the left Shift's state.
    win32::fake_input::set_key(win32::VK_LSHIFT, true);
    key_down(16);
    key_down(16, 0, 1);  // auto-repeat: dropped
    key_down(17, 1);     // right Ctrl
    key_down(18);        // left Alt
    manager->update(0.0f);
    EXPECT_TRUE(k->pressed(160));
    EXPECT_TRUE(k->pressed(163));
    EXPECT_TRUE(k->pressed(164));
    // The generic codes 16, 17 and 18 stay untouched on this keyboard; only the sided buttons
    // move.
    EXPECT_FLOAT_EQ(k->button(16), 0.0f);
    EXPECT_FLOAT_EQ(k->button(17), 0.0f);
    EXPECT_FLOAT_EQ(k->button(18), 0.0f);
    key_up(17, 1);
    key_down('A');
    // Down and up fall between two updates. Both edges must be reported with a final value of 0,
    // so that a quick tap is not lost.
    key_up('A');
    manager->update(0.0f);
    EXPECT_TRUE(k->released(163));
    // Still held from the update before, so there is no new press.
    EXPECT_FALSE(k->pressed(160));
    EXPECT_TRUE(k->pressed('A'));
    EXPECT_TRUE(k->released('A'));
    EXPECT_FLOAT_EQ(k->button('A'), 0.0f);
    key_down(300);  // not a key code: dropped
    manager->update(0.0f);
    EXPECT_FALSE(k->any_pressed());
}

TEST_F(InputManagerTest, WheelChoosesOneButtonAndSumsBothComponents) {
    make();
    InputController* m = manager->mouse();
    // Both components are set, yet only one button may fire, while axis 1 receives both.
    wheel(1.0f, -1.0f);
    manager->update(0.0f);
    EXPECT_TRUE(m->pressed(13));
    // A wheel step has no matching up message, so press and release are reported in the same
    // update and the value ends at 0.
    EXPECT_TRUE(m->released(13));
    EXPECT_FLOAT_EQ(m->button(13), 0.0f);
    for (u32 b : {10u, 11u, 12u})
        EXPECT_FALSE(m->pressed(b)) << b;
    EXPECT_FLOAT_EQ(m->axis(1).x, 1.0f);
    EXPECT_FLOAT_EQ(m->axis(1).y, -1.0f);

    wheel(0.0f, 1.0f);
    wheel(0.0f, 1.0f);
    wheel(0.0f, 0.0f);  // dropped
    manager->update(0.0f);
    EXPECT_TRUE(m->pressed(10));
    EXPECT_TRUE(m->released(10));
    // Two steps of 1 are summed, and the empty message adds nothing. The sum starts again at 0 for
    // the following update.
    EXPECT_FLOAT_EQ(m->axis(1).y, 2.0f);
    manager->update(0.0f);
    EXPECT_FLOAT_EQ(m->axis(1).y, 0.0f);
}

TEST_F(InputManagerTest, DoubleClickPressesTheDoubleButtonOnce) {
    make();
    InputController* m = manager->mouse();
    // What the window sends for a click followed by a double click.
    InputManager::mouse_button_down(manager.get(), 0);
    InputManager::mouse_button_up(manager.get(), 0);
    InputManager::mouse_button_down(manager.get(), 0);
    InputManager::mouse_button_down(manager.get(), 5);
    InputManager::mouse_button_up(manager.get(), 5);
    // Button 0 went down, up and down again, so it ends held at 1. Button 5 went down and up, so
    // it shows both edges and ends at 0.
    manager->update(0.0f);
    EXPECT_TRUE(m->pressed(0));
    EXPECT_TRUE(m->pressed(5));
    EXPECT_TRUE(m->released(5));
    EXPECT_FLOAT_EQ(m->button(0), 1.0f);
    EXPECT_FLOAT_EQ(m->button(5), 0.0f);
    InputManager::mouse_button_up(manager.get(), 0);
    manager->update(0.0f);
    // The release of the plain button arrives one update later, on its own.
    EXPECT_TRUE(m->released(0));
    EXPECT_FALSE(m->pressed(5));
}

TEST_F(InputManagerTest, MotionIsSummedAndTheCursorKept) {
    make();
    InputController* m = manager->mouse();
    const Vector3 a{3.0f, -2.0f, 0.0f}, b{1.0f, 1.0f, 0.0f};
    InputManager::mouse_move(manager.get(), &a);
    InputManager::mouse_move(manager.get(), &b);
    // A cursor position may be negative and is kept as given, without clamping.
    InputManager::mouse_position(manager.get(), -5, 470);
    manager->update(0.0f);
    // Axis 0 is the sum of the moves: 3 + 1 and -2 + 1. Axis 2 is the last cursor position, not a
    // sum.
    EXPECT_FLOAT_EQ(m->axis(0).x, 4.0f);
    EXPECT_FLOAT_EQ(m->axis(0).y, -1.0f);
    EXPECT_FLOAT_EQ(m->axis(2).x, -5.0f);
    EXPECT_FLOAT_EQ(m->axis(2).y, 470.0f);
    // With no new messages the motion drops back to 0 but the cursor stays where it was.
    manager->update(0.0f);
    EXPECT_FLOAT_EQ(m->axis(0).x, 0.0f);
    EXPECT_FLOAT_EQ(m->axis(2).y, 470.0f);
    EXPECT_EQ(m->axis_index("cursor"), 2u);
}

TEST_F(InputManagerTest, ButtonNamesOfTheThreeKeyboards) {
    // An index means something only together with its keyboard: "a" is 65 as a Windows virtual key
    // code and 30 as a DirectInput scan code. The names differ too, as "shift" is known to the
    // keystate keyboard but not to the windows one.
    const struct {
        const char* kind;
        const char* name;
        u32 index;
    } cases[] = {
        {"windows", "a", 65},         {"keystate", "a", 65},        {"directx", "a", 30},
        {"windows", "left", 37},      {"keystate", "left", InputController::none},
        {"keystate", "arrow left", 37}, {"keystate", "shift", 16},  {"windows", "shift", InputController::none},
        {"windows", "oem_8 (\xA7 !)", 223}, {"keystate", "scrol lock", 145}, {"directx", "right alt", 184},
        {"directx", "num enter", 156},
    };
    for (const auto& k : cases) {
        make({{"keyboard", k.kind}});
        EXPECT_EQ(manager->keyboard()->button_index(k.name), k.index) << k.kind << " " << k.name;
        // The row count is the same for all three kinds, however many of the codes have names.
        EXPECT_EQ(manager->keyboard()->num_buttons(), 256u);
        manager.reset();
    }
}

TEST_F(InputManagerTest, DisplayNamesComeFromTheLayout) {
    make();
    const InputController* k = manager->keyboard();
    // Codes such as 0xBA depend on the keyboard layout. A code without a name, like 0x07, gives an
    // empty string.
    const struct {
        u32 code;
        const char* name;
    } cases[] = {{'A', "A"}, {'1', "1"}, {0x20, "Space"}, {0x0D, "Enter"}, {0x25, "Left"}, {0x2E, "Delete"},
                 {0xBA, ";"}, {0x07, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(k->button_locale_name(c.code).c_str(), c.name) << c.code;
    // From here on k points to a destroyed controller, so the checks below ask the new manager for
    // its keyboard.
    manager.reset();
    make({{"keyboard", "directx"}});
    // The DirectInput keyboard is asked by its own scan codes, 30 and 57, and gives the same
    // display names.
    EXPECT_STREQ(manager->keyboard()->button_locale_name(30).c_str(), "A");
    EXPECT_STREQ(manager->keyboard()->button_locale_name(57).c_str(), "Space");
}

TEST_F(InputManagerTest, KeystateKeyboardPollsWithEdges) {
    make({{"keyboard", "keystate"}});
    InputController* k = manager->keyboard();
    win32::fake_input::set_key('W', true);
    // The key is held for all three updates, so only the first one reports a press.
    const bool pressed[] = {true, false, false};
    for (bool p : pressed) {
        manager->update(0.0f);
        EXPECT_EQ(k->pressed('W'), p);
        EXPECT_FALSE(k->released('W'));
    }
    win32::fake_input::set_key('W', false);
    manager->update(0.0f);
    EXPECT_TRUE(k->released('W'));
    win32::fake_input::set_key(win32::VK_RCONTROL, true);
    manager->update(0.0f);
    EXPECT_TRUE(k->pressed(0xA3));
    EXPECT_TRUE(k->pressed(17));  // the generic code beside the sided one
    k->set_down_threshold(0.0f);  // every key counts as down: no more edges
    win32::fake_input::set_key(win32::VK_RCONTROL, false);
    // The key now reads 0, but 0 still reaches a threshold of 0, so the release goes unseen.
    manager->update(0.0f);
    EXPECT_FALSE(k->any_released());
}

TEST_F(InputManagerTest, DirectXKeyboardReadsBitSevenAndGoesInactiveOnFailure) {
    make({{"keyboard", "directx"}});
    InputController* k = manager->keyboard();
    dinput::fake::keyboard_state()[30] = 0x80;
    // Every bit but the highest is set, which must still read as up.
    dinput::fake::keyboard_state()[31] = 0x7F;
    manager->update(0.0f);
    EXPECT_TRUE(k->active());
    EXPECT_TRUE(k->pressed(30));
    EXPECT_FALSE(k->pressed(31));
    // After a failed read the last values are kept, so the held key reports no release. The mouse
    // in the next test behaves differently.
    dinput::fake::set_reads_fail(true);
    manager->update(0.0f);
    EXPECT_FALSE(k->active());
    EXPECT_TRUE(k->disconnected());
    EXPECT_FLOAT_EQ(k->button(30), 1.0f);  // values stay
    EXPECT_FALSE(k->any_released());
}

TEST_F(InputManagerTest, DirectXMouseReleasesAcrossAFailedRead) {
    make({{"mouse", "directx"}});
    InputController* m = manager->mouse();
    EXPECT_TRUE(m->type().empty());
    // Movement 5 and -3, one wheel step forward, and the first and last of the eight buttons down.
    // The wheel has no button in this structure, so its forward direction appears as button 8.
    dinput::fake::set_mouse_state(dinput::DIMOUSESTATE2{5, -3, 120, {0x80, 0, 0, 0, 0, 0, 0, 0x80}});
    manager->update(0.0f);
    EXPECT_TRUE(m->pressed(0));
    EXPECT_TRUE(m->pressed(7));
    EXPECT_TRUE(m->pressed(8));
    EXPECT_FLOAT_EQ(m->axis(0).x, 5.0f);
    EXPECT_FLOAT_EQ(m->axis(0).y, -3.0f);
    dinput::fake::set_reads_fail(true);
    manager->update(0.0f);
    EXPECT_FALSE(m->active());
    // A failed read counts as everything up, so held buttons are released and the motion is
    // cleared.
    EXPECT_TRUE(m->released(0));
    EXPECT_TRUE(m->released(8));
    EXPECT_FLOAT_EQ(m->axis(0).x, 0.0f);
    dinput::fake::set_reads_fail(false);
    dinput::fake::set_mouse_state(dinput::DIMOUSESTATE2{0, 0, -240, {0x80}});
    manager->update(0.0f);
    EXPECT_TRUE(m->active());
    // Button 0 was released by the failed read, so finding it down again is a new press. The
    // negative wheel value appears as button 9.
    EXPECT_TRUE(m->pressed(0));
    EXPECT_TRUE(m->pressed(9));
}

TEST_F(InputManagerTest, UpdateDrivesPadRumbleWithDt) {
    // Plugged in before make, so that the pad is present when the manager is built.
    win32::fake_pads::plug(2, true);
    make();
    XboxController* pad = manager->pads()[2];
    pad->add_rumble_effect(1, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f);
    manager->update(0.5f);
    // Half a second into a rise of one second to level 1 gives 0.5. Times 65535 that is 32767.5,
    // which the cast cuts to 32767. Motor 1 is the right one.
    EXPECT_EQ(win32::fake_pads::vibration(2).wRightMotorSpeed, static_cast<u16>(0.5f * 65535.0f));
}

TEST_F(InputManagerTest, EachUpdateMovesTheFakeInputScriptOnAFrameBeforeTheReads) {
    win32::FakeInputScript script;
    std::string error;
    ASSERT_TRUE(win32::parse_fake_input_script("0 pad 1 connect\n2 pad 1 a down\n2 key 0x57 down\n3 pad 1 a up\n",
                                               script, error))
        << error;
    // Has to run before make, since the pad's connection on frame 0 must be visible when the
    // manager is built.
    win32::fake_input::run_script(script);
    make({{"keyboard", "keystate"}});
    XboxController* pad = manager->pads()[1];
    const u32 a = pad->button_index("a");
    EXPECT_TRUE(pad->active());  // frame 0's connection was there when the manager first read the pad
    // One entry for each of frames 1 to 3. Nothing happens on frame 1, button a goes down on frame
    // 2 and up on frame 3.
    const bool pressed[] = {false, true, false};
    const bool released[] = {false, false, true};
    for (int frame = 1; frame <= 3; ++frame) {
        // The script steps first and the devices are read afterwards. The other way round, each
        // edge would show one update late.
        manager->update(0.0f);
        EXPECT_EQ(pad->pressed(a), pressed[frame - 1]) << frame;
        EXPECT_EQ(pad->released(a), released[frame - 1]) << frame;
    }
    // Key 0x57 is 'W'. It went down on frame 2 and the script never lifts it.
    EXPECT_EQ(manager->keyboard()->button('W'), 1.0f);
    // The script was started on the fake input and not on the manager, so it is ended here
    // explicitly.
    win32::fake_input::stop_script();
}

}  // namespace
}  // namespace torven
