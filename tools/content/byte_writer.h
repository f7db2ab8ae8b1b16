#pragma once
// Little-endian words appended to a byte vector, for the content writers.
//
//   std::vector<std::uint8_t> out; put_u32(out, count); put_u64(out, id);

#include <cstdint>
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

inline void put_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace torven::content
