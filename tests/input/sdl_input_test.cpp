// The SDL back ends without a device: SDL's dummy video driver for key events
// and cursors, a virtual joystick for the game controller path.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "application/window.h"
#include "input/input_backend.h"
#include "input/input_manager.h"
#include "input/key_state.h"
#include "input/win32_wnd_proc_keyboard.h"
#include "input/xbox_controller.h"
#include "input/xinput.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

namespace w32 = ::win32;

// Joins a real SDL window to an InputManager through the window's key listeners. Tests queue SDL
// events, then call the window's update to deliver them, then the manager's update to turn them
// into that frame's pressed and released edges. Swapping the two updates would show the keys a
// frame late.
class SdlWindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver when video starts, so this must come before the window system
        // is started. The final 1 replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The call returns the back end it really started, so the comparison catches a fall back
        // to another one.
        ASSERT_EQ(w32::init_window_system(w32::Backend::sdl), w32::Backend::sdl) << SDL_GetError();
        w32::set_input_backend(w32::InputBackend::sdl);
        window = std::make_unique<Window>();
        ASSERT_TRUE(window->create("input", 0, 0, 64, 64)) << SDL_GetError();
        manager = std::make_unique<InputManager>("windows", "windows");
        // The list keeps a bare pointer to the manager, so the manager must be alive whenever the
        // window is updated.
        window->key_down_listeners().push_back({manager.get(), &InputManager::key_down});
        window->key_up_listeners().push_back({manager.get(), &InputManager::key_up});
    }
    // The window must go before the window system it was created in. No window update may run
    // between the two resets, since the listeners still name the manager.
    void TearDown() override {
        manager.reset();
        window.reset();
        w32::shutdown_window_system();
    }
    // SDL_PushEvent does not change SDL's own keyboard state, so the event has to carry all that
    // the window needs to know: key, scan code, modifiers and repeat flag. The ASSERT ends only
    // this helper, not the test that calls it.
    void push_key(Uint32 type, SDL_Keycode key, SDL_Scancode scan, Uint16 mod, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        // Ties the event to the window under test, as SDL does for real key events.
        e.key.windowID = SDL_GetWindowID(w32::sdl_window(window->hwnd()));
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = scan;
        e.key.keysym.mod = mod;
        // SDL returns 1 when the event is queued, 0 when a filter drops it and a negative value on
        // error.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    std::unique_ptr<Window> window;
    std::unique_ptr<InputManager> manager;
};

TEST_F(SdlWindowInputTest, PushedKeyEventsReachTheKeyboard) {
    push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_NONE);
    push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_NONE, true);  // auto-repeat
    push_key(SDL_KEYDOWN, SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL);
    window->update();
    manager->update(0.0f);
    InputController* k = manager->keyboard();
    EXPECT_TRUE(k->pressed('A'));
    // 163 is the code for the right Ctrl key alone, so the side of the key must survive the
    // translation.
    EXPECT_TRUE(k->pressed(163));
    // Edges belong to the latest manager update, so after this second frame A reads as released
    // and no longer as pressed.
    push_key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_NONE);
    window->update();
    manager->update(0.0f);
    EXPECT_TRUE(k->released('A'));
    EXPECT_FALSE(k->pressed('A'));
}

// Windows reports Alt, keys struck while Alt is held, and F10 as system key messages, apart from
// ordinary key messages. The SDL path has to make the same split, and the keyboard sees only the
// ordinary ones.
TEST_F(SdlWindowInputTest, SystemKeysAreNotForwarded) {
    push_key(SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT);
    // Tab is an ordinary key by itself; the Alt modifier in the event is what makes it a system
    // key here.
    push_key(SDL_KEYDOWN, SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LALT);
    push_key(SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE);
    push_key(SDL_KEYUP, SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE);
    push_key(SDL_KEYDOWN, SDLK_F9, SDL_SCANCODE_F9, KMOD_NONE);
    window->update();
    manager->update(0.0f);
    InputController* k = manager->keyboard();
    EXPECT_FALSE(k->pressed(164));
    EXPECT_FALSE(k->pressed(w32::VK_TAB));
    EXPECT_FALSE(k->pressed(w32::VK_F10));
    EXPECT_FALSE(k->released(w32::VK_F10));
    // Function key codes are consecutive, so F1 + 8 is F9. This ordinary key shows that events do
    // arrive, which gives the negative checks above their meaning.
    EXPECT_TRUE(k->pressed(w32::VK_F1 + 8));
}

