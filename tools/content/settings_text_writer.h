#pragma once
// Writes a value tree as settings text: the relaxed JSON of the settings
// files, whose root object has no braces. Root entries come in key order,
// each on its own line as key = value; nested objects one entry per line,
// indented by tabs; arrays on one line, elements separated by blanks. Keys of
// letters, digits and '_' are bare, others quoted; strings are quoted with
// '"' and '\' escaped. Floats are written as the engine's writer writes
// them: the shortest text that reads back as the same float, never as an int.
//
// Pure; any thread.
//
//   std::string text = write_settings_text(root);   // root must be an object

#include <string>

#include "content/content_value.h"

namespace torven::content {

std::string write_settings_text(const Value& root);

}  // namespace torven::content
