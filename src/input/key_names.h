#pragma once
// The fixed button names of the three keyboards and the display names of keys
// in the user's keyboard layout. Names are indexed by button code; codes
// without a name have none.
//
//   register_key_names(keyboard_names(KeyboardNames::window_messages), set_name);

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

struct KeyName {
    u8 code;
    const char* name;
};

enum class KeyboardNames { window_messages, key_state, direct_input };

class InputController;

// Sizes a keyboard's 256 buttons, names them from its table and gives each
// code its display name (by virtual-key code, or by DirectInput code).
void name_keyboard_buttons(InputController& keyboard, KeyboardNames table);

// The rows of one keyboard's table (189, 190 and 144 names).
const KeyName* keyboard_names(KeyboardNames table, u32* count);

// The name of a virtual-key code in the current layout: its character when it
// has one above the blank, otherwise the key-name text of its scan code
// (extended for the navigation keys, numpad divide and num lock). Empty when
// the layout has no name.
String key_display_name(Allocator& allocator, u32 virtual_key);
// The same for a DirectInput key code, through its virtual-key code.
String scan_code_display_name(Allocator& allocator, u32 code);

}  // namespace torven
