/*
 * Hashes byte ranges to 32 or 64 bits and turns names into ids and ids into hex text. Both hashes
 * mix whole words into h, fold in the leftover bytes, then finish with shifts and a multiply so
 * the last bytes reach the whole result. Name ids come from the 64-bit hash with seed 0, and id32
 * keeps its high half.
 */
#include "foundation/containers/murmur_hash.h"

#include <cstring>

namespace torven {

namespace {

// Words are read little-endian, as the published algorithms do on x86.
u32 load_u32(const unsigned char* p) {
    u32 word;
    // Copied because p may be unaligned, where a cast pointer read would be undefined.
    std::memcpy(&word, p, sizeof word);
    return word;
}

u64 load_u64(const unsigned char* p) {
    u64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

}  // namespace

u32 murmur_hash_32(const void* data, u32 length, u32 seed) {
    constexpr u32 m = 0x5BD1E995u;
    constexpr int r = 24;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    u32 h = seed ^ length;
    while (length >= 4) {
        u32 k = load_u32(bytes);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        bytes += 4;
        length -= 4;
    }
    // Length is now 0 to 3; the cases fall through to one shared multiply, which an empty tail
    // skips.
    switch (length) {
    case 3:
        h ^= static_cast<u32>(bytes[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<u32>(bytes[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= bytes[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

u64 murmur_hash_64(const void* data, u32 length, u64 seed) {
    constexpr u64 m = 0xC6A4A7935BD1E995ull;
    constexpr int r = 47;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    u64 h = seed ^ (static_cast<u64>(length) * m);
    // Rounds down to whole words: length 21 ends at byte 16, leaving 5 for the switch.
    const unsigned char* end = bytes + (length / 8) * 8;
    for (; bytes != end; bytes += 8) {
        u64 k = load_u64(bytes);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    switch (length & 7) {
    case 7:
        // Widened first, since a byte promotes to int, too narrow for this shift.
        h ^= static_cast<u64>(bytes[6]) << 48;
        [[fallthrough]];
    case 6:
        h ^= static_cast<u64>(bytes[5]) << 40;
        [[fallthrough]];
    case 5:
        h ^= static_cast<u64>(bytes[4]) << 32;
        [[fallthrough]];
    case 4:
        h ^= static_cast<u64>(bytes[3]) << 24;
        [[fallthrough]];
    case 3:
        h ^= static_cast<u64>(bytes[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<u64>(bytes[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= static_cast<u64>(bytes[0]);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

Id64::Id64(const String& text) : Id64(murmur_hash_64(text.c_str(), text.length(), 0)) {}

Id32 id32(const String& text) { return Id64(text).id32(); }

void id64_to_hex(char* out, u64 id) {
    static const char digits[] = "0123456789abcdef";
    char reversed[16];
    u32 count = 0;
    // Digits come out lowest first, so 0x1f gives "f1" before reversal; testing last makes 0 yield
    // one digit.
    do {
        reversed[count++] = digits[id & 0xF];
        id >>= 4;
    } while (id != 0);
    for (u32 i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    out[count] = 0;
    // For shorter ids, the bytes between the two terminators stay unwritten.
    out[16] = 0;
}

}  // namespace torven
