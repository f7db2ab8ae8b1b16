#pragma once
// UTF-8 and UTF-16 conversions for command-line arguments, file names and the
// shell. All of them read zero-terminated input and never read past its
// terminator; malformed input is refused (decode) or replaced (conversions),
// never over-read. Pure functions: any thread.
//
//   char bytes[5];
//   *utf8_encode(0x20AC, bytes) = 0;   // E2 82 AC

#include "foundation/core/types.h"

namespace torven {

// The code point a malformed sequence converts to.
constexpr u32 replacement_character = 0xFFFD;

// Writes the UTF-8 form of code_point (1 to 4 bytes) and returns the position
// after it. A code point above 0x10FFFF writes nothing and returns out.
// Surrogate code points are encoded like any other 3-byte value.
char* utf8_encode(u32 code_point, char* out);

// Reads one UTF-8 sequence at text and returns the position after it, with its
// value in code_point. Returns text unchanged, code_point unwritten, when the
// sequence is malformed: a lead byte 10xxxxxx or 11111xxx, a following byte
// that is not 10xxxxxx (the terminator included, so a truncated sequence is
// never read past), an overlong form, or a value above 0x10FFFF. The
// terminator itself decodes as code point 0 and advances by one.
const char* decode_utf8_char(const char* text, u32& code_point);

// Converts zero-terminated UTF-8 into zero-terminated UTF-16 and returns out;
// null text returns null and writes nothing. Code points above 0xFFFF become
// surrogate pairs; every byte that does not start a well-formed sequence
// becomes one U+FFFD. out must hold (byte length of text + 1) units.
u16* utf8_to_utf16(const char* text, u16* out);

// Converts zero-terminated UTF-16 into zero-terminated UTF-8 and returns out;
// null text returns null. A high surrogate followed by a low one becomes one
// 4-byte sequence; a lone surrogate is kept as its own 3-byte sequence (so any
// unit sequence survives a round trip). out must hold (3 x units + 1) bytes.
char* utf16_to_utf8(const u16* text, char* out);

}  // namespace torven
