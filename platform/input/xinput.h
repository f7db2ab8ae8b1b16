#pragma once
// The XInput 1.3 calls the game pads use: XInputGetState and XInputSetState
// for user indexes 0 to 3. Over SDL game controllers (slots given to
// controllers in the order SDL lists them, y axes turned to point up,
// triggers scaled to 0-255, rumble through the controller's rumble) or over
// fake pads that tests plug, set and watch (see input_backend.h).
// Main thread only.
//
//   win32::XINPUT_STATE s;
//   if (win32::xinput_get_state(0, &s) == win32::ERROR_SUCCESS) use(s.Gamepad);

#include <cstdint>

namespace win32 {

constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t XUSER_MAX_COUNT = 4;

constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_UP = 0x0001, XINPUT_GAMEPAD_DPAD_DOWN = 0x0002,
                        XINPUT_GAMEPAD_DPAD_LEFT = 0x0004, XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008,
                        XINPUT_GAMEPAD_START = 0x0010, XINPUT_GAMEPAD_BACK = 0x0020,
                        XINPUT_GAMEPAD_LEFT_THUMB = 0x0040, XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
                        XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100, XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200,
                        XINPUT_GAMEPAD_A = 0x1000, XINPUT_GAMEPAD_B = 0x2000, XINPUT_GAMEPAD_X = 0x4000,
                        XINPUT_GAMEPAD_Y = 0x8000;

struct XINPUT_GAMEPAD {
    std::uint16_t wButtons;
    std::uint8_t bLeftTrigger;
    std::uint8_t bRightTrigger;
    std::int16_t sThumbLX;
    std::int16_t sThumbLY;  // positive up
    std::int16_t sThumbRX;
    std::int16_t sThumbRY;  // positive up
};
static_assert(sizeof(XINPUT_GAMEPAD) == 12, "XINPUT_GAMEPAD is 12 bytes");

struct XINPUT_STATE {
    std::uint32_t dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};
static_assert(sizeof(XINPUT_STATE) == 16, "XINPUT_STATE is 16 bytes");

struct XINPUT_VIBRATION {
    std::uint16_t wLeftMotorSpeed;   // low frequency
    std::uint16_t wRightMotorSpeed;  // high frequency
};

// ERROR_SUCCESS with the pad's state, or ERROR_DEVICE_NOT_CONNECTED (state
// untouched). User indexes above 3 are never connected.
std::uint32_t xinput_get_state(std::uint32_t user_index, XINPUT_STATE* state);
std::uint32_t xinput_set_state(std::uint32_t user_index, const XINPUT_VIBRATION* vibration);

// Control of the fake pads, for tests.
namespace fake_pads {
void plug(std::uint32_t user_index, bool connected);
void set_gamepad(std::uint32_t user_index, const XINPUT_GAMEPAD& pad);
// The last vibration sent to a connected pad, and how many were sent.
XINPUT_VIBRATION vibration(std::uint32_t user_index);
std::uint32_t set_state_calls(std::uint32_t user_index);
// How many times the pad was read (connected or not).
std::uint32_t get_state_calls(std::uint32_t user_index);
void reset();
}  // namespace fake_pads

}  // namespace win32
