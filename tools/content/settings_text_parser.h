#pragma once
// Reads content sources written as settings text (the form of settings.ini)
// into a value tree, strictly: key = value entries, commas optional, // and
// /* */ comments, quoted strings with \" \\ \/ \b \f \n \r \t \uXXXX escapes,
// """long strings""", numbers (a fraction or an exponent makes a float),
// true, false, null, [arrays] and {objects}. Unlike the engine's forgiving
// reader this one refuses what it does not understand, with the line, so
// that a mistake in a source file is found when content is built. Arrays and
// objects nest at most 128 deep, as deep as the engine's reader goes. Each
// value keeps the line it starts on, for readers that refuse it. A UTF-8
// byte order mark at the start is passed over; UTF-16 text is refused as
// such. A string, array or object the text ends inside is refused by the
// line it opens on; a number too small for a float reads as the nearest
// one, one beyond the float range is refused.
//
// Pure; any thread.
//
//   Value root; std::string why;
//   if (!parse_settings_text(text, root, &why)) fail(why);

#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

// What a key given twice in one object does: keep the last value (the
// settings format's rule), or refuse the text ("the key k is given twice",
// for sources where the first value would be lost without a word).
enum class RepeatedKeys { last_wins, refused };

// Parses text as a root object (without braces) into out. False, with the
// reason and line in error when given, on malformed text. notes, when given,
// receives a line for each key given twice whose later value is kept:
// "line <n>: the key <dotted path> is given twice; the later value is kept".
bool parse_settings_text(const std::string& text, Value& out, std::string* error,
                         RepeatedKeys repeated = RepeatedKeys::last_wins, std::vector<std::string>* notes = nullptr);

}  // namespace torven::content
