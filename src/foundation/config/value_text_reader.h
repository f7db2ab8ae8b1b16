#pragma once
// The reader of the settings text format: a relaxed JSON whose root object has
// no braces.
//
//   // comments, /* block comments */
//   boot_package = "boot"          entries: key, '=', value; commas optional
//   win32 = { fullscreen = false, screen_resolution = [1920 1080] }
//   text = """raw "long" text"""   numbers: 1.0 and 1e0 read as ints, 1.5 as a float
//
// Text that does not follow the grammar yields whatever the rules make of it,
// without a word. Two things the text plainly says but the tree cannot keep
// are told, one line each, to the notes given to parse:
//   line <n>: the key <path> is given twice; the later value is kept
//   line <n>: <path> = <digits> is out of the int range; it reads as <int>
// (a path is the dotted key from the root: win32.renderer.vsync). It It never reads outside [begin, end), always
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

// Where the reader's lines go: note(context, line) for each, line without
// a file name (the caller knows the file) and valid during the call only.
struct ValueTextNotes {
    void (*note)(void* context, const char* line);
    void* context;
};

class ValueTextReader {
public:
    static constexpr u32 max_depth = 128;
    // Lines given for one text at most; further ones are dropped.
    static constexpr u32 max_notes = 16;

    // Parses [begin, end) as a root object into out, which becomes an object
    // whose previous entries are removed first. The text need not end in a 0.
    // notes, when given, hears what was taken with a change (see above).
    static void parse(const char* begin, const char* end, ConfigTree& out, const ValueTextNotes* notes = nullptr);
};

}  // namespace torven
