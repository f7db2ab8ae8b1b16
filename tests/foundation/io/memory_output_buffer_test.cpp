/*
 * Checks a growable in-memory output buffer driven through a StreamWriter: seeking back,
 * overwriting, running past the old end and large writes. Each test puts the buffer on the
 * fixture's counting allocator and gives the writer only a view, so the buffer has to outlive the
 * writer. Where bytes matter, the whole contents are compared, so damage outside the written range
 * shows too.
 */
#include "foundation/io/memory_output_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/io/stream_writer.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

class MemoryOutputBufferTest : public ::testing::Test {
protected:
    // Runs once the test body's buffers are destroyed, so a block still live here is a leak.
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    // Copies size() bytes, not position() bytes, so the tail behind an overwrite is included.
    static std::string contents(MemoryOutputBuffer& buffer) {
        std::string out(buffer.size(), '\0');
        buffer.copy_to(out.data());
        return out;
    }

    test::CountingAllocator heap;
};

TEST_F(MemoryOutputBufferTest, SeekAndOverwriteReplacesBytesInPlace) {
    MemoryOutputBuffer buffer(heap);
    StreamWriter writer(SharedBuffer::view(buffer));
    writer.write("0123456789", 10);
    buffer.seek(4);
    writer.write("ab", 2);
    EXPECT_EQ(contents(buffer), "0123ab6789");
}

TEST_F(MemoryOutputBufferTest, OverwriteAcrossChunksAndPastTheEnd) {
    struct Case {
        u64 seek;
        std::string written;
        std::string expected;
    };
    // Stream "abc" + "def" + "ghi" written as three chunks.
    const Case cases[] = {
        {0, "XY", "XYcdefghi"},
        {3, "XY", "abcXYfghi"},      // at a chunk boundary
        {2, "WXYZ", "abWXYZghi"},    // across a boundary
        {7, "WXYZ", "abcdefgWXYZ"},  // past the old end
        {9, "!", "abcdefghi!"},      // at the end
        {1, "", "abcdefghi"},
    };
    for (const Case& c : cases) {
        MemoryOutputBuffer buffer(heap);
        StreamWriter writer(SharedBuffer::view(buffer));
        for (const char* piece : {"abc", "def", "ghi"}) {
            writer.write(piece, 3);
            buffer.flush();
        }
        // The stream is 9 bytes long here. Seeking to 7 and writing four bytes replaces "hi" and
        // adds two, 11 in all.
        buffer.seek(c.seek);
        EXPECT_EQ(buffer.position(), c.seek);
        writer.write(c.written.data(), static_cast<u32>(c.written.size()));
        EXPECT_EQ(contents(buffer), c.expected) << "seek " << c.seek;
        EXPECT_FALSE(buffer.failed());
    }
}

TEST_F(MemoryOutputBufferTest, SeekBeyondTheEndFailsAtTheEnd) {
    MemoryOutputBuffer buffer(heap);
    StreamWriter writer(SharedBuffer::view(buffer));
    writer.write("abc", 3);
    // Only 3 bytes exist, so the seek must report failure and stop at 3.
    buffer.seek(10);
    EXPECT_TRUE(buffer.failed());
    EXPECT_EQ(buffer.position(), 3u);
}

TEST_F(MemoryOutputBufferTest, LargeWritesKeepEveryByte) {
    MemoryOutputBuffer buffer(heap);
    std::string expected;
    StreamWriter writer(SharedBuffer::view(buffer));
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 1 to 1000 (i = 27 gives 999 + 1) and the letter changes each time, so
        // lost or reordered pieces show up.
        std::string piece(i * 37 % 1000 + 1, static_cast<char>('a' + i % 26));
        writer.write(piece.data(), static_cast<u32>(piece.size()));
        expected += piece;
    }
    std::string big(100000, 'z');
    writer.write(big.data(), static_cast<u32>(big.size()));
    expected += big;
    EXPECT_EQ(contents(buffer), expected);
}

}  // namespace
}  // namespace torven
