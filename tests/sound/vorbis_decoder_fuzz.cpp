// Arbitrary bytes into the Vorbis decoder: the page and header checks, then
// opening and decoding. With VANTOR_FUZZ_MEND_CRC=1 in the environment, an
// input whose first byte is odd has its page checksums mended first, so the
// fuzzer also reaches the decoding library behind the checks (whose fast
// float-to-short conversion still overflows a signed integer on huge decoded
// samples, an arithmetic fault the sanitizer stops on; the default run leaves
// that out).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "sound/vorbis_decoder.h"

using namespace torven;

namespace {

void mend_checksums(std::vector<u8>& bytes) {
    size_t at = 0;
    while (bytes.size() - at >= 27 && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
        u32 segments = bytes[at + 26];
        if (bytes.size() - at < 27 + segments)
            return;
        u32 body = 0;
        for (u32 i = 0; i < segments; ++i)
            body += bytes[at + 27 + i];
        u32 length = 27 + segments + body;
        if (bytes.size() - at < length)
            return;
        u32 crc = ogg_page_crc(bytes.data() + at, length);
        std::memcpy(bytes.data() + at + 22, &crc, 4);
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static Allocator* allocator = memory_init();
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<u8> bytes(data + 1, data + size);
    static const bool mend = std::getenv("VANTOR_FUZZ_MEND_CRC") && *std::getenv("VANTOR_FUZZ_MEND_CRC") == '1';
    if (mend && (data[0] & 1))
        mend_checksums(bytes);
    VorbisPingPongDecoder d(bytes.data(), static_cast<u32>(bytes.size()), 0.1f, (data[0] & 2) != 0, *allocator);
    for (int i = 0; i < 8 && d.next_buffer(); ++i) {
    }
    return 0;
}
