// The input name tables of docs/input_names.md are the engine's: each
// listing marked "names <device>" holds, line by line, "<number> <name>" of
// every named button, axis or motor of that device, as the engine's own
// devices name them (the three keyboards' key tables, the two mice and the
// game pad). Names are written as in a Lua text: "\\" is a backslash and
// "\xA7" the byte A7; every other byte stands for itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "doc_pages.h"
#include "input/key_names.h"
#include "input/win32_directx_mouse.h"
#include "input/win32_wnd_proc_mouse.h"
#include "input/xbox_controller.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Asks the engine's key tables and device objects for their names and holds the answers against
// the listings of the documentation page, in both directions. The test gathers one vector of lines
// per table, under the text that follows "names " in a listing's mark: key_table serves the
// keyboards, device_rows the mice and the pad, and both pass names through written, which leaves
// printable ASCII alone. A table is compared and then struck from the documented ones, so what is
// left at the end is a listing without a table.
std::string written(const char* name) {
    std::string text;
    for (const char* c = name; *c; ++c) {
        // Read as unsigned: where char is signed, the byte A7 is negative and %02X would widen it
        // to FFFFFFA7.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += *c;
        }
    }
    return text;
}

// The number in a line is the key's own code, in table order, not the loop index that device_rows
// writes.
std::vector<std::string> key_table(KeyboardNames table) {
    u32 count = 0;
    const KeyName* names = keyboard_names(table, &count);
    std::vector<std::string> lines;
    for (u32 i = 0; i < count; ++i)
        lines.push_back(std::to_string(names[i].code) + " " + written(names[i].name));
    return lines;
}

enum class Row { buttons, axes, motors };

// The row picks the count and the name getter alike, so i stays below the count of the kind it
// indexes.
std::vector<std::string> device_rows(const InputController& device, Row row) {
    const u32 count = row == Row::buttons ? device.num_buttons()
                      : row == Row::axes  ? device.num_axes()
                                          : device.num_rumble_motors();
    std::vector<std::string> lines;
    for (u32 i = 0; i < count; ++i) {
        const String& name = row == Row::buttons ? device.button_name(i)
                             : row == Row::axes  ? device.axis_name(i)
                                                 : device.rumble_motor_name(i);
        lines.push_back(std::to_string(i) + " " + written(name.c_str()));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "    " + line + "\n";
    return text;
}

TEST(InputNames, TheDocumentedTablesAreTheEngines) {
    Win32WndProcMouse window_mouse(default_allocator());
    Win32DirectXMouse direct_mouse(nullptr, default_allocator());
    XboxController pad(0, default_allocator());
    const std::map<std::string, std::vector<std::string>> engine = {
        {"keyboard windows", key_table(KeyboardNames::window_messages)},
        {"keyboard keystate", key_table(KeyboardNames::key_state)},
        {"keyboard directx", key_table(KeyboardNames::direct_input)},
        {"mouse windows buttons", device_rows(window_mouse, Row::buttons)},
        {"mouse windows axes", device_rows(window_mouse, Row::axes)},
        {"mouse directx buttons", device_rows(direct_mouse, Row::buttons)},
        {"mouse directx axes", device_rows(direct_mouse, Row::axes)},
        {"pad buttons", device_rows(pad, Row::buttons)},
        {"pad axes", device_rows(pad, Row::axes)},
        {"pad motors", device_rows(pad, Row::motors)},
    };
    const std::string page = std::string(VANTOR_SOURCE_DIR) + "/docs/input_names.md";
    std::map<std::string, std::vector<std::string>> documented;
    // Listings with other marks are passed over; of two with the same mark the later one counts.
    for (const test::Listing& listing : test::read_listings("input_names.md", test::read_text_file(page)))
        if (listing.mark.rfind("names ", 0) == 0)
            documented[listing.mark.substr(6)] = listing.lines;
    for (const auto& [table, lines] : engine) {
        // A listing the page lacks is inserted here as an empty vector, so it fails like a wrong
        // one and the message prints the full table.
        EXPECT_EQ(documented[table], lines) << "docs/input_names.md, the listing \"names " << table
                                            << "\", is not the engine's; it reads:\n"
                                            << joined(lines);
        documented.erase(table);
    }
    // Reached by listings whose device or kind is misspelt, too.
    for (const auto& [table, lines] : documented)
        ADD_FAILURE() << "docs/input_names.md lists \"names " << table << "\", which no device of the engine has";
}

}  // namespace
}  // namespace torven
