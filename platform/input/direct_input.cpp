/*
 * Serves immediate keyboard and mouse state reads from SDL or from a fake state that tests and
 * scripts write. The source is chosen when a device is created and stays with it. A read succeeds
 * only after set_data_format has accepted the device's own format and acquire has followed. The
 * fake state and the SDL wheel sum are globals shared by all devices, and reading an SDL mouse
 * empties the wheel sum.
 */
#include "direct_input.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "input_backend.h"
#include "key_table.h"
#include "window/win32_window.h"

namespace dinput {

namespace {

struct FakeState {
    std::uint8_t keyboard[keyboard_state_bytes]{};
    DIMOUSESTATE2 mouse{};
    bool reads_fail = false;
    bool create_fails = false;
};
FakeState fake_state;

// Wheel movement SDL reports as events, summed for the next mouse read.
int sdl_wheel_sum = 0;
bool sdl_wheel_watched = false;

// SDL ignores what an event watch returns, and the event still reaches the queue. In flipped mode
// the sign is turned back: y of -2 adds 240.
int SDLCALL watch_wheel(void*, SDL_Event* e) {
    if (e->type == SDL_MOUSEWHEEL)
        sdl_wheel_sum += (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y) * 120;
    return 1;
}

class DeviceBase : public Device {
public:
    DeviceBase(DeviceKind kind, bool sdl) : kind_(kind), sdl_(sdl) {}
    bool set_data_format(DataFormat format) override {
        // True when both sides are the keyboard or both are the mouse. A wrong format also cancels
        // an earlier right one, so the next acquire() fails.
        formatted_ = (format == DataFormat::keyboard) == (kind_ == DeviceKind::sys_keyboard);
        return formatted_;
    }
    bool acquire() override {
        acquired_ = formatted_;
        if (acquired_ && sdl_ && kind_ == DeviceKind::sys_mouse) {
            win32::take_pointer_motion(nullptr, nullptr);  // motion counts from here
            // The watch is shared, so it is added once; a second one would count every notch
            // twice.
            if (!sdl_wheel_watched) {
                SDL_AddEventWatch(&watch_wheel, nullptr);
                sdl_wheel_watched = true;
            }
            // Drops wheel movement from before the device was acquired.
            sdl_wheel_sum = 0;
        }
        return acquired_;
    }
    void unacquire() override { acquired_ = false; }
    const char* instance_name() const override {
        return kind_ == DeviceKind::sys_keyboard ? "Keyboard" : "Mouse";
    }
    // The size must match exactly, 256 or 20 bytes, and a refused read leaves out untouched.
    bool get_device_state(std::uint32_t size, void* out) override {
        const std::uint32_t expected = kind_ == DeviceKind::sys_keyboard ? keyboard_state_bytes : sizeof(DIMOUSESTATE2);
        if (!acquired_ || size != expected || !out)
            return false;
        if (!sdl_) {
            if (fake_state.reads_fail)
                return false;
            std::memcpy(out, kind_ == DeviceKind::sys_keyboard ? static_cast<const void*>(fake_state.keyboard)
                                                               : static_cast<const void*>(&fake_state.mouse),
                        size);
            return true;
        }
        if (kind_ == DeviceKind::sys_keyboard)
            read_sdl_keyboard(static_cast<std::uint8_t*>(out));
        else
            read_sdl_mouse(static_cast<DIMOUSESTATE2*>(out));
        return true;
    }

private:
    static void read_sdl_keyboard(std::uint8_t* out) {
        std::memset(out, 0, keyboard_state_bytes);
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        std::uint32_t rows = 0;
        const win32::KeyRow* row = win32::key_rows(&rows);
        for (std::uint32_t i = 0; i < rows; ++i) {
            // Folds the extended bit 0x100 into bit 0x80, so scan 0x11D becomes 0x1D + 0x80 =
            // 0x9D. The result stays below 256 and thus inside the buffer.
            const std::uint32_t code = (row[i].scan & 0x7Fu) | ((row[i].scan & 0x100u) ? 0x80u : 0u);
            // Codes are only ever set here, so if two rows share a code, either key held marks it
            // down.
            if (keys && row[i].sdl < count && keys[row[i].sdl])
                out[code] = 0x80;
        }
    }
    static void read_sdl_mouse(DIMOUSESTATE2* out) {
        // The window's pump counts the motion without the warps that keep
        // a held, hidden cursor in the window's middle (SDL's own relative
        // state counts those as the player's moves the other way).
        std::int32_t dx = 0, dy = 0;
        win32::take_pointer_motion(&dx, &dy);
        const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
        *out = DIMOUSESTATE2{dx, dy, sdl_wheel_sum, {}};
        // Cleared once copied, so each notch is reported by a single read.
        sdl_wheel_sum = 0;
        // SDL's buttons in the order of DirectInput's indices. Buttons 5 to 7 stay 0 from the
        // initialisation above.
        const int order[5] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2};
        for (int i = 0; i < 5; ++i)
            out->rgbButtons[i] = (buttons & SDL_BUTTON(order[i])) ? 0x80 : 0;
    }

    DeviceKind kind_;
    bool sdl_;
    bool formatted_ = false;
    bool acquired_ = false;
};

class Interface : public DirectInput8 {
public:
    Device* create_device(DeviceKind kind) override {
        const bool sdl = win32::input_backend() == win32::InputBackend::sdl;
        // The scripted failure applies to the fake back end only.
        if (!sdl && fake_state.create_fails)
            return nullptr;
        return new DeviceBase(kind, sdl);
    }
};

}  // namespace

DirectInput8* direct_input8_create(std::uint32_t version) {
    if (version != DIRECTINPUT_VERSION)
        return nullptr;
    return new Interface;
}

namespace fake {
// Hands out the live array. reset() overwrites it in place, so the pointer stays valid.
std::uint8_t* keyboard_state() { return fake_state.keyboard; }
void set_mouse_state(const DIMOUSESTATE2& state) { fake_state.mouse = state; }
void set_reads_fail(bool fail) { fake_state.reads_fail = fail; }
void set_create_fails(bool fail) { fake_state.create_fails = fail; }
void reset() { fake_state = FakeState{}; }
}  // namespace fake

}  // namespace dinput

namespace win32::detail {
// Clearing the flag lets the next acquire() of an SDL mouse add the watch again.
void close_sdl_mouse() {
    if (dinput::sdl_wheel_watched)
        SDL_DelEventWatch(&dinput::watch_wheel, nullptr);
    dinput::sdl_wheel_watched = false;
    dinput::sdl_wheel_sum = 0;
}
}  // namespace win32::detail
