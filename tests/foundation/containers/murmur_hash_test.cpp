/*
 * Compares the 32-bit and 64-bit string hashes with tables of known results, then checks the
 * values built on them. Each row carries a seed, and seed 0 results serve again as the expected
 * ids of names and as the expected hash of a string key in the hash map. A change to either hash
 * would therefore fail the tables and also move ids or home slots.
 */
#include "foundation/containers/murmur_hash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/containers/hash_key.h"

namespace torven {
namespace {

// Reference values computed by an independent implementation of the published
// MurmurHash2 and MurmurHash64A.
struct Vector32 {
    const char* text;
    u32 seed;
    u32 hash;
};
// The lengths step from 1 to 9, so with 4-byte blocks every tail of 0 to 3 bytes occurs:
// "abcdefghi" is two blocks and one byte. Two seeds per text show that the seed takes part in the
// result.
const Vector32 vectors_32[] = {
    {"", 0x00000000u, 0x00000000u},
    {"", 0x9747B28Cu, 0x106E08D9u},
    {"a", 0x00000000u, 0x92685F5Eu},
    {"a", 0x9747B28Cu, 0xA2D0B27Cu},
    {"ab", 0x00000000u, 0x1AA14063u},
    {"ab", 0x9747B28Cu, 0x12D8262Au},
    {"abc", 0x00000000u, 0x13577C9Bu},
    {"abc", 0x9747B28Cu, 0x1C94221Bu},
    {"abcd", 0x00000000u, 0x26873021u},
    {"abcd", 0x9747B28Cu, 0xB11AB5F4u},
    {"abcde", 0x00000000u, 0x5F09A8DEu},
    {"abcde", 0x9747B28Cu, 0x1B897EDDu},
    {"abcdef", 0x00000000u, 0x4BC8E979u},
    {"abcdef", 0x9747B28Cu, 0x6F7FDAFCu},
    {"abcdefg", 0x00000000u, 0xF9A1CEF3u},
    {"abcdefg", 0x9747B28Cu, 0xEB595499u},
    {"abcdefgh", 0x00000000u, 0x042287E6u},
    {"abcdefgh", 0x9747B28Cu, 0xC70D55DDu},
    {"abcdefghi", 0x00000000u, 0xF0319AA7u},
    {"abcdefghi", 0x9747B28Cu, 0xDB106FBEu},
    {"texture", 0x00000000u, 0x0DEED4F7u},
    {"texture", 0x9747B28Cu, 0xA0F492A8u},
    {"unit", 0x00000000u, 0x516224CFu},
    {"unit", 0x9747B28Cu, 0x9AE8F1CDu},
    {"lua", 0x00000000u, 0xD96E7C37u},
    {"lua", 0x9747B28Cu, 0x22296F7Au},
    {"shader_library", 0x00000000u, 0x669640D0u},
    {"shader_library", 0x9747B28Cu, 0xAE5F7D2Du},
    {"units/characters/hero/hero", 0x00000000u, 0x721290FCu},
    {"units/characters/hero/hero", 0x9747B28Cu, 0x67F9FEADu},
    {"The quick brown fox jumps over the lazy dog", 0x00000000u, 0x212729D0u},
    {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x1D84D036u},
};

struct Vector64 {
    const char* text;
    u64 seed;
    u64 hash;
};
// The same texts with 8-byte blocks: lengths 1 to 7 are all tail, "abcdefgh" is exactly one block
// and "abcdefghi" one block and one byte.
const Vector64 vectors_64[] = {
    {"", 0x0ull, 0x0000000000000000ull},
    {"", 0x9747B28Cull, 0x8397626CD6895052ull},
    {"a", 0x0ull, 0x071717D2D36B6B11ull},
    {"a", 0x9747B28Cull, 0xE96B6245652273AEull},
    {"ab", 0x0ull, 0x62BE85B2FE53D1F8ull},
    {"ab", 0x9747B28Cull, 0x9BE5E012C4364087ull},
    {"abc", 0x0ull, 0x9CC9C33498A95EFBull},
    {"abc", 0x9747B28Cull, 0xA9316C8740C81414ull},
    {"abcd", 0x0ull, 0xEC1044C45CC5097Aull},
    {"abcd", 0x9747B28Cull, 0xBB245B4802D79FA0ull},
    {"abcde", 0x0ull, 0x1182974836D6DBB7ull},
    {"abcde", 0x9747B28Cull, 0x7642C616C328015Aull},
    {"abcdef", 0x0ull, 0xB78E3425FC996779ull},
    {"abcdef", 0x9747B28Cull, 0x9B645E3F7775D796ull},
    {"abcdefg", 0x0ull, 0x241AA52B0A62005Dull},
    {"abcdefg", 0x9747B28Cull, 0x5B4F5856BF1718A1ull},
    {"abcdefgh", 0x0ull, 0xAFDB0257FF41AA98ull},
    {"abcdefgh", 0x9747B28Cull, 0x617B517726694EBAull},
    {"abcdefghi", 0x0ull, 0xC9B9D84356146AC2ull},
    {"abcdefghi", 0x9747B28Cull, 0x63C2A246FD386297ull},
    {"texture", 0x0ull, 0xCD4238C6A0C69E32ull},
    {"texture", 0x9747B28Cull, 0x44E6AEDEBE879EA4ull},
    {"unit", 0x0ull, 0xE0A48D0BE9A7453Full},
    {"unit", 0x9747B28Cull, 0xAECAC5B1624F91F0ull},
    {"lua", 0x0ull, 0xA14E8DFA2CD117E2ull},
    {"lua", 0x9747B28Cull, 0x9E666A3695056DB2ull},
    {"shader_library", 0x0ull, 0xE5EE32A477239A93ull},
    {"shader_library", 0x9747B28Cull, 0xA1C6F7D84CDB7D0Eull},
    {"units/characters/hero/hero", 0x0ull, 0x26E885CDCFC2E441ull},
    {"units/characters/hero/hero", 0x9747B28Cull, 0x40F5F4A8C32B0AB5ull},
    {"The quick brown fox jumps over the lazy dog", 0x0ull, 0x5589CA33042A861Bull},
    {"The quick brown fox jumps over the lazy dog", 0x9747B28Cull, 0x029A7747A564BD84ull},
};

TEST(MurmurHashTest, MurmurHash32MatchesReferenceVectors) {
    for (const Vector32& v : vectors_32)
        EXPECT_EQ(murmur_hash_32(v.text, static_cast<u32>(std::strlen(v.text)), v.seed), v.hash)
            << v.text << " seed " << v.seed;
}

TEST(MurmurHashTest, MurmurHash64MatchesReferenceVectors) {
    for (const Vector64& v : vectors_64)
        EXPECT_EQ(murmur_hash_64(v.text, static_cast<u32>(std::strlen(v.text)), v.seed), v.hash)
            << v.text << " seed " << v.seed;
}

TEST(MurmurHashTest, UnalignedInputHashesLikeAligned) {
    alignas(8) char buffer[64];
    const char* text = "The quick brown fox jumps over the lazy dog";
    u32 n = static_cast<u32>(std::strlen(text));
    // The buffer starts on an 8-byte boundary, so offsets 1 to 7 give every misaligned start. The
    // text has 43 bytes, which end at byte 50 at the latest and fit the 64; they leave a 3-byte
    // tail for both block sizes. The expected values are the seed 0 rows of the tables.
    for (u32 offset = 1; offset < 8; ++offset) {
        std::memcpy(buffer + offset, text, n);
        EXPECT_EQ(murmur_hash_32(buffer + offset, n, 0), 0x212729D0u);
        EXPECT_EQ(murmur_hash_64(buffer + offset, n, 0), 0x5589CA33042A861Bull);
    }
}

TEST(MurmurHashTest, IdsOfNames) {
    for (const Vector64& v : vectors_64) {
        // Ids are hashed with seed 0, so rows with another seed have no matching id.
        if (v.seed != 0)
            continue;
        Id64 id{String(v.text)};
        EXPECT_EQ(id.to_u64(), v.hash) << v.text;
        // For "texture" the hash 0xCD4238C6A0C69E32 splits into low 0xA0C69E32 and high
        // 0xCD4238C6, and id32 of the name is that high word.
        EXPECT_EQ(id.low, static_cast<u32>(v.hash));
        EXPECT_EQ(id.high, static_cast<u32>(v.hash >> 32));
        EXPECT_EQ(id32(String(v.text)), static_cast<u32>(v.hash >> 32));
    }
    EXPECT_TRUE(Id64(String("")).is_zero());
    EXPECT_FALSE(Id64(String("a")).is_zero());
}

TEST(MurmurHashTest, Id32KeepsOnlyTheHighWord) {
    // The constructor takes the low word first. The two ids differ only there, so they are
    // distinct as 64-bit ids yet share one 32-bit id: code that keeps the short form cannot tell
    // them apart.
    Id64 a(0x11111111u, 0xABCDu);
    Id64 b(0x22222222u, 0xABCDu);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id32(), b.id32());
    EXPECT_EQ(Id64(0x0123456789ABCDEFull).low, 0x89ABCDEFu);
    EXPECT_EQ(Id64(0x0123456789ABCDEFull).high, 0x01234567u);
}

TEST(MurmurHashTest, Id64ToHex) {
    struct Case {
        u64 id;
        const char* text;
    };
    const Case cases[] = {
        {0xABCDE, "abcde"}, {0, "0"}, {1, "1"}, {0xFFFFFFFFFFFFFFFFull, "ffffffffffffffff"},
        {0x0000000100000000ull, "100000000"}, {0x8000000000000000ull, "8000000000000000"},
    };
    for (const Case& c : cases) {
        char out[id64_hex_size];
        // The filler makes a missing terminator visible, since the text would run on into x
        // characters. Ids are written without leading zeros, so 0x100000000 gives 9 digits, and
        // the last byte must be zero even then.
        std::memset(out, 'x', sizeof out);
        id64_to_hex(out, c.id);
        EXPECT_STREQ(out, c.text);  // terminated right after the digits
        EXPECT_EQ(out[16], 0);
    }
}

TEST(MurmurHashTest, KeyHashesOfTheHashMap) {
    struct Case32 {
        u32 key;
        u32 hash;
        u32 slot_of_19;
    };
    const Case32 cases_32[] = {
    {0x1u, 0x9A2792E6u, 5},
    {0x2u, 0x90210F61u, 18},
    {0x0u, 0x00000000u, 0},
    {0xFFFFFFFFu, 0xB594AD7Bu, 1},
    {0x3039u, 0x2EA33C60u, 6},
    };
    for (const Case32& c : cases_32) {
        EXPECT_EQ(KeyHash<u32>()(c.key), c.hash);
        // Checks the table itself, whose remainders are the slots the hash map tests expect: key 1
        // in slot 5 and key 2 in slot 18.
        EXPECT_EQ(c.hash % 19, c.slot_of_19);
    }
    struct Case64 {
        u64 key;
        u32 hash;
    };
    const Case64 cases_64[] = {
    {0x0ull, 0x93B132BCu},
    {0x1ull, 0xC714A0C3u},
    {0x123456789ABCDEF0ull, 0x1E6E1A96u},
    {0xFFFFFFFFFFFFFFFFull, 0x4BFDBB30u},
    };
    for (const Case64& c : cases_64) {
        EXPECT_EQ(KeyHash<u64>()(c.key), c.hash);
        EXPECT_EQ(murmur_hash_32(&c.key, 8, 0), c.hash);
    }
    // An Id64 is not hashed again: its high word is returned as it is, which is why ids with equal
    // high words share a home slot.
    EXPECT_EQ(KeyHash<Id64>()(Id64(0x1234u, 0x5678u)), 0x5678u);
    // A string key uses the 32-bit hash with seed 0, the same value as in the "texture" row above.
    EXPECT_EQ(KeyHash<String>()(String("texture")), 0x0DEED4F7u);
}

}  // namespace
}  // namespace torven
