// Arbitrary bytes into the Vorbis decoder: the page and header checks, then
// opening and decoding. The first byte holds flags (bit 1: looping; bit 2:
// the content tool's whole decode, which also reads the last page and seeks
// to the start), the rest is the stream. Half of the mutations have their
// Ogg page checksums mended afterwards, so the fuzzer also reaches the
// decoding library behind the checksum check with damaged packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "sound/vorbis_decoder.h"

using namespace torven;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// Rewrites the checksum of every whole page from the start.
void mend_checksums(u8* bytes, size_t size) {
    size_t at = 0;
    while (size - at >= 27 && std::memcmp(bytes + at, "OggS", 4) == 0) {
        u32 segments = bytes[at + 26];
        if (size - at < 27 + segments)
            return;
        u32 body = 0;
        for (u32 i = 0; i < segments; ++i)
            body += bytes[at + 27 + i];
        u32 length = 27 + segments + body;
        if (size - at < length)
            return;
        u32 crc = ogg_page_crc(bytes + at, length);
        std::memcpy(bytes + at + 22, &crc, 4);
        at += length;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (size > 1 && (seed & 1))
        mend_checksums(data + 1, size - 1);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static Allocator* allocator = memory_init();
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<u8> bytes(data + 1, data + size);
    if (data[0] & 4) {
        VorbisDecoder d(bytes.data(), static_cast<u32>(bytes.size()), 0.1f, false);
        u32 frames, length;
        d.decodes_whole(frames, length);
        return 0;
    }
    VorbisPingPongDecoder d(bytes.data(), static_cast<u32>(bytes.size()), 0.1f, (data[0] & 2) != 0, *allocator);
    for (int i = 0; i < 8 && d.next_buffer(); ++i) {
    }
    return 0;
}
