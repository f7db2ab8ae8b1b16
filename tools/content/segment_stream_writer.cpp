/*
 * Cuts the data into fixed-size pieces, pads each in one reused buffer and appends it to the
 * stream in whichever form is shorter, deflated or raw.
 */
#include "content/segment_stream_writer.h"

#include <zlib.h>

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

std::vector<std::uint8_t> write_segment_stream(const std::vector<std::uint8_t>& data, SegmentMode mode) {
    std::vector<std::uint8_t> out;
    put_u64(out, data.size());
    std::vector<std::uint8_t> segment(segment_size);
    std::vector<std::uint8_t> packed(compressBound(segment_size));
    // Empty data leaves just the 8-byte size; 65537 bytes make two segments, the second with 1
    // byte of data and 65535 zeros.
    for (size_t at = 0; at < data.size(); at += segment_size) {
        const size_t piece = data.size() - at < segment_size ? data.size() - at : segment_size;
        std::memcpy(segment.data(), data.data() + at, piece);
        // The buffer still holds the previous segment, whose bytes would otherwise end up in the
        // padding.
        std::memset(segment.data() + piece, 0, segment_size - piece);
        // compress2 reads the capacity here and overwrites it with the packed length, so it is set
        // anew per segment.
        uLongf packed_size = static_cast<uLongf>(packed.size());
        const bool shorter = mode == SegmentMode::compressed &&
                             compress2(packed.data(), &packed_size, segment.data(), segment_size,
                                       Z_DEFAULT_COMPRESSION) == Z_OK &&
                             packed_size < segment_size;
        // A length equal to segment_size means raw, so a packed result of exactly that size is not
        // used.
        if (shorter) {
            put_u32(out, static_cast<std::uint32_t>(packed_size));
            out.insert(out.end(), packed.begin(), packed.begin() + packed_size);
        } else {
            put_u32(out, segment_size);
            out.insert(out.end(), segment.begin(), segment.end());
        }
    }
    return out;
}

}  // namespace torven::content
