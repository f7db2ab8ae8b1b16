/*
 * Answers key-state queries from one of four sources: the fake array, SDL's mouse buttons, the
 * window's message-time key state or SDL's live keyboard array. Both public state calls share one
 * lookup and differ only in the time they pass. Code mapping and key names go through the key
 * table instead, and ask SDL for the current layout unless the fake back end is in use.
 */
#include "key_state.h"

#include <SDL2/SDL.h>

#include <cctype>

#include "input_backend.h"
#include "key_table.h"
#include "window/win32_window.h"

namespace win32 {

namespace {

bool fake_keys[256];

// The sided codes a generic Shift, Ctrl or Alt code stands for.
bool sided(std::uint32_t vk, std::uint32_t* left, std::uint32_t* right) {
    // Other codes leave the outputs unset. For 0x11 the pair is 0xA0 + 2 * 1 = 0xA2 and 0xA3, left
    // and right Ctrl.
    if (vk < 0x10 || vk > 0x12)
        return false;
    *left = VK_LSHIFT + 2 * (vk - 0x10);
    *right = *left + 1;
    return true;
}

bool sdl_mouse_down(std::uint32_t vk) {
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    switch (vk) {
    case 1: return buttons & SDL_BUTTON(SDL_BUTTON_LEFT);
    case 2: return buttons & SDL_BUTTON(SDL_BUTTON_RIGHT);
    case 4: return buttons & SDL_BUTTON(SDL_BUTTON_MIDDLE);
    case 5: return buttons & SDL_BUTTON(SDL_BUTTON_X1);
    case 6: return buttons & SDL_BUTTON(SDL_BUTTON_X2);
    default: return false;
    }
}

// When a key's state is read: as of the key message being handled
// (GetKeyState), or now (GetAsyncKeyState).
enum class KeyTime { message, now };

bool key_down(std::uint32_t vk, KeyTime time) {
    if (vk > 255)
        return false;
    std::uint32_t left, right;
    // Resolved before the back end is looked at, so an entry set at 0x10 to 0x12 in the fake array
    // is never read. The sided codes lie outside that range, so the recursion stops after one
    // level.
    if (sided(vk, &left, &right))
        return key_down(left, time) || key_down(right, time);
    if (input_backend() == InputBackend::fake)
        return fake_keys[vk];
    // Mouse buttons ignore the requested time.
    if (vk == 1 || vk == 2 || (vk >= 4 && vk <= 6))
        return sdl_mouse_down(vk);
    if (time == KeyTime::message)
        return message_key_down(vk);
    const KeyRow* row = key_row_by_vk(vk);
    if (!row)
        return false;
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    return keys && row->sdl < count && keys[row->sdl] != 0;
}

// Converts UTF-8 to UTF-16 and returns the length without the terminator. Size must be at least 1,
// since the terminator is written unconditionally.
int put_utf16(const char* utf8, char16_t* out, int size) {
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p && n + 1 < size) {
        std::uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Strips the length bits of the lead byte: 0xE2 has two bytes to follow, and 0x3F >> 2 =
        // 0x0F keeps its low four bits.
        if (more)
            c &= 0x3Fu >> more;
        // The terminating zero is not a continuation byte, so a sequence cut short ends here
        // without reading past the string.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // A surrogate pair needs two units besides the terminator; it is dropped whole rather
            // than split.
            if (n + 2 >= size)
                break;
            c -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
    return n;
}

}  // namespace

std::int16_t get_key_state(std::uint32_t vk) {
    return key_down(vk, KeyTime::message) ? static_cast<std::int16_t>(0x8000) : 0;
}

std::int16_t get_async_key_state(std::uint32_t vk) {
    return key_down(vk, KeyTime::now) ? static_cast<std::int16_t>(0x8000) : 0;
}

std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) {
    switch (map_type) {
    case MAPVK_VK_TO_VSC: {
        std::uint32_t left, right;
        if (sided(code, &left, &right))
            code = left;
        const KeyRow* row = key_row_by_vk(code);
        return row ? row->scan & 0xFFu : 0;
    }
    case MAPVK_VSC_TO_VK: {
        const KeyRow* row = key_row_by_scan(code & 0xFFu);
        if (!row)
            return 0;
        // Folds a sided code back to its generic one: 0xA3 gives 0x10 + 3 / 2 = 0x11.
        return row->vk >= VK_LSHIFT && row->vk <= VK_RMENU ? 0x10u + (row->vk - VK_LSHIFT) / 2 : row->vk;
    }
    case MAPVK_VK_TO_CHAR: {
        const KeyRow* row = key_row_by_vk(code);
        if (!row)
            return 0;
        if (input_backend() == InputBackend::fake)
            return static_cast<unsigned char>(row->character);
        SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(row->sdl));
        if (key <= 0)
            return 0;
        // toupper is defined only for unsigned char values and EOF, hence the limit to ASCII.
        return key < 128 ? static_cast<std::uint32_t>(std::toupper(key)) : static_cast<std::uint32_t>(key);
    }
    default:
        return 0;
    }
}

int get_key_name_text(std::int32_t lparam, char16_t* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    const std::uint32_t l = static_cast<std::uint32_t>(lparam);
    // Bit 24 moves down to bit 8, the table's extended flag: 0x01480000 becomes 0x148, the Up key.
    const KeyRow* row = key_row_by_scan(((l >> 16) & 0xFFu) | (((l >> 24) & 1u) << 8));
    if (!row)
        return 0;
    const char* name = row->name;
    if (input_backend() == InputBackend::sdl) {
        const char* sdl_name = SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(row->sdl)));
        if (sdl_name && *sdl_name)
            name = sdl_name;
    }
    return put_utf16(name, buffer, size);
}

namespace fake_input {

void set_key(std::uint32_t vk, bool down) {
    if (vk < 256)
        fake_keys[vk] = down;
}

void release_all_keys() {
    for (bool& k : fake_keys)
        k = false;
}

}  // namespace fake_input

}  // namespace win32
