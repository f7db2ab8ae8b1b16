/*
 * Checks the save blob encoder and decoder against a second implementation of the format that uses
 * zlib alone. fixture_blob builds input for the decoder and unpack_independently takes the
 * encoder's output apart, so a mistake made alike in both directions cannot hide in a round trip.
 * A blob is a CRC, the stream length and the payload size, four bytes each, then the stream: an
 * eight-byte size and segments that each follow their own length. Further tests damage such blobs
 * and expect a refusal that leaves the caller's blob and size as they were. The counting allocator
 * shows whether any block stays behind.
 */
#include "application/save/save_blob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

constexpr u32 segment = 65536;

void put32(std::vector<u8>& out, u32 v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}
// Copies the bytes because a word may lie at an unaligned offset. There is no bounds check, so the
// caller must know that four bytes follow at.
u32 get32(const std::vector<u8>& in, size_t at) {
    u32 v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}
// The inner call with Z_NULL returns zlib's starting value for a CRC.
u32 crc_of(const u8* p, size_t n) { return static_cast<u32>(crc32(crc32(0, Z_NULL, 0), p, static_cast<uInt>(n))); }

// A save blob made with zlib alone: segments deflated with compress2 (or
// stored raw), the header and CRC around them.
std::vector<u8> fixture_blob(const std::vector<u8>& payload, bool raw_segments = false) {
    std::vector<u8> stream;
    const u64 size = payload.size();
    stream.insert(stream.end(), reinterpret_cast<const u8*>(&size), reinterpret_cast<const u8*>(&size) + 8);
    for (size_t at = 0; at < payload.size(); at += segment) {
        // The last segment is filled up with zeros, so each one unpacks to exactly 65536 bytes and
        // the payload size tells where to cut. A payload of 200001 bytes gives four segments, the
        // last with 3393 bytes of payload.
        std::vector<u8> block(segment, 0);
        std::memcpy(block.data(), payload.data() + at, std::min<size_t>(segment, payload.size() - at));
        std::vector<u8> packed(compressBound(segment));
        uLongf packed_size = packed.size();
        EXPECT_EQ(compress2(packed.data(), &packed_size, block.data(), segment, Z_DEFAULT_COMPRESSION), Z_OK);
        // A length of 65536 marks a raw segment. Deflated data that reaches this size is therefore
        // stored raw, or its length would be ambiguous or too large.
        if (raw_segments || packed_size >= segment) {
            put32(stream, segment);
            stream.insert(stream.end(), block.begin(), block.end());
        } else {
            put32(stream, static_cast<u32>(packed_size));
            stream.insert(stream.end(), packed.begin(), packed.begin() + packed_size);
        }
    }
    // Four zero bytes hold the place of the CRC, which covers everything behind it and can be
    // computed only when the rest is in place.
    std::vector<u8> blob(4, 0);
    put32(blob, static_cast<u32>(stream.size()));
    put32(blob, static_cast<u32>(payload.size()));
    blob.insert(blob.end(), stream.begin(), stream.end());
    const u32 crc = crc_of(blob.data() + 4, blob.size() - 4);
    std::memcpy(blob.data(), &crc, 4);
    return blob;
}

// The payload of a blob, unpacked with zlib alone; empty when it does not parse.
std::vector<u8> unpack_independently(const std::vector<u8>& blob) {
    const u32 n = get32(blob, 4);
    const u32 payload_size = get32(blob, 8);
    // The size is compared first, so the CRC never runs past the blob, and the sum is made in
    // size_t so that a large n does not wrap. The CRC covers n stream bytes plus the two header
    // words, hence n + 8.
    if (blob.size() != 12 + static_cast<size_t>(n) || crc_of(blob.data() + 4, n + 8) != get32(blob, 0))
        return {};
    u64 size;
    std::memcpy(&size, blob.data() + 12, 8);
    if (size != payload_size)
        return {};
    std::vector<u8> out;
    // The stream begins at 12 and its eight-byte size ends at 20, where the first segment's length
    // stands.
    size_t at = 20;
    while (out.size() < size) {
        const u32 length = get32(blob, at);
        at += 4;
        std::vector<u8> block(segment);
        if (length == segment) {
            std::memcpy(block.data(), blob.data() + at, segment);
        } else {
            uLongf block_size = segment;
            if (uncompress(block.data(), &block_size, blob.data() + at, length) != Z_OK || block_size != segment)
                return {};
        }
        at += length;
        // Drops the zero filling of the last segment: with 65537 bytes of payload, the second
        // segment adds a single byte.
        out.insert(out.end(), block.begin(), block.begin() + std::min<u64>(segment, size - out.size()));
    }
    return out;
}

// Every seventh byte comes from the high bits of a generator with a fixed seed, the others from
// the index. Equal sizes thus give equal bytes in every run, so a test can call this again instead
// of keeping the payload.
std::vector<u8> pattern(size_t n) {
    std::vector<u8> bytes(n);
    u32 state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<u8>(i % 7 == 0 ? state >> 24 : i);
    }
    return bytes;
}

