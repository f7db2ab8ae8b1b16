#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "sound/vorbis_decoder.h"
#include "sound_fixture.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

u32 chunk_frames(void* chunk) {
    if (!chunk)
        return 0;
    u32 size;
    std::memcpy(&size, static_cast<u8*>(chunk) + 4, 4);
    return size / 4;  // stereo 16-bit
}

TEST(VorbisDecoder, LoopingQuarterSecondGivesTenthSecondChunks) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    ASSERT_GT(ogg.size(), 1000u);
    VorbisPingPongDecoder d(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, true, default_allocator());
    ASSERT_TRUE(d.valid()) << d.decoder().error();
    EXPECT_EQ(d.decoder().format().channels, 2);
    EXPECT_EQ(d.decoder().frames_per_chunk(), 4410u);
    EXPECT_EQ(d.decoder().chunk_bytes(), 17640u + 64u);
    void* first = d.next_buffer();
    EXPECT_EQ(chunk_frames(first), 4410u);
    void* second = d.next_buffer();
    EXPECT_NE(first, second);
    EXPECT_EQ(chunk_frames(second), 4410u);
    EXPECT_EQ(chunk_frames(d.next_buffer()), 2205u);
    EXPECT_EQ(chunk_frames(d.next_buffer()), 4410u);
}

TEST(VorbisDecoder, EndsForGoodWithoutLooping) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    VorbisPingPongDecoder d(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, false, default_allocator());
    ASSERT_TRUE(d.valid());
    u32 total = 0;
    for (int i = 0; i < 3; ++i)
        total += chunk_frames(d.next_buffer());
    EXPECT_EQ(total, 11025u);
    EXPECT_EQ(d.next_buffer(), nullptr);
    EXPECT_EQ(d.next_buffer(), nullptr);
}

TEST(VorbisDecoder, RefusesDamagedStreams) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    struct Case {
        u32 at;
        u8 value;
    };
    // Capture pattern, version, checksum, channel count (with its page's
    // checksum left as is), a body byte late in the stream.
    const Case cases[] = {{0, 'X'}, {4, 1}, {22, 0xFF}, {39, 6}, {static_cast<u32>(ogg.size() - 10), 0x5A}};
    for (const Case& c : cases) {
        std::vector<u8> bad = ogg;
        bad[c.at] ^= c.value;
        VorbisDecoder d(bad.data(), static_cast<u32>(bad.size()), 0.1f, false);
        EXPECT_FALSE(d.valid()) << c.at;
        EXPECT_NE(d.error(), nullptr);
    }
    std::vector<u8> cut(ogg.begin(), ogg.begin() + ogg.size() / 2);
    EXPECT_FALSE(VorbisDecoder(cut.data(), static_cast<u32>(cut.size()), 0.1f, false).valid());
    EXPECT_FALSE(VorbisDecoder(ogg.data(), 0, 0.1f, false).valid());
}

// The comment header's counts reach the decoder's allocations: a count or a
// length that the packet cannot hold is refused even with valid checksums.
TEST(VorbisDecoder, RefusesCommentHeadersThatOverrunTheirPacket) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    const u32 second_page = 27 + ogg[26] + ogg[27];  // one segment on the first page
    const u32 second_length = [&] {
        u32 body = 0;
        for (u32 i = 0; i < ogg[second_page + 26]; ++i)
            body += ogg[second_page + 27 + i];
        return 27u + ogg[second_page + 26] + body;
    }();
    const u32 packet = second_page + 27 + ogg[second_page + 26];
    u32 vendor;
    std::memcpy(&vendor, ogg.data() + packet + 7, 4);
    const u32 count_at = packet + 11 + vendor;
    for (u32 value : {0x40000000u, 0xFFFFFFFFu}) {
        for (u32 at : {packet + 7, count_at}) {
            std::vector<u8> bad = ogg;
            std::memcpy(bad.data() + at, &value, 4);
            const u32 crc = ogg_page_crc(bad.data() + second_page, second_length);
            std::memcpy(bad.data() + second_page + 22, &crc, 4);
            VorbisDecoder d(bad.data(), static_cast<u32>(bad.size()), 0.1f, false);
            EXPECT_FALSE(d.valid()) << at << " " << value;
        }
    }
}

