/*
 * Converts text between UTF-8 and UTF-16, one code point at a time, into buffers the caller
 * supplies. Both converters loop up to the zero terminator; one reads through decode_utf8_char,
 * the other writes through utf8_encode. The decoder reports malformed input by returning the
 * position it was given, which the converter turns into a replacement character and a one-byte
 * advance. No state is kept between calls.
 */
#include "foundation/containers/text_encoding.h"

namespace torven {

namespace {

constexpr u32 max_code_point = 0x10FFFF;

bool is_continuation(u8 byte) { return (byte & 0xC0) == 0x80; }
bool is_high_surrogate(u32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(u32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// 0x20AC takes the third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. No terminator
// is written; the caller adds it.
char* utf8_encode(u32 code_point, char* out) {
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point <= max_code_point) {
        *out++ = static_cast<char>(0xF0 | (code_point >> 18));
        *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

const char* decode_utf8_char(const char* text, u32& code_point) {
    const u8* bytes = reinterpret_cast<const u8*>(text);
    u8 lead = bytes[0];
    u32 count;
    u32 value;
    u32 smallest;  // the least value that needs this many bytes
    if (lead < 0x80) {
        code_point = lead;
        return text + 1;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return text;  // a continuation byte or 11111xxx
    }
    // Each following byte is checked before the next is read; the terminator
    // is not a continuation byte, so a truncated sequence stops at it.
    for (u32 i = 1; i < count; ++i) {
        if (!is_continuation(bytes[i]))
            return text;
        // Each following byte adds six low bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        value = value << 6 | (bytes[i] & 0x3F);
    }
    // Overlong forms would let a second spelling of a character (a NUL or a
    // separator inside a file name) slip past checks on the first spelling.
    if (value < smallest || value > max_code_point)
        return text;
    code_point = value;
    return text + count;
}

u16* utf8_to_utf16(const char* text, u16* out) {
    if (!text)
        return nullptr;
    u16* write = out;
    while (*text) {
        u32 code_point;
        const char* after = decode_utf8_char(text, code_point);
        // An unmoved position means a malformed sequence. Stepping over one byte keeps the loop
        // going and lets the next byte start afresh: C3 41 gives U+FFFD, then A.
        if (after == text) {
            code_point = replacement_character;
            ++after;
        }
        text = after;
        if (code_point >= 0x10000) {
            // The 20-bit offset is split into two halves of ten bits: 0x1F600 leaves 0xF600,
            // giving D83D and DE00.
            u32 offset = code_point - 0x10000;
            *write++ = static_cast<u16>(0xD800 | (offset >> 10));
            *write++ = static_cast<u16>(0xDC00 | (offset & 0x3FF));
        } else {
            *write++ = static_cast<u16>(code_point);
        }
    }
    *write = 0;
    return out;
}

char* utf16_to_utf8(const u16* text, char* out) {
    if (!text)
        return nullptr;
    char* write = out;
    for (; *text; ++text) {
        u32 unit = *text;
        // Reading text[1] stays in bounds because unit is not the terminator; at worst text[1] is,
        // and zero is no low surrogate.
        if (is_high_surrogate(unit) && is_low_surrogate(text[1])) {
            u32 code_point = 0x10000 + ((unit - 0xD800) << 10) + (text[1] - 0xDC00u);
            write = utf8_encode(code_point, write);
            // Passes the high half; the loop's own increment passes the low one.
            ++text;
            continue;
        }
        write = utf8_encode(unit, write);
    }
    *write = 0;
    return out;
}

}  // namespace torven
