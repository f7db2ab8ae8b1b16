#pragma once
// Writes a value tree as a value blob, the stored form of "config" and
// "render_config" resources: little-endian 32-bit words, every composite
// value referring to its block by offset from the blob's start.
//
//   0  root type, root value word
//   8  blocks, each at a multiple of 4, in the order they are first reached:
//      string  text and a 0 byte (each distinct text once)
//      array   element type, count, count value words (blocks of the
//              elements follow the array block)
//      object  count, count x {key offset, type, value word} in key order
//              (each key interned just before its value is written)
//
// Types: 0 nil, 1 bool, 2 int, 3 float, 4 string, 5 array, 6 object. An array
// holds values of its first element's type; ints and floats mixed in one
// array are converted to the first one's type, any other mix is refused.
//
// Pure; any thread.
//
//   std::vector<std::uint8_t> blob; std::string why;
//   if (!write_value_blob(root, blob, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

bool write_value_blob(const Value& root, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
