#pragma once
// How the hash maps hash their keys.
//
//   32-bit keys (ids, indices, enums)   k x 0x5BD1E995; h ^= h >> 24; h x 0x5BD1E995
//   Id64                                its high word unchanged (already a hash)
//   other 64-bit keys and pointers      murmur_hash_32 of the 8 bytes, seed 0
//   String                              murmur_hash_32 of the text, seed 0
//
// Pointers are 64-bit here and hash as 64-bit keys. Other key types specialise
// KeyHash. Pure: any thread.

#include <cstring>
#include <type_traits>

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/core/types.h"

namespace torven {

// The mix of a 32-bit key.
constexpr u32 hash_u32_key(u32 key) {
    u32 h = key * 0x5BD1E995u;
    h ^= h >> 24;
    return h * 0x5BD1E995u;
}

static_assert(sizeof(void*) == 8, "pointer keys hash as 64-bit keys");

template <class K>
struct KeyHash {
    u32 operator()(const K& key) const {
        if constexpr (std::is_same_v<K, Id64>) {
            return key.high;
        } else if constexpr (std::is_same_v<K, String>) {
            return murmur_hash_32(key.c_str(), key.length(), 0);
        } else if constexpr ((std::is_integral_v<K> || std::is_enum_v<K>) && sizeof(K) <= 4) {
            return hash_u32_key(static_cast<u32>(key));
        } else {
            static_assert(sizeof(K) == 8 && std::is_trivially_copyable_v<K>,
                          "KeyHash needs a specialisation for this key type");
            u64 bits;
            std::memcpy(&bits, &key, sizeof bits);
            return murmur_hash_32_u64(bits);
        }
    }
};

}  // namespace torven
