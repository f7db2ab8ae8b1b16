#pragma once
// The Win32 key-state and key-name calls the keyboards use: GetKeyState,
// GetAsyncKeyState, MapVirtualKeyW and GetKeyNameTextW, over the SDL keyboard
// and mouse state or over a fake 256-key state with the US layout (see
// input_backend.h). Virtual-key codes are the Win32 ones, 0 to 255; the
// generic Shift, Ctrl and Alt codes (16, 17, 18) read as down when either
// side is, and the mouse codes 1, 2, 4, 5 and 6 read the mouse buttons.
// Main thread only.
//
//   bool left_shift = win32::get_key_state(win32::VK_LSHIFT) < 0;

#include <cstdint>

namespace win32 {

constexpr std::uint32_t VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
                        VK_LMENU = 0xA4, VK_RMENU = 0xA5;
constexpr std::uint32_t MAPVK_VK_TO_VSC = 0, MAPVK_VSC_TO_VK = 1, MAPVK_VK_TO_CHAR = 2;

// Negative (bit 15 set) when the key is down. Codes outside 0-255 read up.
// get_key_state reads a keyboard key as of the key message being handled
// (message_key_down of the window stand-in), get_async_key_state as it is now.
std::int16_t get_key_state(std::uint32_t vk);
std::int16_t get_async_key_state(std::uint32_t vk);
// VK_TO_VSC: the scan code (without the extended flag); VSC_TO_VK: the
// virtual-key code of a scan code; VK_TO_CHAR: the key's unshifted character
// in the current layout (letters upper case). 0 when there is none.
std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type);
// lparam: the scan code in bits 16-23, the extended flag in bit 24. Writes the
// key's name, zero-terminated and cut to size - 1 characters; returns its
// length, 0 when the key has no name.
int get_key_name_text(std::int32_t lparam, char16_t* buffer, int size);

// Control of the fake back end, for tests.
namespace fake_input {
void set_key(std::uint32_t vk, bool down);
void release_all_keys();
}  // namespace fake_input

}  // namespace win32
