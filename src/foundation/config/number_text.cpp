/*
 * Converts between numbers and their settings text. The writer depends on the reader: it prints a
 * float with more and more digits and reads each attempt back until the bits match. Text that
 * would read back as an int is first given a nonzero exponent, so a change to how the reader tells
 * floats from ints must be matched in the writer.
 */
#include "foundation/config/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace torven {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integer parts are gathered up to this bound, then clamped to the int range.
constexpr u64 integer_cap = 1ull << 40;
// Stops the exponent from overflowing an int on a long run of digits, while staying far beyond
// what a float can hold.
constexpr int exponent_cap = 100000;

// Compares bits because == would take -0.0 and 0.0 for the same value.
bool same_bits(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// text is %g output with no '.' and no exponent (an integral value): gives it
// an exponent so that it reads as a float of the same value.
void integral_as_float(char (&text)[32]) {
    char* digits = text[0] == '-' ? text + 1 : text;
    size_t length = std::strlen(digits);
    if (length == 1 && digits[0] == '0') {
        std::strcpy(digits + 1, "e1");
        return;
    }
    size_t zeros = 0;
    while (zeros < length && digits[length - 1 - zeros] == '0')
        ++zeros;
    // With no trailing zero to turn into an exponent, one is added and taken back: 7 becomes
    // 70e-1, as e0 would read as an int. Otherwise the zeros become the exponent: 1920 becomes
    // 192e1.
    if (zeros == 0)
        std::strcpy(digits + length, "0e-1");
    else
        std::snprintf(digits + length - zeros, 8, "e%u", static_cast<unsigned>(zeros % 100));  // %g gives <= 9 digits
}

}  // namespace

const char* read_number(const char* cursor, const char* end, ParsedNumber& out) {
    bool negative = cursor < end && *cursor == '-';
    if (negative)
        ++cursor;
    u64 integer = 0;
    // A leading 0 ends the integer part, so for 007 the returned cursor is at the second 0.
    if (cursor < end && *cursor == '0') {
        ++cursor;
    } else {
        while (cursor < end && is_digit(*cursor)) {
            integer = integer * 10 + static_cast<u64>(*cursor++ - '0');
            if (integer > integer_cap)
                integer = integer_cap;
        }
    }
    f32 fraction = 0.0f;
    if (cursor < end && *cursor == '.') {
        ++cursor;
        f32 divisor = 10.0f;
        while (cursor < end && is_digit(*cursor)) {
            fraction += static_cast<f32>(*cursor++ - '0') / divisor;
            divisor *= 10.0f;
        }
    }
    int exponent = 0;
    if (cursor < end && (*cursor == 'e' || *cursor == 'E')) {
        ++cursor;
        bool exponent_negative = cursor < end && *cursor == '-';
        if (cursor < end && (*cursor == '-' || *cursor == '+'))
            ++cursor;
        while (cursor < end && is_digit(*cursor)) {
            exponent = exponent * 10 + (*cursor++ - '0');
            if (exponent > exponent_cap)
                exponent = exponent_cap;
        }
        if (exponent_negative)
            exponent = -exponent;
    }
    if (fraction != 0.0f || exponent != 0) {
        f32 scale = static_cast<f32>(std::pow(10.0, exponent));
        f32 whole = static_cast<f32>(integer);
        out.is_float = true;
        // For -1.5e2 this is 100 * (-1 + -0.5) = -150. Negating both terms keeps the sign of zero,
        // so -0e1 gives -0.0.
        out.float_value = negative ? scale * (-whole + -fraction) : scale * (whole + fraction);
        return cursor;
    }
    i64 value = negative ? -static_cast<i64>(integer) : static_cast<i64>(integer);
    // Must be worked out before value is clamped: 3000000000 sets the flag and is then stored as
    // 2147483647.
    out.clamped = value > 2147483647 || value < -2147483647 - 1;
    if (value > 2147483647)
        value = 2147483647;
    if (value < -2147483647 - 1)
        value = -2147483647 - 1;
    out.is_float = false;
    out.int_value = static_cast<i32>(value);
    return cursor;
}

void format_float(f32 value, char (&out)[32]) {
    if (std::isnan(value)) {
        std::strcpy(out, "null");
        return;
    }
    // Handled before the loop, since printf writes infinity as a word that read_number cannot
    // read. 1e39 is beyond the float range and reads back as infinity.
    if (std::isinf(value)) {
        std::strcpy(out, value > 0 ? "1e39" : "-1e39");
        return;
    }
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(out, sizeof out, "%.*g", digits, static_cast<double>(value));
        if (!std::strchr(out, '.') && !std::strchr(out, 'e'))
            integral_as_float(out);
        ParsedNumber back;
        read_number(out, out + std::strlen(out), back);
        if (back.is_float && same_bits(back.float_value, value))
            return;
    }
    // No text reads back exactly: keep the closest, which still reads as a float.
}

}  // namespace torven
