#pragma once
// The keys of a standard US keyboard as the Win32 key functions and
// DirectInput see them: virtual-key code, scan code (set 1; 0x100 marks the
// extended keys), the SDL scan code of the same physical key, the character
// and the key name of the US layout. Both the key-state stand-in and the
// DirectInput keyboard read it; it is the fixed layout of the fake back end.
// Pure: any thread.

#include <cstdint>

namespace win32 {

struct KeyRow {
    std::uint8_t vk;
    std::uint16_t scan;      // | 0x100 for extended keys
    std::uint16_t sdl;       // SDL_Scancode
    char character;          // MapVirtualKey(vk, MAPVK_VK_TO_CHAR) in the US layout; 0 when none
    const char* name;        // GetKeyNameText in the US layout
};

// Every row; virtual-key codes and scan codes are each unique.
const KeyRow* key_rows(std::uint32_t* count);
// The row of a virtual-key code, or of a scan code (0x100 set for the
// extended keys); null when the keyboard has no such key.
const KeyRow* key_row_by_vk(std::uint32_t vk);
const KeyRow* key_row_by_scan(std::uint32_t scan);

}  // namespace win32
