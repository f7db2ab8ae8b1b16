/*
 * Holds the keyboard as one constant array and finds a row by walking it from the top, comparing
 * either the virtual-key code or the scan code. The lookups hand out pointers into that array,
 * which stay valid for the life of the program and are not the caller's to free. Each row also
 * carries an SDL scan code, so a caller that starts from a Win32 code can go on to index SDL's
 * keyboard state or ask for the layout's character and name.
 */
#include "key_table.h"

#include <SDL2/SDL_scancode.h>

namespace win32 {

namespace {

// Keeps apart keys whose scan codes share a low byte: 0x48 is Num 8, 0x148 is Up. Because of it a
// scan code does not fit in eight bits.
constexpr std::uint16_t ext = 0x100;

// The third argument is pasted onto the SDL prefix as text, so 0 in the row of the digit 0 means
// SDL_SCANCODE_0, not the number zero. Brace initialization rejects a constant too large for its
// field, such as a virtual-key code above 0xFF.
#define KEY(vk, scan, sdl, ch, name) KeyRow{vk, scan, SDL_SCANCODE_##sdl, ch, name}

// Rows run in ascending order of virtual-key code, but the lookups do not depend on it. They
// return the first match, so a repeated code would hide the later row. Characters and names do
// repeat: the digit 0 and Num 0 share a character, and 0xDC and 0xE2 share both character and
// name, so neither field can identify a key.
const KeyRow rows[] = {
    KEY(0x08, 0x0E, BACKSPACE, '\b', "Backspace"),
    KEY(0x09, 0x0F, TAB, '\t', "Tab"),
    KEY(0x0D, 0x1C, RETURN, '\r', "Enter"),
    KEY(0x13, 0x45 | ext, PAUSE, 0, "Pause"),
    KEY(0x14, 0x3A, CAPSLOCK, 0, "Caps Lock"),
    KEY(0x1B, 0x01, ESCAPE, 0x1B, "Esc"),
    KEY(0x20, 0x39, SPACE, ' ', "Space"),
    KEY(0x21, 0x49 | ext, PAGEUP, 0, "Page Up"),
    KEY(0x22, 0x51 | ext, PAGEDOWN, 0, "Page Down"),
    KEY(0x23, 0x4F | ext, END, 0, "End"),
    KEY(0x24, 0x47 | ext, HOME, 0, "Home"),
    KEY(0x25, 0x4B | ext, LEFT, 0, "Left"),
    KEY(0x26, 0x48 | ext, UP, 0, "Up"),
    KEY(0x27, 0x4D | ext, RIGHT, 0, "Right"),
    KEY(0x28, 0x50 | ext, DOWN, 0, "Down"),
    KEY(0x2C, 0x37 | ext, PRINTSCREEN, 0, "Prnt Scrn"),
    KEY(0x2D, 0x52 | ext, INSERT, 0, "Insert"),
    KEY(0x2E, 0x53 | ext, DELETE, 0, "Delete"),
    KEY('0', 0x0B, 0, '0', "0"),
    KEY('1', 0x02, 1, '1', "1"),
    KEY('2', 0x03, 2, '2', "2"),
    KEY('3', 0x04, 3, '3', "3"),
    KEY('4', 0x05, 4, '4', "4"),
    KEY('5', 0x06, 5, '5', "5"),
    KEY('6', 0x07, 6, '6', "6"),
    KEY('7', 0x08, 7, '7', "7"),
    KEY('8', 0x09, 8, '8', "8"),
    KEY('9', 0x0A, 9, '9', "9"),
    KEY('A', 0x1E, A, 'A', "A"),
    KEY('B', 0x30, B, 'B', "B"),
    KEY('C', 0x2E, C, 'C', "C"),
    KEY('D', 0x20, D, 'D', "D"),
    KEY('E', 0x12, E, 'E', "E"),
    KEY('F', 0x21, F, 'F', "F"),
    KEY('G', 0x22, G, 'G', "G"),
    KEY('H', 0x23, H, 'H', "H"),
    KEY('I', 0x17, I, 'I', "I"),
    KEY('J', 0x24, J, 'J', "J"),
    KEY('K', 0x25, K, 'K', "K"),
    KEY('L', 0x26, L, 'L', "L"),
    KEY('M', 0x32, M, 'M', "M"),
    KEY('N', 0x31, N, 'N', "N"),
    KEY('O', 0x18, O, 'O', "O"),
    KEY('P', 0x19, P, 'P', "P"),
    KEY('Q', 0x10, Q, 'Q', "Q"),
    KEY('R', 0x13, R, 'R', "R"),
    KEY('S', 0x1F, S, 'S', "S"),
    KEY('T', 0x14, T, 'T', "T"),
    KEY('U', 0x16, U, 'U', "U"),
    KEY('V', 0x2F, V, 'V', "V"),
    KEY('W', 0x11, W, 'W', "W"),
    KEY('X', 0x2D, X, 'X', "X"),
    KEY('Y', 0x15, Y, 'Y', "Y"),
    KEY('Z', 0x2C, Z, 'Z', "Z"),
    KEY(0x5B, 0x5B | ext, LGUI, 0, "Left Windows"),
    KEY(0x5C, 0x5C | ext, RGUI, 0, "Right Windows"),
    KEY(0x5D, 0x5D | ext, APPLICATION, 0, "Application"),
    KEY(0x60, 0x52, KP_0, '0', "Num 0"),
    KEY(0x61, 0x4F, KP_1, '1', "Num 1"),
    KEY(0x62, 0x50, KP_2, '2', "Num 2"),
    KEY(0x63, 0x51, KP_3, '3', "Num 3"),
    KEY(0x64, 0x4B, KP_4, '4', "Num 4"),
    KEY(0x65, 0x4C, KP_5, '5', "Num 5"),
    KEY(0x66, 0x4D, KP_6, '6', "Num 6"),
    KEY(0x67, 0x47, KP_7, '7', "Num 7"),
    KEY(0x68, 0x48, KP_8, '8', "Num 8"),
    KEY(0x69, 0x49, KP_9, '9', "Num 9"),
    KEY(0x6A, 0x37, KP_MULTIPLY, '*', "Num *"),
    KEY(0x6B, 0x4E, KP_PLUS, '+', "Num +"),
    KEY(0x6D, 0x4A, KP_MINUS, '-', "Num -"),
    KEY(0x6E, 0x53, KP_PERIOD, '.', "Num Del"),
    KEY(0x6F, 0x35 | ext, KP_DIVIDE, '/', "Num /"),
    KEY(0x70, 0x3B, F1, 0, "F1"),
    KEY(0x71, 0x3C, F2, 0, "F2"),
    KEY(0x72, 0x3D, F3, 0, "F3"),
    KEY(0x73, 0x3E, F4, 0, "F4"),
    KEY(0x74, 0x3F, F5, 0, "F5"),
    KEY(0x75, 0x40, F6, 0, "F6"),
    KEY(0x76, 0x41, F7, 0, "F7"),
    KEY(0x77, 0x42, F8, 0, "F8"),
    KEY(0x78, 0x43, F9, 0, "F9"),
    KEY(0x79, 0x44, F10, 0, "F10"),
    KEY(0x7A, 0x57, F11, 0, "F11"),
    KEY(0x7B, 0x58, F12, 0, "F12"),
    KEY(0x7C, 0x64, F13, 0, "F13"),
    KEY(0x7D, 0x65, F14, 0, "F14"),
    KEY(0x7E, 0x66, F15, 0, "F15"),
    KEY(0x90, 0x45, NUMLOCKCLEAR, 0, "Num Lock"),
    KEY(0x91, 0x46, SCROLLLOCK, 0, "Scroll Lock"),
    KEY(0xA0, 0x2A, LSHIFT, 0, "Shift"),
    KEY(0xA1, 0x36, RSHIFT, 0, "Right Shift"),
    KEY(0xA2, 0x1D, LCTRL, 0, "Ctrl"),
    KEY(0xA3, 0x1D | ext, RCTRL, 0, "Right Ctrl"),
    KEY(0xA4, 0x38, LALT, 0, "Alt"),
    KEY(0xA5, 0x38 | ext, RALT, 0, "Right Alt"),
    KEY(0xBA, 0x27, SEMICOLON, ';', ";"),
    KEY(0xBB, 0x0D, EQUALS, '=', "="),
    KEY(0xBC, 0x33, COMMA, ',', ","),
    KEY(0xBD, 0x0C, MINUS, '-', "-"),
    KEY(0xBE, 0x34, PERIOD, '.', "."),
    KEY(0xBF, 0x35, SLASH, '/', "/"),
    KEY(0xC0, 0x29, GRAVE, '`', "`"),
    KEY(0xDB, 0x1A, LEFTBRACKET, '[', "["),
    KEY(0xDC, 0x2B, BACKSLASH, '\\', "\\"),
    KEY(0xDD, 0x1B, RIGHTBRACKET, ']', "]"),
    KEY(0xDE, 0x28, APOSTROPHE, '\'', "'"),
    KEY(0xE2, 0x56, NONUSBACKSLASH, '\\', "\\"),
};

#undef KEY

}  // namespace

// The count is written unconditionally, so the pointer must not be null.
const KeyRow* key_rows(std::uint32_t* count) {
    *count = sizeof rows / sizeof rows[0];
    return rows;
}

// The generic codes 0x10 to 0x12 and the mouse codes have no row and give null. For a scan code,
// map_virtual_key therefore swaps a generic code for its left one first, 0x11 becoming 0xA2.
const KeyRow* key_row_by_vk(std::uint32_t vk) {
    for (const KeyRow& r : rows)
        if (r.vk == vk)
            return &r;
    return nullptr;
}

// The flag takes part in the comparison: 0x1D finds left Ctrl and 0x11D right Ctrl.
const KeyRow* key_row_by_scan(std::uint32_t scan) {
    for (const KeyRow& r : rows)
        if (r.scan == scan)
            return &r;
    return nullptr;
}

}  // namespace win32
