#pragma once
// Writes a segment-compressed stream: u64 uncompressed size, then per 64 KiB
// segment a u32 length L and L bytes, a zlib stream that inflates to exactly
// 65536 bytes, or with L = 65536 the raw bytes. The last segment is padded
// with zeros to 65536 before it is compressed. A segment that does not
// compress below 65536 bytes is stored raw; SegmentMode::raw stores every
// segment raw (fast to read, and handy for tests that edit the bytes).
//
// Pure; any thread.
//
//   std::vector<std::uint8_t> stream = write_segment_stream(data, SegmentMode::compressed);

#include <cstdint>
#include <vector>

namespace torven::content {

enum class SegmentMode { compressed, raw };

constexpr std::uint32_t segment_size = 65536;

std::vector<std::uint8_t> write_segment_stream(const std::vector<std::uint8_t>& data, SegmentMode mode);

}  // namespace torven::content
