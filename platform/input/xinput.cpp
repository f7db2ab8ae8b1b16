/*
 * Answers pad reads and rumble requests from one of two tables of four pads, chosen on each call
 * by input_backend(): fake pads that tests fill, or SDL game controllers. An SDL read starts the
 * subsystem if needed, refreshes the slots, converts the controller's state and raises a packet
 * number when it differs from the last read. Rumble neither starts SDL nor looks for controllers,
 * so it reports not connected until a read has filled the slot. Both tables are plain globals
 * without a lock.
 */
#include "xinput.h"

#include <SDL2/SDL.h>

#include "input_backend.h"

namespace win32 {

namespace {

struct FakePad {
    bool connected = false;
    XINPUT_GAMEPAD pad{};
    std::uint32_t packet = 0;
    XINPUT_VIBRATION vibration{};
    std::uint32_t set_calls = 0;
    std::uint32_t get_calls = 0;
};
FakePad fake[XUSER_MAX_COUNT];

// A slot is free exactly when controller is null; otherwise it owns the open handle. Its place in
// the array is the user index, so a controller keeps its index while attached, even when a lower
// slot empties.
struct SdlSlot {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    XINPUT_GAMEPAD last{};
    std::uint32_t packet = 0;
};
SdlSlot slots[XUSER_MAX_COUNT];
bool sdl_ready = false;

// A failed start leaves the flag false, so the next read tries again. A success is remembered,
// which keeps SDL's count of starts at one, to match the single quit in close_sdl_pads.
bool sdl_start() {
    if (!sdl_ready)
        sdl_ready = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return sdl_ready;
}

// Compares instance ids because device indexes shift as controllers come and go, while an instance
// id stays with its controller.
bool assigned(SDL_JoystickID id) {
    for (const SdlSlot& s : slots)
        if (s.controller && s.id == id)
            return true;
    return false;
}

// Drops controllers that went away and gives free slots, lowest first, to
// controllers that no slot holds yet.
void refresh_slots() {
    SDL_GameControllerUpdate();
    for (SdlSlot& s : slots) {
        if (s.controller && !SDL_GameControllerGetAttached(s.controller)) {
            SDL_GameControllerClose(s.controller);
            // Clearing the whole slot also resets packet and last, so the next controller here
            // does not inherit them.
            s = SdlSlot{};
        }
    }
    bool opened = false;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i) || assigned(SDL_JoystickGetDeviceInstanceID(i)))
            continue;
        for (SdlSlot& s : slots) {
            if (s.controller)
                continue;
            // A failed open leaves the slot free, and the break ends the search either way, so
            // this device is tried again at the next refresh. With all four slots taken, no open
            // is tried.
            s.controller = SDL_GameControllerOpen(i);
            if (s.controller) {
                s.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(s.controller));
                opened = true;
            }
            break;
        }
    }
    if (opened)
        SDL_GameControllerUpdate();  // a controller just opened reports its state from its first update
}

std::int16_t up_positive(Sint16 sdl_y) {
    // Negating as int gives -32768 room to become 32768, one past the 16-bit range, which is then
    // clamped to 32767.
    const int v = -static_cast<int>(sdl_y);
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v);
}

// Truncates, so 16384 gives 16384 * 255 / 32767 = 127 and only 32767 gives 255. Negative values
// count as released.
std::uint8_t trigger(Sint16 v) { return static_cast<std::uint8_t>(v <= 0 ? 0 : v * 255 / 32767); }