// Every key message reads the key state as of that message, not as of the end
// of the pump that brought it: Shift keys pressed and let go within one frame
// are still told apart.
TEST_F(SdlWindowInputTest, ShiftKeysWithinOnePumpAreToldApart) {
    struct Key {
        Uint32 type;
        SDL_Keycode key;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        // One entry per message, so comparing the whole vector also checks how many messages
        // arrived.
        std::vector<bool> left_shift_seen;  // GetKeyState(VK_LSHIFT) in each message
        bool left_edges, right_edges;       // pressed and released in the frame
    };
    // In the last case left Shift goes down (true), right goes down and up while left is held
    // (true, true), then left goes up (false). A state read only at the end of the pump would give
    // false four times.
    const Case cases[] = {
        {"left tap", {{SDL_KEYDOWN, SDLK_LSHIFT}, {SDL_KEYUP, SDLK_LSHIFT}}, {true, false}, true, false},
        {"right tap", {{SDL_KEYDOWN, SDLK_RSHIFT}, {SDL_KEYUP, SDLK_RSHIFT}}, {false, false}, false, true},
        {"left, right, right up, left up",
         {{SDL_KEYDOWN, SDLK_LSHIFT}, {SDL_KEYDOWN, SDLK_RSHIFT}, {SDL_KEYUP, SDLK_RSHIFT}, {SDL_KEYUP, SDLK_LSHIFT}},
         {true, true, true, false},
         true,
         true},
    };
    std::vector<bool> seen;
    // Without captures the lambda converts to a plain function pointer, and its vector comes in
    // through the first argument. A negative key state means the top bit is set, that is, the key
    // is down.
    auto record_down = [](void* out, u32, u32, u32, u32, u32) {
        static_cast<std::vector<bool>*>(out)->push_back(w32::get_key_state(w32::VK_LSHIFT) < 0);
    };
    auto record_up = [](void* out, u32, u32, u32) {
        static_cast<std::vector<bool>*>(out)->push_back(w32::get_key_state(w32::VK_LSHIFT) < 0);
    };
    window->key_down_listeners().push_back({&seen, record_down});
    window->key_up_listeners().push_back({&seen, record_up});
    InputController* k = manager->keyboard();
    for (const Case& c : cases) {
        // Cleared and not replaced, because the listeners hold this vector's address across all
        // the cases.
        seen.clear();
        for (const Key& key : c.keys) {
            const bool left = key.key == SDLK_LSHIFT;
            // The modifiers name at most the key of this event. When right Shift goes up while
            // left is held they are empty, yet left must still read as down, so the state has to
            // follow from the earlier events.
            const Uint16 mod = key.type == SDL_KEYDOWN ? (left ? KMOD_LSHIFT : KMOD_RSHIFT) : KMOD_NONE;
            push_key(key.type, key.key, left ? SDL_SCANCODE_LSHIFT : SDL_SCANCODE_RSHIFT, mod);
        }
        // All of the case's events go through one pump and one frame, so a key tapped in it must
        // show both its pressed and its released edge.
        window->update();
        manager->update(0.0f);
        EXPECT_EQ(seen, c.left_shift_seen) << c.what;
        EXPECT_EQ(k->pressed(w32::VK_LSHIFT), c.left_edges) << c.what;
        EXPECT_EQ(k->released(w32::VK_LSHIFT), c.left_edges) << c.what;
        EXPECT_EQ(k->pressed(w32::VK_RSHIFT), c.right_edges) << c.what;
        EXPECT_EQ(k->released(w32::VK_RSHIFT), c.right_edges) << c.what;
    }
}

