#pragma once
// Name hashes and the ids built on them.
//
// murmur_hash_32 is MurmurHash2 and murmur_hash_64 is MurmurHash64A, bit-exact
// with the published algorithms on little-endian input words; content built
// elsewhere stores these values, so they must never change. An Id64 is the
// MurmurHash64A of a name's bytes with seed 0; an Id32 is its high word.
// Pure functions and plain values: any thread.
//
//   Id64 type_id(String("texture"));
//   Id32 node = type_id.id32();

#include "foundation/containers/string.h"
#include "foundation/core/types.h"

namespace torven {

// MurmurHash2, multiplier 0x5BD1E995, shift 24. Length 0 with seed 0 gives 0.
u32 murmur_hash_32(const void* data, u32 length, u32 seed);

// murmur_hash_32 of the 8 little-endian bytes of value with seed 0, inline for
// the hash maps' 64-bit keys.
inline u32 murmur_hash_32_u64(u64 value) {
    constexpr u32 m = 0x5BD1E995u;
    u32 h = 8u;
    u32 words[2] = {static_cast<u32>(value), static_cast<u32>(value >> 32)};
    for (u32 k : words) {
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// MurmurHash64A, multiplier 0xC6A4A7935BD1E995, shift 47. Length 0 with seed 0
// gives 0. Every caller passes seed 0.
u64 murmur_hash_64(const void* data, u32 length, u64 seed);

// A 32-bit name id: the high word of the name's Id64.
using Id32 = u32;

// A 64-bit name id {low, high}; the id 0 means no name.
struct Id64 {
    u32 low = 0;
    u32 high = 0;

    constexpr Id64() = default;
    constexpr Id64(u32 low_word, u32 high_word) : low(low_word), high(high_word) {}
    explicit constexpr Id64(u64 value) : low(static_cast<u32>(value)), high(static_cast<u32>(value >> 32)) {}
    // The id of the text (its bytes without the terminator, seed 0).
    explicit Id64(const String& text);

    constexpr u64 to_u64() const { return static_cast<u64>(high) << 32 | low; }
    constexpr Id32 id32() const { return high; }
    constexpr bool is_zero() const { return low == 0 && high == 0; }
    constexpr bool operator==(const Id64& other) const { return low == other.low && high == other.high; }
    constexpr bool operator!=(const Id64& other) const { return !(*this == other); }
    // Ordered as the unsigned 64-bit value.
    constexpr bool operator<(const Id64& other) const { return to_u64() < other.to_u64(); }
};

static_assert(sizeof(Id64) == 8, "Id64 is stored as two words");

// The Id32 of a text: the high word of its Id64.
Id32 id32(const String& text);

// Room id64_to_hex needs: 16 digits and a terminator.
constexpr u32 id64_hex_size = 17;

// Writes id as lower-case hexadecimal without leading zeros (0 gives "0"),
// terminated right after the digits; out[16] is zeroed as well, so out must
// hold id64_hex_size bytes. Bundle files are named this way.
void id64_to_hex(char* out, u64 id);

}  // namespace torven