XINPUT_GAMEPAD read_sdl(SDL_GameController* c) {
    struct Bit {
        SDL_GameControllerButton button;
        std::uint16_t bit;
    };
    // A button without a row here, such as the guide button, never reaches wButtons.
    static constexpr Bit bits[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
        {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
        {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
        {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
    };
    XINPUT_GAMEPAD pad{};
    for (const Bit& b : bits)
        if (SDL_GameControllerGetButton(c, b.button))
            pad.wButtons |= b.bit;
    pad.bLeftTrigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.bRightTrigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad.sThumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    pad.sThumbLY = up_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    pad.sThumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    pad.sThumbRY = up_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return pad;
}

bool same(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b) {
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger && a.bRightTrigger == b.bRightTrigger &&
           a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY && a.sThumbRX == b.sThumbRX &&
           a.sThumbRY == b.sThumbRY;
}

}  // namespace

std::uint32_t xinput_get_state(std::uint32_t user_index, XINPUT_STATE* state) {
    if (user_index >= XUSER_MAX_COUNT || !state)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (input_backend() == InputBackend::fake) {
        FakePad& p = fake[user_index];
        // Counted before the connection test, so reads of an unplugged pad count too.
        ++p.get_calls;
        if (!p.connected)
            return ERROR_DEVICE_NOT_CONNECTED;
        *state = XINPUT_STATE{p.packet, p.pad};
        return ERROR_SUCCESS;
    }
    if (!sdl_start())
        return ERROR_DEVICE_NOT_CONNECTED;
    // Plugging and unplugging take effect here, so they are noticed only when some pad is read.
    refresh_slots();
    SdlSlot& s = slots[user_index];
    if (!s.controller)
        return ERROR_DEVICE_NOT_CONNECTED;
    const XINPUT_GAMEPAD pad = read_sdl(s.controller);
    // The first read compares with an all-zero state, so a pad at rest stays at packet 0. Several
    // changes between two reads raise the number by one.
    if (!same(pad, s.last))
        ++s.packet;
    s.last = pad;
    *state = XINPUT_STATE{s.packet, pad};
    return ERROR_SUCCESS;
}

std::uint32_t xinput_set_state(std::uint32_t user_index, const XINPUT_VIBRATION* vibration) {
    if (user_index >= XUSER_MAX_COUNT || !vibration)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (input_backend() == InputBackend::fake) {
        FakePad& p = fake[user_index];
        if (!p.connected)
            return ERROR_DEVICE_NOT_CONNECTED;
        p.vibration = *vibration;
        ++p.set_calls;
        return ERROR_SUCCESS;
    }
    SdlSlot& s = slots[user_index];
    if (!sdl_ready || !s.controller)
        return ERROR_DEVICE_NOT_CONNECTED;
    // SDL passes a change on at once and only extends the time of an
    // unchanged one, so sending every update is cheap; the longest duration
    // keeps a steady level running between updates.
    SDL_GameControllerRumble(s.controller, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed, 0xFFFF);
    // The rumble result is not passed on, so a controller without motors still gives
    // ERROR_SUCCESS.
    return ERROR_SUCCESS;
}

namespace fake_pads {
// Changes only the connection; the pad's state, packet number and counts outlast an unplug.
void plug(std::uint32_t user_index, bool connected) {
    if (user_index < XUSER_MAX_COUNT)
        fake[user_index].connected = connected;
}
// Raises the packet number even when the state is equal, unlike an SDL read, and works on an
// unplugged pad.
void set_gamepad(std::uint32_t user_index, const XINPUT_GAMEPAD& pad) {
    if (user_index < XUSER_MAX_COUNT) {
        fake[user_index].pad = pad;
        ++fake[user_index].packet;
    }
}
XINPUT_VIBRATION vibration(std::uint32_t user_index) {
    return user_index < XUSER_MAX_COUNT ? fake[user_index].vibration : XINPUT_VIBRATION{};
}
std::uint32_t set_state_calls(std::uint32_t user_index) {
    return user_index < XUSER_MAX_COUNT ? fake[user_index].set_calls : 0;
}
std::uint32_t get_state_calls(std::uint32_t user_index) {
    return user_index < XUSER_MAX_COUNT ? fake[user_index].get_calls : 0;
}
// Also unplugs each pad, as a new FakePad starts unconnected.
void reset() {
    for (FakePad& p : fake)
        p = FakePad{};
}
}  // namespace fake_pads

namespace detail {
// Handles are closed before the subsystem quits, since they belong to it. The cleared flag lets a
// later read start SDL again.
void close_sdl_pads() {
    for (SdlSlot& s : slots) {
        if (s.controller)
            SDL_GameControllerClose(s.controller);
        s = SdlSlot{};
    }
    if (sdl_ready)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    sdl_ready = false;
}
}  // namespace detail

}  // namespace win32
