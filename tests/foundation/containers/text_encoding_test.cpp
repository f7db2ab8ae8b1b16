/*
 * Checks the UTF-8 encoder, the single-character decoder and both string conversions, first
 * against fixed tables and then against each other. Input passes through blocks with no slack,
 * while output starts out filled with non-zero values, so the zero that ends a result must come
 * from the conversion. Surrogate values are encoded and decoded like other code points; only a
 * high one followed by a low one is joined into a single character. Malformed UTF-8 makes the
 * decoder stand still, and the conversion turns it into 0xFFFD.
 */
#include "foundation/containers/text_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace torven {
namespace {

// The length comes from the returned end pointer, not from a terminator. A code point above
// 0x10FFFF must return the start, which gives an empty string here.
std::string encode(u32 code_point) {
    char bytes[8];
    char* end = utf8_encode(code_point, bytes);
    return std::string(bytes, end);
}

// Copies bytes into a block of exactly their size plus the terminator, so that
// AddressSanitizer flags any read past the terminator.
std::unique_ptr<char[]> exact_copy(const std::string& bytes) {
    std::unique_ptr<char[]> block(new char[bytes.size() + 1]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    return block;
}

std::vector<u16> to_utf16(const std::string& text) {
    auto input = exact_copy(text);
    // One unit per input byte plus the terminator is enough. Four bytes for U+1F600 become two
    // units, and two malformed bytes become two 0xFFFD.
    std::vector<u16> out(text.size() + 1, 0xEEEE);
    utf8_to_utf16(input.get(), out.data());
    size_t n = 0;
    while (out[n])
        ++n;
    out.resize(n);
    return out;
}

// Takes the units by value, so the terminator can be appended without changing the caller's
// vector.
std::string to_utf8(std::vector<u16> units) {
    units.push_back(0);
    // A unit needs at most three bytes, and a surrogate pair needs four for its two units. The
    // count includes the terminator, so {0x20AC} gets 3 * 2 + 1 = 7 bytes.
    std::string out(3 * units.size() + 1, '\xEE');
    utf16_to_utf8(units.data(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

TEST(TextEncodingTest, EncodeLengthsAtEveryBoundary) {
    struct Case {
        u32 code_point;
        std::string bytes;
    };
    // The values sit on both sides of each change in length: 0x7F takes one byte and 0x80 two,
    // 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four. For 0x20AC the bits split into
    // 0010, 000010 and 101100, giving E2 82 AC.
    const Case cases[] = {
        {0x24, "\x24"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode(c.code_point), c.bytes) << std::hex << c.code_point;
}

TEST(TextEncodingTest, DecodeInvertsEncodeForEveryCodePointClass) {
    // Zero is left out because its encoding is the terminator itself, and strlen could not find
    // the end of it.
    const u32 samples[] = {0x01, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0x20AC, 0xD800, 0xDFFF, 0xFFFD, 0xFFFF,
                           0x10000, 0x1F600, 0x10FFFF};
    for (u32 code_point : samples) {
        auto bytes = exact_copy(encode(code_point));
        u32 decoded = 0;
        const char* after = decode_utf8_char(bytes.get(), decoded);
        EXPECT_EQ(decoded, code_point);
        EXPECT_EQ(after, bytes.get() + std::strlen(bytes.get()));
    }
}

TEST(TextEncodingTest, DecodeRefusesMalformedSequencesWithoutReadingPastTheEnd) {
    // An overlong form carries a value that fits in fewer bytes: C1 BF holds 000001 111111, which
    // is 0x7F. F4 90 80 80 has a valid shape but decodes to 0x110000, one past the last code
    // point.
    const std::string malformed[] = {
        "\x80",              // lone continuation byte
        "\xBF",              //
        "\xF8\x88\x80\x80",  // 11111xxx lead
        "\xFF",              //
        "\xC3",              // truncated: the terminator follows the lead
        "\xE2\x82",          // truncated after one continuation byte
        "\xF0\x9F\x98",      // truncated four-byte sequence
        "\xC3\x41",          // following byte is not 10xxxxxx
        "\xE2\x41\xAC",      //
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong 0x7F
        "\xE0\x80\xAF",      // overlong '/'
        "\xF0\x80\x80\x80",  // overlong
        "\xF4\x90\x80\x80",  // above 0x10FFFF
        "\xF7\xBF\xBF\xBF",  //
    };
    for (const std::string& bytes : malformed) {
        auto text = exact_copy(bytes);
        // The marker is above 0x10FFFF, so no decoded value can equal it. A refusal must return
        // the start pointer and leave the output alone.
        u32 code_point = 0x12345678;
        EXPECT_EQ(decode_utf8_char(text.get(), code_point), text.get()) << bytes.size();
        EXPECT_EQ(code_point, 0x12345678u);
    }
}

TEST(TextEncodingTest, DecodeTheEuroSign) {
    // The trailing '!' shows that decoding stops after the three bytes of the sign and not at the
    // terminator.
    const char text[] = "\xE2\x82\xAC!";
    u32 code_point = 0;
    EXPECT_EQ(decode_utf8_char(text, code_point), text + 3);
    EXPECT_EQ(code_point, 0x20ACu);
}

TEST(TextEncodingTest, Utf8ToUtf16) {
    struct Case {
        std::string text;
        std::vector<u16> units;
    };
    // Malformed input is replaced byte by byte: in E2 82 b the lead fails on b, then 82 fails as a
    // lone continuation, so two 0xFFFD come before b. For U+1F600, subtracting 0x10000 leaves
    // 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten 0x200 give 0xDE00. Some literals
    // are split before "b" because b is a hex digit and would join the escape.
    const Case cases[] = {
        {"", {}},
        {"abc", {'a', 'b', 'c'}},
        {"\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},            // surrogate pair
        {"\xED\xA0\xBD", {0xD83D}},                        // an encoded lone surrogate stays
        {"a\x80" "b", {'a', 0xFFFD, 'b'}},                 // stray continuation byte
        {"a\xC3", {'a', 0xFFFD}},                          // truncated at the end
        {"\xE2\x82" "b", {0xFFFD, 0xFFFD, 'b'}},           // truncated in the middle
        {"\xC0\x80", {0xFFFD, 0xFFFD}},                    // overlong NUL does not end the text
        {"\xFF\xFE", {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_utf16(c.text), c.units) << c.text;
}

TEST(TextEncodingTest, Utf16ToUtf8) {
    struct Case {
        std::vector<u16> units;
        std::string text;
    };
    // Order matters for pairs: DE00 before D83D is not a pair, so each unit becomes its own
    // three-byte sequence.
    const Case cases[] = {
        {{}, ""},
        {{0x00E9}, "\xC3\xA9"},
        {{'a', 0x20AC}, "a\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a pair becomes one code point
        {{0xD83D, 'x'}, "\xED\xA0\xBDx"},         // a lone high surrogate stays
        {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
        {{0xD83D}, "\xED\xA0\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_utf8(c.units), c.text);
}

TEST(TextEncodingTest, EveryCodePointRoundTrips) {
    // Covers each value below 0x1000, then every 97th to keep the run short.
    for (u32 code_point = 1; code_point <= 0x10FFFF; code_point += (code_point < 0x1000 ? 1 : 97)) {
        std::string text = encode(code_point);
        std::vector<u16> units = to_utf16(text);
        ASSERT_EQ(to_utf8(units), text) << std::hex << code_point;
    }
    // The stride of 97 from 0x1000 stops 44 short of the last code point, so that one is checked
    // separately.
    std::string last = encode(0x10FFFF);
    EXPECT_EQ(to_utf8(to_utf16(last)), last);
}

TEST(TextEncodingTest, NullTextIsRefused) {
    // The 7 in each buffer shows that a null source writes nothing, not even a terminator.
    u16 units[1] = {7};
    char bytes[1] = {7};
    EXPECT_EQ(utf8_to_utf16(nullptr, units), nullptr);
    EXPECT_EQ(utf16_to_utf8(nullptr, bytes), nullptr);
    EXPECT_EQ(units[0], 7);
    EXPECT_EQ(bytes[0], 7);
}

}  // namespace
}  // namespace torven
