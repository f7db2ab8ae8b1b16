/*
 * Names a keyboard's buttons in two ways: from fixed tables, and by asking Windows about the
 * current layout. name_keyboard_buttons does both for a whole keyboard. The layout names take one
 * of two routes, key_display_name for virtual-key codes and scan_code_display_name for DirectInput
 * codes; both try the key's character first and fall back to the text Windows holds for its scan
 * code. The tables are sparse and sorted by code, so a row's position is not its code: in the
 * window-message table, row 6 is code 8.
 */
#include "input/key_names.h"

#include "foundation/containers/text_encoding.h"
#include "input/input_controller.h"
#include "input/key_state.h"

namespace torven {

namespace {

// By Windows virtual-key code.
const KeyName window_message_names[] = {
    {1, "left button **"}, {2, "right button **"}, {3, "break"}, {4, "middle button **"}, {5, "x button 1 **"},
    {6, "x button 2 **"}, {8, "backspace"}, {9, "tab"}, {12, "clear"}, {13, "enter"}, {19, "pause"},
    {20, "caps lock"}, {21, "kana"}, {23, "junja"}, {24, "final"}, {25, "kanji"}, {27, "esc"}, {28, "convert"},
    {29, "non convert"}, {30, "accept"}, {31, "mode change"}, {32, "space"}, {33, "page up"}, {34, "page down"},
    {35, "end"}, {36, "home"}, {37, "left"}, {38, "up"}, {39, "right"}, {40, "down"}, {41, "select"}, {42, "print"},
    {43, "execute"}, {44, "print screen"}, {45, "insert"}, {46, "delete"}, {47, "help"}, {48, "0"}, {49, "1"},
    {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"}, {65, "a"}, {66, "b"},
    {67, "c"}, {68, "d"}, {69, "e"}, {70, "f"}, {71, "g"}, {72, "h"}, {73, "i"}, {74, "j"}, {75, "k"}, {76, "l"},
    {77, "m"}, {78, "n"}, {79, "o"}, {80, "p"}, {81, "q"}, {82, "r"}, {83, "s"}, {84, "t"}, {85, "u"}, {86, "v"},
    {87, "w"}, {88, "x"}, {89, "y"}, {90, "z"}, {91, "left win"}, {92, "right win"}, {93, "context menu"},
    {95, "sleep"}, {96, "numpad 0"}, {97, "numpad 1"}, {98, "numpad 2"}, {99, "numpad 3"}, {100, "numpad 4"},
    {101, "numpad 5"}, {102, "numpad 6"}, {103, "numpad 7"}, {104, "numpad 8"}, {105, "numpad 9"}, {106, "numpad *"},
    {107, "numpad +"}, {108, "separator"}, {109, "num -"}, {110, "numpad ."}, {111, "numpad /"}, {112, "f1"},
    {113, "f2"}, {114, "f3"}, {115, "f4"}, {116, "f5"}, {117, "f6"}, {118, "f7"}, {119, "f8"}, {120, "f9"},
    {121, "f10"}, {122, "f11"}, {123, "f12"}, {124, "f13"}, {125, "f14"}, {126, "f15"}, {127, "f16"}, {128, "f17"},
    {129, "f18"}, {130, "f19"}, {131, "f20"}, {132, "f21"}, {133, "f22"}, {134, "f23"}, {135, "f24"},
    {144, "num lock"}, {145, "scroll lock"}, {146, "jisho"}, {147, "mashu"}, {148, "touroku"}, {149, "loya"},
    {150, "roya"}, {160, "left shift"}, {161, "right shift"}, {162, "left ctrl"}, {163, "right ctrl"},
    {164, "left alt"}, {165, "right alt"}, {166, "browser back"}, {167, "browser forward"}, {168, "browser refresh"},
    {169, "browser stop"}, {170, "browser search"}, {171, "browser favorites"}, {172, "browser home"},
    {173, "volume mute"}, {174, "volume down"}, {175, "volume up"}, {176, "next track"}, {177, "previous track"},
    {178, "stop"}, {179, "play / pause"}, {180, "mail"}, {181, "media"}, {182, "app1"}, {183, "app2"},
    {186, "oem_1 (: ;)"}, {187, "oem_plus (+ =)"}, {188, "oem_comma (< ,)"}, {189, "oem_minus (_ -)"},
    {190, "oem_period (> .)"}, {191, "oem_2 (? /)"}, {192, "oem_3 (~ `)"}, {219, "oem_4 ({ [)"}, {220, "oem_5 (| )"},
    {221, "oem_6 (} ])"}, {222, "oem_7 (\" ')"}, {223, "oem_8 (\xA7"" !)"}, {225, "ax"}, {226, "oem_102 (> <)"},
    {227, "icohlp"}, {228, "ico00 *"}, {229, "process"}, {230, "icoclr"}, {231, "packet"}, {233, "reset"},
    {234, "jump"}, {235, "oempa1"}, {236, "oempa2"}, {237, "oempa3"}, {238, "wsctrl"}, {239, "cu sel"},
    {240, "oem attn"}, {241, "finish"}, {242, "copy"}, {243, "auto"}, {244, "enlw"}, {245, "back tab"},
    {246, "attn"}, {247, "cr sel"}, {248, "ex sel"}, {249, "er eof"}, {250, "play"}, {251, "zoom"}, {252, "noname"},
    {253, "pa1"}, {254, "oemclr"},
};

// The key-state keyboard's: the same codes, with the generic Shift and the
// arrows and scroll lock named apart.
const KeyName key_state_names[] = {
    {1, "left button **"}, {2, "right button **"}, {3, "break"}, {4, "middle button **"}, {5, "x button 1 **"},
    {6, "x button 2 **"}, {8, "backspace"}, {9, "tab"}, {12, "clear"}, {13, "enter"}, {16, "shift"}, {19, "pause"},
    {20, "caps lock"}, {21, "kana"}, {23, "junja"}, {24, "final"}, {25, "kanji"}, {27, "esc"}, {28, "convert"},
    {29, "non convert"}, {30, "accept"}, {31, "mode change"}, {32, "space"}, {33, "page up"}, {34, "page down"},
    {35, "end"}, {36, "home"}, {37, "arrow left"}, {38, "arrow up"}, {39, "arrow right"}, {40, "arrow down"},
    {41, "select"}, {42, "print"}, {43, "execute"}, {44, "print screen"}, {45, "insert"}, {46, "delete"},
    {47, "help"}, {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"},
    {57, "9"}, {65, "a"}, {66, "b"}, {67, "c"}, {68, "d"}, {69, "e"}, {70, "f"}, {71, "g"}, {72, "h"}, {73, "i"},
    {74, "j"}, {75, "k"}, {76, "l"}, {77, "m"}, {78, "n"}, {79, "o"}, {80, "p"}, {81, "q"}, {82, "r"}, {83, "s"},
    {84, "t"}, {85, "u"}, {86, "v"}, {87, "w"}, {88, "x"}, {89, "y"}, {90, "z"}, {91, "left win"}, {92, "right win"},
    {93, "context menu"}, {95, "sleep"}, {96, "numpad 0"}, {97, "numpad 1"}, {98, "numpad 2"}, {99, "numpad 3"},
    {100, "numpad 4"}, {101, "numpad 5"}, {102, "numpad 6"}, {103, "numpad 7"}, {104, "numpad 8"}, {105, "numpad 9"},
    {106, "numpad *"}, {107, "numpad +"}, {108, "separator"}, {109, "num -"}, {110, "numpad ."}, {111, "numpad /"},
    {112, "f1"}, {113, "f2"}, {114, "f3"}, {115, "f4"}, {116, "f5"}, {117, "f6"}, {118, "f7"}, {119, "f8"},
    {120, "f9"}, {121, "f10"}, {122, "f11"}, {123, "f12"}, {124, "f13"}, {125, "f14"}, {126, "f15"}, {127, "f16"},
    {128, "f17"}, {129, "f18"}, {130, "f19"}, {131, "f20"}, {132, "f21"}, {133, "f22"}, {134, "f23"}, {135, "f24"},
    {144, "num lock"}, {145, "scrol lock"}, {146, "jisho"}, {147, "mashu"}, {148, "touroku"}, {149, "loya"},
    {150, "roya"}, {160, "left shift"}, {161, "right shift"}, {162, "left ctrl"}, {163, "right ctrl"},
    {164, "left alt"}, {165, "right alt"}, {166, "browser back"}, {167, "browser forward"}, {168, "browser refresh"},
    {169, "browser stop"}, {170, "browser search"}, {171, "browser favorites"}, {172, "browser home"},
    {173, "volume mute"}, {174, "volume down"}, {175, "volume up"}, {176, "next track"}, {177, "previous track"},
    {178, "stop"}, {179, "play / pause"}, {180, "mail"}, {181, "media"}, {182, "app1"}, {183, "app2"},
    {186, "oem_1 (: ;)"}, {187, "oem_plus (+ =)"}, {188, "oem_comma (< ,)"}, {189, "oem_minus (_ -)"},
    {190, "oem_period (> .)"}, {191, "oem_2 (? /)"}, {192, "oem_3 (~ `)"}, {219, "oem_4 ({ [)"}, {220, "oem_5 (| )"},
    {221, "oem_6 (} ])"}, {222, "oem_7 (\" ')"}, {223, "oem_8 (\xA7"" !)"}, {225, "ax"}, {226, "oem_102 (> <)"},
    {227, "icohlp"}, {228, "ico00 *"}, {229, "process"}, {230, "icoclr"}, {231, "packet"}, {233, "reset"},
    {234, "jump"}, {235, "oempa1"}, {236, "oempa2"}, {237, "oempa3"}, {238, "wsctrl"}, {239, "cu sel"},
    {240, "oem attn"}, {241, "finish"}, {242, "copy"}, {243, "auto"}, {244, "enlw"}, {245, "back tab"},
    {246, "attn"}, {247, "cr sel"}, {248, "ex sel"}, {249, "er eof"}, {250, "play"}, {251, "zoom"}, {252, "noname"},
    {253, "pa1"}, {254, "oemclr"},
};

// By DirectInput key code (scan code, + 0x80 for extended keys).
const KeyName direct_input_names[] = {
    {1, "esc"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"}, {10, "9"}, {11, "0"},
    {12, "-"}, {13, "="}, {14, "backspace"}, {15, "tab"}, {16, "q"}, {17, "w"}, {18, "e"}, {19, "r"}, {20, "t"},
    {21, "y"}, {22, "u"}, {23, "i"}, {24, "o"}, {25, "p"}, {26, "["}, {27, "]"}, {28, "enter"}, {29, "left ctrl"},
    {30, "a"}, {31, "s"}, {32, "d"}, {33, "f"}, {34, "g"}, {35, "h"}, {36, "j"}, {37, "k"}, {38, "l"}, {39, ";"},
    {40, "'"}, {41, "`"}, {42, "left shift"}, {43, "\\"}, {44, "z"}, {45, "x"}, {46, "c"}, {47, "v"}, {48, "b"},
    {49, "n"}, {50, "m"}, {51, ","}, {52, "."}, {53, "/"}, {54, "right shift"}, {55, "num *"}, {56, "left alt"},
    {57, "space"}, {58, "caps lock"}, {59, "f1"}, {60, "f2"}, {61, "f3"}, {62, "f4"}, {63, "f5"}, {64, "f6"},
    {65, "f7"}, {66, "f8"}, {67, "f9"}, {68, "f10"}, {69, "num lock"}, {70, "scroll lock"}, {71, "num 7"},
    {72, "num 8"}, {73, "num 9"}, {74, "num -"}, {75, "num 4"}, {76, "num 5"}, {77, "num 6"}, {78, "num +"},
    {79, "num 1"}, {80, "num 2"}, {81, "num 3"}, {82, "num 0"}, {83, "num ."}, {86, "oem 102"}, {87, "f11"},
    {88, "f12"}, {100, "f13"}, {101, "f14"}, {102, "f15"}, {112, "kana"}, {115, "num abnt c1"}, {121, "convert"},
    {123, "no convert"}, {125, "yen"}, {126, "num abnt c2"}, {141, "num ="}, {144, "prev track"}, {145, "@"},
    {146, ":"}, {147, "_"}, {148, "kanji"}, {149, "stop"}, {150, "ax"}, {151, "unlabeled"}, {153, "next track"},
    {156, "num enter"}, {157, "right ctrl"}, {160, "mute"}, {161, "calculator"}, {162, "play pause"},
    {164, "media stop"}, {174, "volume down"}, {176, "volume up"}, {178, "web home"}, {179, "num ,"}, {181, "num /"},
    {183, "sys rq"}, {184, "right alt"}, {197, "pause"}, {199, "home"}, {200, "up"}, {201, "page up"}, {203, "left"},
    {205, "right"}, {207, "end"}, {208, "down"}, {209, "page down"}, {210, "insert"}, {211, "delete"},
    {219, "left windows"}, {220, "right windows"}, {221, "applications"}, {222, "power"}, {223, "sleep"},
    {227, "wake"}, {229, "web search"}, {230, "web favorites"}, {231, "web refresh"}, {232, "web stop"},
    {233, "web forward"}, {234, "web back"}, {235, "my computer"}, {236, "mail"}, {237, "media select"},
};

// key_display_name asks for these codes' names with the extended-key flag.
bool extended_display_key(u32 vk) { return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 111 || vk == 144; }

// Windows sets the top bit of a mapped character when the key is a dead key, one that puts an
// accent on the next letter. Clearing it leaves the plain character: 0x8000005E becomes 0x5E, "^".
constexpr u32 dead_key_flag = 0x80000000u;
// In UTF-16 units, terminator included, so a longer key name is cut to 199 units.
constexpr int key_name_chars = 200;

// Turns one code point into a String. The callers pass only values above 32, so the text is never
// empty or a low control character.
String character_name(Allocator& allocator, u32 c) {
    // utf8_encode returns the position after the last byte it wrote, which is where the terminator
    // goes: 0xE9 is stored as C3 A9 and then 00. A code point needs at most 4 bytes, so 8 leave
    // room for the terminator.
    char utf8[8] = {};
    *utf8_encode(c, utf8) = 0;
    return String(utf8, allocator);
}

// Asks Windows for the name of a key described the way a key message's lParam does: the scan code
// in bits 16 to 23 and the extended-key flag in bit 24. Callers must have shifted the code into
// place already. The answer arrives as UTF-16 and is returned as UTF-8.
String key_name_text(Allocator& allocator, u32 lparam) {
    char16_t wide[key_name_chars] = {};
    // The result is the length of the name, and 0 means that the layout has none. That case ends
    // as an empty String, not as an error.
    if (::win32::get_key_name_text(static_cast<i32>(lparam), wide, key_name_chars) <= 0)
        return String(allocator);
    // char16_t and u16 are distinct types, so the text is copied unit by unit into the type the
    // converter takes. All 200 units are copied, which brings the terminator along; the converter
    // is given no length.
    u16 units[key_name_chars];
    for (int i = 0; i < key_name_chars; ++i)
        units[i] = static_cast<u16>(wide[i]);
    // The worst case is 3 UTF-8 bytes for one UTF-16 unit; a surrogate pair makes 4 bytes out of
    // two units and so needs less. With the terminator that is 200 x 3 + 1 = 601 bytes.
    char utf8[key_name_chars * 3 + 1];
    utf16_to_utf8(units, utf8);
    return String(utf8, allocator);
}

}  // namespace

// Returns a pointer to a static table, which the caller must not free, and writes its row count
// through count on every path, so count must not be null. The counts come from the array sizes and
// follow when rows are added.
const KeyName* keyboard_names(KeyboardNames table, u32* count) {
    switch (table) {
    case KeyboardNames::window_messages:
        *count = sizeof window_message_names / sizeof window_message_names[0];
        return window_message_names;
    case KeyboardNames::key_state:
        *count = sizeof key_state_names / sizeof key_state_names[0];
        return key_state_names;
    // Stands for direct_input. A new enumerator needs its own case here and a choice of
    // display-name route in name_keyboard_buttons.
    default:
        *count = sizeof direct_input_names / sizeof direct_input_names[0];
        return direct_input_names;
    }
}

// The table must match the codes that the keyboard reports, because the same number means
// different keys: 30 is "a" for DirectInput but "accept" as a virtual-key code. The display names
// are those of the layout in force during this call.
void name_keyboard_buttons(InputController& keyboard, KeyboardNames table) {
    constexpr u32 key_count = 256;
    // Sizing comes first so that the buttons exist when they are named. 256 covers every value of
    // the u8 code in a table row.
    keyboard.size_rows(key_count, 0, 0);
    u32 count = 0;
    const KeyName* names = keyboard_names(table, &count);
    for (u32 i = 0; i < count; ++i)
        keyboard.set_button_name(names[i].code, names[i].name);
    Allocator& allocator = keyboard.allocator();
    // Runs over all 256 codes, not just the table's rows, so a button without a fixed name can
    // still get a display name, and one that the layout does not know gets an empty one.
    for (u32 code = 0; code < key_count; ++code)
        keyboard.set_button_locale_name(code, table == KeyboardNames::direct_input
                                                  ? scan_code_display_name(allocator, code)
                                                  : key_display_name(allocator, code));
}

// Traced for two keys on a US layout: code 65 maps to the character "A" and returns at once, while
// code 37, the left arrow, has no character and goes on to the key-name text.
String key_display_name(Allocator& allocator, u32 virtual_key) {
    const u32 c = ::win32::map_virtual_key(virtual_key, ::win32::MAPVK_VK_TO_CHAR) & ~dead_key_flag;
    // Leaves out 0, which means no character, control characters such as 13 for Enter, and the
    // blank, 32, which would show as nothing. Those keys get a readable name from the text below.
    if (c > 32)
        return character_name(allocator, c);
    // This mapping gives the scan code without its extended mark, so the navigation keys come back
    // with the same codes as the numpad keys that share them.
    u32 scan = ::win32::map_virtual_key(virtual_key, ::win32::MAPVK_VK_TO_VSC);
    // 0x100 becomes bit 24, the extended-key flag, after the shift by 16. The left arrow has scan
    // code 0x4B, so 0x14B becomes 0x14B0000; without the flag, 0x4B0000 would name numpad 4.
    if (extended_display_key(virtual_key))
        scan += 0x100;
    return key_name_text(allocator, scan << 16);
}

// Needs two mappings because Windows gives characters for virtual keys, not for scan codes. Code
// 30 on a US layout becomes virtual key 65 and then "A". Code 59 becomes virtual key 112, F1,
// which has no character, so its name comes from the text for 0x3B0000.
String scan_code_display_name(Allocator& allocator, u32 code) {
    const u32 vk = ::win32::map_virtual_key(code, ::win32::MAPVK_VSC_TO_VK) & ~dead_key_flag;
    const u32 c = ::win32::map_virtual_key(vk, ::win32::MAPVK_VK_TO_CHAR) & ~dead_key_flag;
    // A code with no virtual key maps to 0, which has no character either, so it also ends at the
    // key-name text.
    if (c > 32)
        return character_name(allocator, c);
    return key_name_text(allocator, code << 16);
}

}  // namespace torven
