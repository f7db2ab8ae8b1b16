#pragma once
// Little-endian words appended to a byte vector, for the content writers.
//
//   std::vector<std::uint8_t> out; put_u32(out, count); put_u64(out, id);

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace torven::content {

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// Grows then copies: g++ 12 misreads vector::insert of a few bytes as an
// overrun (-Warray-bounds) when it knows the vector's size.
inline void put_bytes(std::vector<std::uint8_t>& out, const void* bytes, size_t size) {
    if (size == 0)
        return;
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, bytes, size);
}

inline void put_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    put_bytes(out, bytes.data(), bytes.size());
}

inline std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace torven::content