TEST_F(SdlWindowInputTest, CursorsGoThroughSdlAndAreTakenOffWhenDestroyed) {
    u8 pixels[4 * 4 * 4] = {};
    w32::HCURSOR cursor = w32::create_color_cursor(4, 4, 1, 1, pixels);
    ASSERT_NE(cursor, nullptr);
    window->set_cursor(cursor);
    window->update();
    EXPECT_EQ(w32::get_cursor(), cursor);
    // The cursor is destroyed while the window still shows it. No update follows, so this call
    // must itself clear the window's handle, the current cursor and SDL's cursor.
    w32::destroy_cursor(cursor);
    EXPECT_EQ(window->cursor(), nullptr);
    EXPECT_EQ(w32::get_cursor(), w32::load_arrow_cursor());
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
}

// A virtual game controller that records the rumble it is sent.
class VirtualPadTest : public ::testing::Test {
protected:
    // SDL calls this with the userdata pointer from the description, which is the fixture.
    // Returning 0 tells SDL that the rumble was accepted.
    static int SDLCALL rumble(void* self, Uint16 low, Uint16 high) {
        auto* t = static_cast<VirtualPadTest*>(self);
        t->low = low;
        t->high = high;
        ++t->rumbles;
        return 0;
    }
    void SetUp() override {
        w32::set_input_backend(w32::InputBackend::sdl);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc desc;
        // Clears the optional fields and callbacks, so SDL sees only what is set below.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        desc.userdata = this;
        desc.Rumble = &VirtualPadTest::rumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        // This handle is used to feed button and axis values into the virtual device; the
        // controller under test is opened separately.
        joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr);
    }
    // Also runs when SetUp stops early, hence the null check. The instance ID must be read before
    // the handle is closed, and it is used for the search because device indices can change while
    // IDs do not.
    void TearDown() override {
        if (joystick) {
            const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
            SDL_JoystickClose(joystick);
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == id)
                    SDL_JoystickDetachVirtual(i);
        }
        w32::set_input_backend(w32::InputBackend::fake);  // closes the SDL pads
        // Balances the SDL_InitSubSystem call in SetUp, and comes last so that the pads are closed
        // while the subsystem is still running.
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    SDL_Joystick* joystick = nullptr;
    Uint16 low = 0, high = 0;
    int rumbles = 0;
};

TEST_F(VirtualPadTest, PadReadsTheControllerAndSendsItsRumble) {
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL: up
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, 32767);  // SDL: down
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // Built after the inputs are set: the checks up to the rumble run without an update_frame, so
    // they see what the constructor read.
    XboxController pad(0, default_allocator());
    EXPECT_TRUE(pad.active());
    EXPECT_TRUE(pad.pressed(12));
    // SDL's vertical axis grows downwards and the pad's grows upwards, so the sign flips. -32768
    // has no positive 16-bit counterpart, so the flip must not wrap: full up has to read 1.0.
    EXPECT_FLOAT_EQ(pad.axis(0).y, 1.0f);
    EXPECT_NEAR(pad.axis(1).y, -1.0f, 1e-4);
    EXPECT_FLOAT_EQ(pad.button(10), 1.0f);

    pad.set_rumble(0, 1.0f);
    pad.set_rumble(1, 0.5f);
    pad.update_frame(0.016f);
    // At least one, since connecting may already have sent a rumble of its own. The values checked
    // next are the last ones received.
    EXPECT_GE(rumbles, 1);
    EXPECT_EQ(low, 65535);
    // Motor 1 drives SDL's high-frequency value. Half of 65535 is 32767.5, which the cast cuts to
    // 32767.
    EXPECT_EQ(high, static_cast<Uint16>(0.5f * 65535.0f));
    XboxController absent(1, default_allocator());  // one controller: slot 1 stays empty
    EXPECT_FALSE(absent.active());
}

}  // namespace
}  // namespace torven
