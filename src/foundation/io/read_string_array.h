#pragma once
// Reading a stored list of strings: a u32 count, then per string a u32 byte
// length and that many bytes (no terminator in the stream; one is added in
// memory). Unit, bones and camera_animation resources store names this way.
//
// The strings take out's allocator; an empty string stays the shared literal.
// Counts and lengths are checked against the bytes the reader has left before
// anything is allocated: on any failure out is emptied, the reader is left
// failed, and false is returned. Runs on the calling thread.
//
//   Array<String> names(allocator);
//   if (!read_string_array(names, reader)) return nullptr;

#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "foundation/io/stream_reader.h"

namespace torven {

bool read_string_array(Array<String>& out, StreamReader& reader);

}  // namespace torven
