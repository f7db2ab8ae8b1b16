// Arbitrary bytes through the UTF-8 decoder, both conversions and split: no
// read past the terminator, no write past the documented room, and well-formed
// results round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/containers/string.h"
#include "foundation/containers/text_encoding.h"
#include "foundation/core/allocator.h"

using namespace torven;

namespace {

SystemAllocator& fuzz_allocator() {
    static SystemAllocator allocator(nullptr);
    return allocator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    // The first byte chooses the separator; the rest is the text.
    char separator[2] = {size ? static_cast<char>(data[0]) : ' ', 0};
    if (size)
        ++data, --size;
    std::vector<char> text(data, data + size);
    text.push_back(0);

    for (const char* p = text.data(); *p;) {
        u32 code_point;
        const char* after = decode_utf8_char(p, code_point);
        if (after == p) {
            ++p;
            continue;
        }
        if (after - p > 4 || code_point > 0x10FFFF)
            std::abort();
        p = after;
    }

    std::vector<u16> units(size + 1);
    utf8_to_utf16(text.data(), units.data());
    size_t unit_count = 0;
    while (units[unit_count])
        ++unit_count;
    std::vector<char> back(3 * unit_count + 1);
    utf16_to_utf8(units.data(), back.data());
    std::vector<u16> again(std::strlen(back.data()) + 1);
    utf8_to_utf16(back.data(), again.data());
    if (std::memcmp(again.data(), units.data(), (unit_count + 1) * sizeof(u16)) != 0)
        std::abort();

    Allocator& allocator = fuzz_allocator();
    Array<String> pieces(allocator);
    split(String(text.data()), String(separator), pieces);
    for (const String& piece : pieces) {
        if (piece.empty() || piece.find(String(separator)) >= 0)
            std::abort();
    }
    return 0;
}