class SaveBlobTest : public ::testing::Test {
protected:
    SharedBlob blob_of(const std::vector<u8>& bytes) {
        SharedBlob blob = SharedBlob::allocate(allocator, static_cast<u32>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(blob.data(), bytes.data(), bytes.size());
        return blob;
    }
    static std::vector<u8> bytes_of(const SharedBlob& blob, u32 size) {
        // An empty blob is answered without touching its data pointer.
        return size ? std::vector<u8>(blob.data(), blob.data() + size) : std::vector<u8>();
    }
    // decode_save_blob on a copy of bytes; the payload, or nothing when broken.
    bool decode(const std::vector<u8>& bytes, std::vector<u8>* payload = nullptr) {
        SharedBlob data = blob_of(bytes);
        u32 size = static_cast<u32>(bytes.size());
        const u8* before = data.data();
        if (!decode_save_blob(allocator, data, size)) {
            // A refused blob must stay with the caller: neither the block nor the size may have
            // been replaced.
            EXPECT_EQ(data.data(), before);
            EXPECT_EQ(size, bytes.size());
            return false;
        }
        if (payload)
            *payload = bytes_of(data, size);
        return true;
    }

    test::CountingAllocator allocator;
};

TEST_F(SaveBlobTest, EncodesWhatZlibAloneUnpacks) {
    // The sizes cover no segment at all, a small part of one, exactly one, one byte more, and five
    // with the last partly filled.
    for (size_t n : {size_t(0), size_t(1), size_t(16), size_t(65536), size_t(65537), size_t(300000)}) {
        const std::vector<u8> payload = pattern(n);
        SharedBlob data = blob_of(payload);
        u32 size = static_cast<u32>(n);
        ASSERT_TRUE(encode_save_blob(allocator, data, size));
        const std::vector<u8> blob = bytes_of(data, size);
        EXPECT_EQ(get32(blob, 8), n);
        EXPECT_EQ(unpack_independently(blob), payload) << n << " bytes";
    }
    // The blobs of the loop are gone by now, so a block still alive would be one that the encoder
    // left behind.
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(SaveBlobTest, DecodesBlobsMadeWithZlibAlone) {
    for (bool raw : {false, true}) {
        for (size_t n : {size_t(16), size_t(65536), size_t(200001)}) {
            const std::vector<u8> payload = pattern(n);
            std::vector<u8> decoded;
            ASSERT_TRUE(decode(fixture_blob(payload, raw), &decoded)) << n;
            EXPECT_EQ(decoded, payload) << n << (raw ? " raw" : " deflated");
        }
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(SaveBlobTest, EncodeThenDecodeGivesThePayloadAndFreesTheBlob) {
    const std::vector<u8> payload = pattern(70000);
    SharedBlob data = blob_of(payload);
    u32 size = static_cast<u32>(payload.size());
    ASSERT_TRUE(encode_save_blob(allocator, data, size));
    // With a single owner, the release further down is what frees the block, which makes the final
    // count of 0 meaningful.
    EXPECT_EQ(data.share_count(), 1);
    ASSERT_TRUE(decode_save_blob(allocator, data, size));
    EXPECT_EQ(bytes_of(data, size), payload);
    data.release();
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(SaveBlobTest, EveryFlippedByteIsBroken) {
    const std::vector<u8> blob = fixture_blob(pattern(100));
    for (size_t i = 0; i < blob.size(); ++i) {
        // Tries the lowest and the highest bit of each byte. A flip in the first four changes the
        // stored CRC; a later one changes the data it covers or the length that sets its range.
        for (u8 bit : {u8(0x01), u8(0x80)}) {
            std::vector<u8> damaged = blob;
            damaged[i] ^= bit;
            EXPECT_FALSE(decode(damaged)) << "byte " << i;
        }
    }
}

TEST_F(SaveBlobTest, ShortAndInconsistentBlobsAreBroken) {
    const std::vector<u8> good = fixture_blob(pattern(100));
    // Shows that the undamaged blob decodes, so that the refusals below come from the damage
    // alone.
    ASSERT_TRUE(decode(good));
    // Rewrites the CRC so that only the damage itself is under test.
    auto recrc = [](std::vector<u8> b) {
        // The range follows the blob's own length word, and min keeps it inside the vector. The
        // cases that damage that word are passed on without a new CRC.
        const u32 crc = crc_of(b.data() + 4, std::min<size_t>(b.size(), 12 + get32(b, 4)) - 4);
        std::memcpy(b.data(), &crc, 4);
        return b;
    };
    auto with_word = [&](size_t at, u32 value) {
        std::vector<u8> b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<u8> blob;
    };
    std::vector<u8> inflated_size_differs = good;
    // Byte 12 is the first of the stream's own size, so on a little-endian machine 100 becomes 101
    // while the header still says 100.
    inflated_size_differs[12] += 1;
    // Offsets 4 and 8 are the header's stream length and payload size, and 20 is the first
    // segment's length. Its data starts at 24 with the two-byte zlib header, so 26 hits the
    // deflate data itself.
    const Case cases[] = {
        {"empty", {}},
        {"11 bytes", std::vector<u8>(good.begin(), good.begin() + 11)},
        {"cut short", std::vector<u8>(good.begin(), good.end() - 1)},
        {"length that wraps past the header", with_word(4, 0xFFFFFFFFu)},
        {"length past the end", with_word(4, get32(good, 4) + 1)},
        {"payload size above the stream's", recrc(with_word(8, 101))},
        {"payload size below the stream's", recrc(with_word(8, 99))},
        {"huge payload size", recrc(with_word(8, 0xFFFFFFF0u))},
        {"stream size differs", recrc(inflated_size_differs)},
        {"segment length 0", recrc(with_word(20, 0))},
        {"segment length past 65536", recrc(with_word(20, 65537))},
        {"corrupt deflate data", recrc(with_word(26, 0xDEADBEEFu))},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decode(c.blob)) << c.what;
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(SaveBlobTest, TrailingBytesBehindTheStatedLengthAreIgnored) {
    std::vector<u8> blob = fixture_blob(pattern(40));
    // The extra byte lies behind the range that the length word states, so the CRC still matches
    // without being recomputed. unpack_independently is stricter and demands the exact size.
    blob.push_back(0xAB);
    std::vector<u8> payload;
    ASSERT_TRUE(decode(blob, &payload));
    EXPECT_EQ(payload, pattern(40));
}

}  // namespace
}  // namespace torven
