#pragma once
// The reader of the settings text format: a relaxed JSON whose root object has
// no braces.
//
//   // comments, /* block comments */
//   boot_package = "boot"          entries: key, '=', value; commas optional
//   win32 = { fullscreen = false, screen_resolution = [1920 1080] }
//   text = """raw "long" text"""   numbers: 1.0 and 1e0 read as ints, 1.5 as a float
//
// The reader reports nothing: text that does not follow the grammar yields
// whatever the rules make of it. It never reads outside [begin, end), always
// ends, and stops taking text when arrays and objects nest deeper than
// max_depth (what was read until then is kept). Integers beyond the int range
// are clamped to it. Uses scratch memory of the calling thread (needs
// memory_init).
//
//   ConfigTree settings(allocator);
//   ValueTextReader::parse(text, text + length, settings);

#include "foundation/config/config_tree.h"
#include "foundation/core/types.h"

namespace torven {

class ValueTextReader {
public:
    static constexpr u32 max_depth = 128;

    // Parses [begin, end) as a root object into out, which becomes an object
    // whose previous entries are removed first. The text need not end in a 0.
    static void parse(const char* begin, const char* end, ConfigTree& out);
};

}  // namespace torven