TEST(VorbisDecoder, RefusesCodebooksWithoutDimensions) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    // The second page holds the comment and setup packets: find where the
    // setup packet starts from the page's lacing values.
    const u32 page = 27 + ogg[26] + ogg[27];
    const u32 segments = ogg[page + 26];
    u32 body = 0, setup = 0;
    bool comment_done = false;
    for (u32 i = 0; i < segments; ++i) {
        body += ogg[page + 27 + i];
        if (!comment_done && ogg[page + 27 + i] < 255) {
            comment_done = true;
            setup = body;
        }
    }
    const u32 at = page + 27 + segments + setup;
    ASSERT_EQ(ogg[at], 5);
    ASSERT_EQ(ogg[at + 8], 0x42);  // the first codebook's sync pattern
    ogg[at + 11] = 0;               // its dimensions
    ogg[at + 12] = 0;
    const u32 crc = ogg_page_crc(ogg.data() + page, 27 + segments + body);
    std::memcpy(ogg.data() + page + 22, &crc, 4);
    VorbisDecoder d(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, false);
    EXPECT_FALSE(d.valid());
    EXPECT_STREQ(d.error(), "malformed Vorbis codebooks");
}

// Streams mutated by the fuzzer, with their page checksums mended: they pass
// every check and reach the decoding library, which must neither run out of
// memory in a packet (a residue that interleaves the channels takes twice
// the memory the library reserves for it; the first packet is decoded while
// the stream opens) nor overflow converting samples far outside -1..1 (they
// come out clamped to the 16-bit range). Each decodes fewer frames than its
// last page gives: a damaged packet ends the library's decoding early.
struct MutatedSeed {
    const char* seed;
    bool clamps;
};
const MutatedSeed mutated_seeds[] = {
    {"huge_samples_mended", true},
    {"residue_memory_mended", false},
    {"residue_first_packet_mended", false},
};

TEST(VorbisDecoder, MutatedStreamsWithMendedChecksumsDecodeSafely) {
    for (const MutatedSeed& c : mutated_seeds) {
        const std::vector<u8> stream = test::read_vorbis_seed(c.seed);
        ASSERT_GT(stream.size(), 1000u) << c.seed;
        VorbisPingPongDecoder d(stream.data(), static_cast<u32>(stream.size()), 0.1f, false, default_allocator());
        ASSERT_TRUE(d.valid()) << c.seed << ": " << d.decoder().error();
        u32 frames = 0, clamped = 0;
        while (void* chunk = d.next_buffer()) {
            const u32 count = chunk_frames(chunk);
            for (u32 i = 0; i < count * 2; ++i) {
                i16 sample;
                std::memcpy(&sample, static_cast<u8*>(chunk) + 64 + 2 * i, 2);
                clamped += sample == 32767 || sample == -32768;
            }
            frames += count;
        }
        EXPECT_GT(frames, 0u) << c.seed;
        if (c.clamps) {
            EXPECT_GT(clamped, 0u) << c.seed;
        }
    }
}

// What the content tool checks: the fixture decodes to the length its last
// page gives, from its start even after chunks were taken; each mutated
// stream falls short of it.
TEST(VorbisDecoder, DecodesWholeOnlyWhenItGivesItsWholeLength) {
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    VorbisDecoder fixture(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, true);
    std::vector<u8> chunk(fixture.chunk_bytes());
    ASSERT_TRUE(fixture.decode_chunk(chunk.data()));
    u32 frames = 0, length = 0;
    EXPECT_TRUE(fixture.decodes_whole(frames, length));
    EXPECT_EQ(frames, 11025u);
    EXPECT_EQ(length, 11025u);
    for (const MutatedSeed& c : mutated_seeds) {
        const std::vector<u8> stream = test::read_vorbis_seed(c.seed);
        VorbisDecoder d(stream.data(), static_cast<u32>(stream.size()), 0.1f, false);
        EXPECT_FALSE(d.decodes_whole(frames, length)) << c.seed;
        EXPECT_EQ(length, 11025u) << c.seed;
        EXPECT_LT(frames, length) << c.seed;
    }
    ogg[5] = 0;  // the first page's flags, against its checksum: the stream does not open
    VorbisDecoder refused(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, false);
    EXPECT_FALSE(refused.decodes_whole(frames, length));
    EXPECT_EQ(frames, 0u);
}

}  // namespace
}  // namespace torven
