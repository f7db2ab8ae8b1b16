/*
 * Checks a compressed stream format in both directions: an 8-byte total size, then segments of
 * 65536 bytes, each behind a 4-byte length and stored deflated, or raw when that length is exactly
 * 65536. compress() and decompress() run the project's buffers through StreamWriter and
 * StreamReader, while zlib_compress() and zlib_decompress() handle the same layout with zlib
 * alone, so a format mistake shared by both project buffers would still show. Other tests damage
 * good streams, mix read sizes and seek, then check which bytes are served, where the position
 * stops and whether failure is reported.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/io/disk_file_system.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/segment_compressed_output_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"
#include "support/counting_allocator.h"
#include "temp_file_system.h"

namespace torven {
namespace {

constexpr size_t segment = 65536;

std::string text_like(size_t size) {
    static const char* words[] = {"unit ", "level ", "material ", "= ", "{\n", "}\n", "0.5 ", "true "};
    std::string out;
    // A fixed seed repeats the same sequence, so a shorter text is a prefix of a longer one.
    std::mt19937 random(7);
    while (out.size() < size)
        out += words[random() % 8];
    out.resize(size);
    return out;
}

std::string random_bytes(size_t size) {
    std::string out(size, '\0');
    // Bytes without a pattern do not shrink under deflate, so full segments made from them end up
    // stored raw.
    std::mt19937 random(11);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

u32 word_at(const std::string& bytes, size_t at) {
    u32 w;
    // Copied with memcpy because length words follow segments of varying size and need not be
    // aligned. The caller must make sure four bytes exist at this offset.
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

class SegmentCompressedTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    // The stream our output buffer writes for data.
    std::string compress(const std::string& data) {
        // Declared outside the inner scope so it outlives the writers. Nothing calls flush or
        // close: the stream counts as complete only once the output buffer has been destroyed at
        // the end of that scope.
        MemoryOutputBuffer memory(heap);
        {
            StreamWriter under(SharedBuffer::view(memory));
            StreamWriter writer(SharedBuffer(heap.make_new<SegmentCompressedFileOutputBuffer>(under, heap), heap));
            // Uneven pieces, so staging and segment boundaries fall anywhere.
            size_t at = 0;
            // Steps run 1, 8, 57, 400, 2801, 19608, 17230 and so on. The + 1 keeps a step from
            // being zero, which would never end the loop.
            for (size_t step = 1; at < data.size(); step = step * 7 % 40009 + 1) {
                size_t n = std::min(step, data.size() - at);
                writer.write(data.data() + at, static_cast<u32>(n));
                at += n;
            }
        }
        std::string out(memory.size(), '\0');
        memory.copy_to(out.data());
        return out;
    }

    // Reads a stream with our input buffer in pieces; returns what was served
    // before the end or the first failure, and whether it ended cleanly.
    // With zeroed_piece, a failed read's whole piece must read as zeros.
    std::string decompress(const std::string& stream, bool& ok, size_t piece_size = 3001,
                           bool zeroed_piece = false) {
        MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
        StreamReader under(SharedBuffer::view(memory));
        StreamReader reader(SharedBuffer(heap.make_new<SegmentCompressedFileInputBuffer>(under, heap), heap));
        std::string out;
        std::vector<char> piece(piece_size);
        ok = true;
        while (reader.remaining() > 0) {
            u32 n = static_cast<u32>(std::min<u64>(piece.size(), reader.remaining()));
            // A failed piece is dropped whole. With pieces of 3001 and a bad second segment, 21
            // pieces or 63021 bytes are returned, not the full 65536.
            if (!reader.read(piece.data(), n)) {
                ok = false;
                if (zeroed_piece) {
                    EXPECT_TRUE(std::string(piece.data(), n) == std::string(n, '\0'));
                }
                break;
            }
            out.append(piece.data(), n);
        }
        // A refused header can leave nothing to read, so the loop alone would miss it and the
        // buffer is asked as well.
        ok = ok && !reader.buffer().input()->failed();
        return out;
    }

    // Inflates a stream segment by segment with zlib alone.
    static std::string zlib_decompress(const std::string& stream) {
        // The size is the real data length, without the padding in the last segment; the final
        // substr uses it to cut that padding off.
        u64 size;
        std::memcpy(&size, stream.data(), 8);
        std::string out;
        size_t at = 8;
        while (at < stream.size()) {
            u32 length = word_at(stream, at);
            at += 4;
            std::string raw(segment, '\0');
            if (length == segment) {
                raw = stream.substr(at, segment);
            } else {
                uLongf raw_length = segment;
                EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_length,
                                     reinterpret_cast<const Bytef*>(stream.data() + at), length),
                          Z_OK);
                EXPECT_EQ(raw_length, segment);
            }
            out += raw;
            at += length;
        }
        EXPECT_EQ(out.size() % segment, 0u);
        return out.substr(0, size);
    }

    // A stream made with zlib alone, the way the format describes it.
    static std::string zlib_compress(const std::string& data) {
        std::string out(8, '\0');
        u64 size = data.size();
        std::memcpy(out.data(), &size, 8);
        for (size_t at = 0; at < data.size(); at += segment) {
            std::string raw = data.substr(at, segment);
            // Only the last segment can be short; it is filled with zeros before compression.
            raw.resize(segment, '\0');
            std::string packed(compressBound(segment), '\0');
            uLongf packed_length = packed.size();
            compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_length,
                      reinterpret_cast<const Bytef*>(raw.data()), segment, 9);
            // A deflated form of 65536 bytes or more gains nothing, and one of exactly 65536 would
            // be taken for raw, so the plain bytes are stored.
            if (packed_length >= segment) {
                packed = raw;
                packed_length = segment;
            }
            u32 length = static_cast<u32>(packed_length);
            out.append(reinterpret_cast<const char*>(&length), 4);
            out.append(packed.data(), packed_length);
        }
        return out;
    }

    test::CountingAllocator heap;
};

TEST_F(SegmentCompressedTest, SizesRoundTripThroughOurReaderAndThroughZlib) {
    struct Case {
        size_t size;
        size_t segments;
    };
    // Sizes sit on both sides of a segment boundary. 65537 needs a second segment for one byte,
    // and 100000 splits into 65536 and 34464.
    const Case cases[] = {{0, 0}, {1, 1}, {segment - 1, 1}, {segment, 1}, {segment + 1, 2}, {100000, 2},
                          {3 * segment, 3}};
    for (const Case& c : cases) {
        const std::string data = text_like(c.size);
        const std::string stream = compress(data);
        u64 size;
        std::memcpy(&size, stream.data(), 8);
        EXPECT_EQ(size, c.size);
        size_t segments = 0;
        for (size_t at = 8; at < stream.size(); at += 4 + word_at(stream, at))
            ++segments;
        EXPECT_EQ(segments, c.segments) << c.size;
        EXPECT_EQ(zlib_decompress(stream), data) << c.size;
        bool ok;
        EXPECT_EQ(decompress(stream, ok), data) << c.size;
        EXPECT_TRUE(ok);
    }
}

TEST_F(SegmentCompressedTest, AnEmptyStreamIsTheBareHeader) {
    EXPECT_EQ(compress(""), std::string(8, '\0'));
}

TEST_F(SegmentCompressedTest, TheLastSegmentIsPaddedWithZeros) {
    const std::string data = text_like(segment + 1);
    const std::string stream = compress(data);
    size_t second = 8 + 4 + word_at(stream, 8);
    // Filled with x so that any byte uncompress leaves unwritten would not pass for padding.
    std::string raw(segment, 'x');
    uLongf raw_length = segment;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_length,
                         reinterpret_cast<const Bytef*>(stream.data() + second + 4), word_at(stream, second)),
              Z_OK);
    EXPECT_EQ(raw[0], data[segment]);
    EXPECT_EQ(raw.find_first_not_of('\0', 1), std::string::npos);
}

TEST_F(SegmentCompressedTest, IncompressibleDataIsStoredRaw) {
    const std::string data = random_bytes(2 * segment);
    const std::string stream = compress(data);
    // Each raw segment costs its 4-byte length on top: 8 + 2 * 65540 = 131088 bytes.
    ASSERT_EQ(stream.size(), 8 + 2 * (4 + segment));
    EXPECT_EQ(word_at(stream, 8), segment);
    EXPECT_EQ(stream.substr(12, segment), data.substr(0, segment));
    bool ok;
    EXPECT_EQ(decompress(stream, ok), data);
    EXPECT_TRUE(ok);
}

TEST_F(SegmentCompressedTest, StreamsMadeWithZlibAloneReadBack) {
    for (size_t size : {size_t(0), size_t(5), segment, 2 * segment + 77}) {
        std::string data = text_like(size);
        // Only 2 * segment + 77 is large enough. Its middle segment becomes raw between two
        // deflated ones.
        if (size > segment)
            data.replace(segment, segment, random_bytes(segment));  // one raw segment
        bool ok;
        EXPECT_EQ(decompress(zlib_compress(data), ok), data) << size;
        EXPECT_TRUE(ok);
    }
}

TEST_F(SegmentCompressedTest, MalformedStreamsFailAndNeverServeBadBytes) {
    const std::string data = text_like(3 * segment);
    const std::string good = compress(data);
    const size_t first_length = word_at(good, 8);
    const size_t second_at = 8 + 4 + first_length;
    auto with_word = [&](size_t at, u32 value) {
        std::string s = good;
        std::memcpy(s.data() + at, &value, 4);
        return s;
    };
    auto with_size = [&](u64 size) {
        std::string s = good;
        std::memcpy(s.data(), &size, 8);
        return s;
    };
    std::string corrupt = good;
    // The + 4 skips the length word, so this changes a byte inside the second segment's deflate
    // data and leaves its length valid.
    corrupt[second_at + 4 + 20] ^= 0x55;
    std::string bad_checksum = good;
    // The last payload byte belongs to zlib's Adler-32 checksum. The data inflates completely and
    // only the final check fails, so a reader must not hand out bytes before that check.
    bad_checksum[second_at + 4 + word_at(good, second_at) - 1] ^= 1;
    std::string short_segment(8, '\0');
    {
        u64 size = 100;
        std::memcpy(short_segment.data(), &size, 8);
        // Though the header promises only 100 bytes, each segment must inflate to the full 65536,
        // so this one is refused.
        std::string raw(1000, 'a');  // inflates to 1000 bytes, not 65536
        std::string packed(compressBound(raw.size()), '\0');
        uLongf n = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                  raw.size(), 6);
        u32 length = static_cast<u32>(n);
        short_segment.append(reinterpret_cast<const char*>(&length), 4);
        short_segment.append(packed.data(), n);
    }
    struct Case {
        const char* name;
        std::string stream;
        size_t good_prefix;  // bytes that may be served before the failure
    };
    // A declared size of five segments still lets the three real ones be served, while a size of
    // 2^40 must serve nothing at all.
    const Case cases[] = {
        {"length above 65536", with_word(8, segment + 1), 0},
        {"length 0", with_word(8, 0), 0},
        {"second length huge", with_word(second_at, 0xFFFFFFFFu), segment},
        {"truncated", good.substr(0, good.size() - 10), 2 * segment},
        {"truncated header", good.substr(0, 5), 0},
        {"size beyond the data", with_size(5 * segment), 3 * segment},
        {"size beyond any source", with_size(u64(1) << 40), 0},
        {"corrupt deflate data", corrupt, segment},
        {"bad checksum", bad_checksum, segment},
        {"segment too short", short_segment, 0},
    };
    for (const Case& c : cases) {
        bool ok;
        std::string served = decompress(c.stream, ok);
        EXPECT_FALSE(ok) << c.name;
        // An upper limit, not an exact count, because decompress() drops the piece in which the
        // failure falls.
        EXPECT_LE(served.size(), c.good_prefix) << c.name;
        EXPECT_EQ(served, data.substr(0, served.size())) << c.name;
    }
}

// Readers that take whole segments at a time get them placed straight into
// their destination, from the first segment on; every piece size reads back
// the same bytes, raw or inflated, up to a partial last segment.
TEST_F(SegmentCompressedTest, PiecesOfAnySizeReadBackRawAndCompressedSegments) {
    // Both inputs take six segments, the last holding 123 real bytes. The full ones are raw for
    // the random input and deflated for the text.
    for (const std::string& data : {random_bytes(5 * segment + 123), text_like(5 * segment + 123)}) {
        const std::string stream = compress(data);
        for (size_t piece : {size_t{1000}, segment - 1, segment, segment + 1, 2 * segment, 3 * segment + 5,
                             data.size()}) {
            bool ok;
            EXPECT_EQ(decompress(stream, ok, piece), data) << piece;
            EXPECT_TRUE(ok) << piece;
        }
    }
}

// One reader that alternates small pieces (served through a slot) with whole
// segments (placed straight out), starting either way, over raw, compressed
// and mixed segments.
TEST_F(SegmentCompressedTest, SlotAndStraightReadsInterleave) {
    std::string mixed = text_like(6 * segment + 999);
    // Puts a raw third segment among deflated ones.
    mixed.replace(2 * segment, segment, random_bytes(segment));
    // In the first order, 10 and segment - 10 together return to a boundary before 2 * segment is
    // read, while 5000 and segment + 7 leave the next read off one. The list repeats until the
    // data ends.
    const std::vector<size_t> orders[] = {
        {segment, 10, segment - 10, 2 * segment, 5000, segment + 7, segment},
        {10, segment - 10, segment, 1, 3 * segment, segment - 1, 2 * segment},
        {segment + 1, segment - 1, segment, segment, segment, 64},
    };
    for (const std::string& data : {random_bytes(6 * segment + 999), text_like(6 * segment + 999), mixed}) {
        const std::string stream = compress(data);
        for (const std::vector<size_t>& order : orders) {
            MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
            StreamReader under(SharedBuffer::view(memory));
            SegmentCompressedFileInputBuffer input(under, heap);
            StreamReader reader(SharedBuffer::view(input));
            std::string out;
            for (size_t i = 0; reader.remaining() > 0; ++i) {
                std::string piece(std::min<u64>(order[i % order.size()], reader.remaining()), '\0');
                ASSERT_TRUE(reader.read(piece.data(), static_cast<u32>(piece.size())));
                out += piece;
            }
            EXPECT_EQ(out, data);
            EXPECT_FALSE(input.failed());
        }
    }
}

// A damaged segment reached by a whole-segment read, the first ones included,
// fails the read, zeroes its destination and serves nothing after it.
TEST_F(SegmentCompressedTest, ACorruptSegmentReadStraightIntoTheReaderFails) {
    for (const std::string& data : {random_bytes(5 * segment), text_like(5 * segment)}) {
        const std::string stream = compress(data);
        for (size_t damaged : {0, 1, 3}) {
            // Walks to the length word of the damaged segment; indexes 0, 1 and 3 cover the start
            // and the middle of a five-segment stream.
            size_t at = 8;
            for (size_t i = 0; i < damaged; ++i)
                at += 4 + word_at(stream, at);
            // A length beyond the format, then bad data.
            for (bool bad_length : {true, false}) {
                std::string broken = stream;
                if (bad_length) {
                    u32 huge = 0x7FFFFFFF;
                    std::memcpy(broken.data() + at, &huge, 4);
                } else if (word_at(stream, at) == segment) {
                    // A raw segment has no checksum, so a changed byte in it could not be noticed.
                    // Cutting the stream short is damage that can be.
                    broken = broken.substr(0, at + 4 + 100);  // a raw segment cut short
                } else {
                    broken[at + 4 + 30] ^= 0x55;
                }
                bool ok;
                // One piece per segment, so a failed read drops exactly the damaged segment and
                // the comparison below can be exact.
                std::string served = decompress(broken, ok, segment, true);
                EXPECT_FALSE(ok) << damaged;
                EXPECT_EQ(served, data.substr(0, damaged * segment)) << damaged;
            }
        }
    }
}

// Seeking cannot pass a damaged segment or the end of the stream: the
// position stops short, and a reader placed beyond it is served nothing.
TEST_F(SegmentCompressedTest, SeekingStopsAtADamagedSegmentOrTheEnd) {
    const std::string data = text_like(3 * segment);
    const std::string good = compress(data);
    std::string damaged = good;
    damaged[8 + 4 + word_at(good, 8) + 4 + 20] ^= 0x55;  // inside the second segment
    struct Case {
        const char* name;
        const std::string& stream;
        u64 target;
        u64 stops_at;
    };
    const Case cases[] = {
        {"into a damaged segment", damaged, segment + 100, segment},
        {"beyond a damaged segment", damaged, 2 * segment + 100, segment},
        {"beyond the end", good, 3 * segment + 5000, 3 * segment},
    };
    for (const Case& c : cases) {
        MemoryInputBuffer memory(c.stream.data(), static_cast<u32>(c.stream.size()));
        StreamReader under(SharedBuffer::view(memory));
        SegmentCompressedFileInputBuffer input(under, heap);
        // In the first case, target 65636 lies in the damaged second segment, so the position
        // stops at 65536, the end of the last good one.
        input.seek(c.target);
        EXPECT_EQ(input.position(), c.stops_at) << c.name;
        EXPECT_EQ(input.room(), 0u) << c.name;
        // Its place was never reached, so its read must fail and clear the destination, replacing
        // every x.
        StreamReader beyond(SharedBuffer::view(input), c.target, 1000);
        std::string out(1000, 'x');
        EXPECT_FALSE(beyond.read(out.data(), 1000)) << c.name;
        EXPECT_EQ(out, std::string(1000, '\0')) << c.name;
    }
}

TEST_F(SegmentCompressedTest, ReadsExactlyTheSizeThenReportsTheEnd) {
    const std::string data = text_like(100000);
    // The declared size ends the data, so bytes behind the last segment must not be parsed as
    // another length.
    const std::string stream = compress(data) + "trailing bytes are not a segment";
    MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
    StreamReader under(SharedBuffer::view(memory));
    SegmentCompressedFileInputBuffer input(under, heap);
    StreamReader reader(SharedBuffer::view(input));
    EXPECT_EQ(input.total_size, 100000u);
    std::string out(100000, '\0');
    ASSERT_TRUE(reader.read(out.data(), 100000));
    EXPECT_EQ(out, data);
    char c;
    // The second segment still holds 31072 padding bytes, which must not be served. Reaching the
    // end is not damage, so failed() stays false.
    EXPECT_FALSE(reader.read(&c, 1));
    EXPECT_FALSE(input.failed());
}

TEST_F(SegmentCompressedTest, SeekMovesForwardOnly) {
    const std::string data = text_like(200000);
    const std::string stream = compress(data);
    MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
    StreamReader under(SharedBuffer::view(memory));
    SegmentCompressedFileInputBuffer input(under, heap);
    input.seek(150000);
    EXPECT_EQ(input.position(), 150000u);
    // Going back is ignored: the position stays and nothing before it can be read again.
    input.seek(10);
    EXPECT_EQ(input.position(), 150000u);
    // A reader whose place lies behind the buffer cannot be served.
    StreamReader behind(SharedBuffer::view(input), 0, 100);
    char c;
    EXPECT_FALSE(behind.read(&c, 1));
    // The failed reader left the buffer usable. This one moves it from 150000 to 180000 and
    // crosses the boundary at 196608 into the fourth segment.
    StreamReader ahead(SharedBuffer::view(input), 180000, 20000);
    std::string out(20000, '\0');
    ASSERT_TRUE(ahead.read(out.data(), 20000));
    EXPECT_EQ(out, data.substr(180000));
}

TEST_F(SegmentCompressedTest, AStreamBehindALeadingWordInAFileReadsBack) {
    test::TempDirectory dir;
    DiskFileSystem fs(dir.path().c_str(), heap);
    const std::string data = text_like(300000);
    {
        // Closing this scope releases writer, under and file in that order, so the stream is
        // finished before the file is opened for reading.
        SharedBuffer file = fs.open_write("bundle", heap, false);
        StreamWriter under(file);
        u32 version = 7;
        under.write(&version, 4);
        // The compressed stream starts at byte 4 of the file, so its header must be written and
        // found there, not at byte 0.
        StreamWriter writer(SharedBuffer(heap.make_new<SegmentCompressedFileOutputBuffer>(under, heap), heap));
        writer.write(data.data(), static_cast<u32>(data.size()));
    }
    StreamReader file(fs.open_read("bundle", heap, true));
    u32 version = 0;
    file.read(&version, 4);
    EXPECT_EQ(version, 7u);
    StreamReader reader(SharedBuffer(heap.make_new<SegmentCompressedFileInputBuffer>(file, heap), heap));
    String text(heap);
    ASSERT_TRUE(reader.read_all(text));
    // Comparing through c_str() works because text_like() produces no zero bytes.
    EXPECT_EQ(std::string(text.c_str()), data);
}

}  // namespace
}  // namespace torven
