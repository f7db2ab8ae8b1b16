#pragma once
// Numbers in the settings text format, read and written by the same rules.
//
// Reading: an optional '-'; an integer part that is a single 0 when it starts
// with 0; an optional fraction '.' digits, summed in single precision; an
// optional exponent 'e' or 'E' with an optional sign. When the fraction or the
// exponent is not zero the number is a float, 10^exponent (double, then
// single) times (integer part + fraction), signed; otherwise an int (so 1.0,
// 1e0 and -0 are ints), clamped to the int range.
//
// Writing a float picks the shortest text of at most 9 significant digits
// that reads back as exactly that float, in a form that reads as a float (an
// integral value gets an exponent: 1.0 is written 10e-1, 7.0 70e-1; 1920.0,
// whose shortest text already has one, 1.92e+03).
// Infinities are written 1e39 and -1e39; NaN has no text and is written null.
// Pure functions: any thread.
//
//   ParsedNumber n; cursor = read_number(cursor, end, n);

#include "foundation/core/types.h"

namespace torven {

struct ParsedNumber {
    bool is_float = false;
    i32 int_value = 0;
    f32 float_value = 0.0f;
    // An int written beyond the int range (int_value holds the clamped one).
    bool clamped = false;
};

// Reads the number at cursor (which holds '-' or a digit) and returns the
// position after it; never reads at or past end.
const char* read_number(const char* cursor, const char* end, ParsedNumber& out);

// Writes value's text and its terminator into out.
void format_float(f32 value, char (&out)[32]);

}  // namespace torven
