#pragma once
// The writer of the settings text format (the reader's counterpart).
//
// Layout: for each root entry in key order a line feed, the key, " = " and
// the value; then one more line feed (an empty root prints a single line
// feed). Keys of letters, digits and '_' are bare, others quoted. Objects put
// each entry on its own line indented by tabs; arrays put their elements on
// their own lines when multiline_arrays is set, else between blanks. Strings
// and byte strings are quoted with a backslash before each '"' and '\'; floats
// always read back as floats (see number_text.h). Any thread.
//
//   StringStream text(temp_allocator);
//   ValueTextWriter::write(user_settings, text, true);

#include <ostream>

#include "foundation/config/config_tree.h"

namespace torven {

class ValueTextWriter {
public:
    // Prints root's entries; a root that is not an object has none.
    static void write(const ConfigTree& root, std::ostream& out, bool multiline_arrays);
};

}  // namespace torven
