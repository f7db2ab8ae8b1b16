// File input and output buffers, reached the way the engine reaches them:
// through a disk file system rooted at a temporary directory.

#include <gtest/gtest.h>

#include <string>

#include "foundation/io/disk_file_system.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"
#include "temp_file_system.h"

namespace torven {
namespace {

// The i / 251 term keeps the bytes from repeating every 256 positions, so data from the wrong
// offset is noticed. Byte 0 is 0, byte 256 is 1 and byte 0x8000 is 130, where i * 131 alone would
// give 0 for all three.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// The parameter becomes the last argument of open_read, so each TEST_P runs with it both off and
// on.
class FileBufferTest : public ::testing::TestWithParam<bool>, protected test::TempFileSystem {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }
};

TEST_P(FileBufferTest, ManySmallWritesReadBackByteForByte) {
    const std::string bytes = pattern(200000);
    {
        // The writer holds the only share of the buffer, so leaving the scope gets the staged
        // bytes into the file before its size is checked.
        StreamWriter writer(fs.open_write("data.bin", heap, false));
        size_t at = 0;
        // The step cycles through 1 to 97, so pieces meet the edge of the staging area at many
        // different offsets.
        for (size_t step = 1; at < bytes.size(); step = step % 97 + 1) {
            size_t n = std::min(step, bytes.size() - at);
            ASSERT_TRUE(writer.write(bytes.data() + at, static_cast<u32>(n)));
            at += n;
        }
    }
    EXPECT_EQ(fs.file_size("data.bin"), bytes.size());
    StreamReader reader(fs.open_read("data.bin", heap, GetParam()));
    ASSERT_EQ(reader.size(), bytes.size());
    std::string back;
    // The read steps follow another cycle, 1 to 4099, so they do not line up with the sizes
    // written.
    for (size_t step = 1; back.size() < bytes.size(); step = step % 4099 + 1) {
        size_t n = std::min(step, bytes.size() - back.size());
        std::string piece(n, '\0');
        ASSERT_TRUE(reader.read(piece.data(), static_cast<u32>(n)));
        back += piece;
    }
    EXPECT_EQ(back, bytes);
    char past;
    // All bytes have been consumed, so even a single one more must be refused.
    EXPECT_FALSE(reader.read(&past, 1));
}

TEST_P(FileBufferTest, TwoReadersSharingOneFileBufferReadAlternately) {
    const std::string bytes = pattern(3 * 0x8000 + 17);
    dir.write_file("shared.bin", bytes);
    SharedBuffer shared = fs.open_read("shared.bin", heap, GetParam());
    // The file has 98321 bytes, so the ranges are 49160 and 49161 bytes long.
    u64 half = bytes.size() / 2;
    StreamReader first(shared, 0, half);
    StreamReader second(shared, half, bytes.size() - half);
    std::string a, b;
    char piece[1000];
    // Turn by turn, each reader must continue at its own place, although the other has just moved
    // the buffer they share.
    while (first.remaining() > 0 || second.remaining() > 0) {
        u32 n = static_cast<u32>(std::min<u64>(sizeof piece, first.remaining()));
        ASSERT_TRUE(first.read(piece, n));
        a.append(piece, n);
        n = static_cast<u32>(std::min<u64>(sizeof piece, second.remaining()));
        ASSERT_TRUE(second.read(piece, n));
        b.append(piece, n);
    }
    EXPECT_EQ(a + b, bytes);
}

// Pieces of a window or more are read from the file straight into the
// reader's destination; small and large pieces, from two readers sharing the
// buffer, read back every byte in place.
TEST_P(FileBufferTest, LargePiecesAndSmallOnesFromTwoReadersReadBackInPlace) {
    const std::string bytes = pattern(9 * 0x8000 + 123);
    dir.write_file("large.bin", bytes);
    SharedBuffer shared = fs.open_read("large.bin", heap, GetParam());
    // Seven bytes past a multiple of 0x8000, so the second range does not start on a window
    // boundary.
    u64 half = 4 * 0x8000 + 7;
    StreamReader first(shared, 0, half);
    StreamReader second(shared, half, bytes.size() - half);
    // Sizes of exactly one window, one byte less, one byte more, far less and over two windows, to
    // take both the buffered and the direct route.
    const size_t pieces[] = {0x8000, 100, 2 * 0x8000 + 3, 0x7FFF, 0x8001};
    std::string a, b;
    for (size_t i = 0; first.remaining() > 0 || second.remaining() > 0; ++i) {
        for (StreamReader* r : {&first, &second}) {
            std::string& out = r == &first ? a : b;
            // The first range runs out after four rounds while the second needs six, so the first
            // reader is then asked for zero bytes, which must succeed.
            u32 n = static_cast<u32>(std::min<u64>(pieces[i % 5], r->remaining()));
            std::string piece(n, '\0');
            ASSERT_TRUE(r->read(piece.data(), n));
            out += piece;
        }
    }
    EXPECT_EQ(a + b, bytes);
    char past;
    EXPECT_FALSE(first.read(&past, 1));
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, FileBufferTest, ::testing::Bool());

class FileOutputTest : public ::testing::Test, protected test::TempFileSystem {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }
};

TEST_F(FileOutputTest, OneWriteOfMoreThanTheStagingAreaLosesNothing) {
    // 163843 bytes in one call, so the write has to pass through several full stages and a rest of
    // three bytes.
    const std::string bytes = pattern(5 * 0x8000 + 3);
    {
        StreamWriter writer(fs.open_write("big.bin", heap, false));
        ASSERT_TRUE(writer.write(bytes.data(), static_cast<u32>(bytes.size())));
    }
    EXPECT_EQ(dir.read_file("big.bin"), bytes);
}

TEST_F(FileOutputTest, ReleasingTheLastShareWritesStagedBytes) {
    // This second share keeps the file open after the writer is gone. The five bytes therefore
    // stay staged, the file still reads as empty, and only release() writes them out.
    SharedBuffer file = fs.open_write("small.bin", heap, false);
    {
        StreamWriter writer(file);
        writer.write("hello", 5);
    }
    EXPECT_EQ(dir.read_file("small.bin"), "");
    file.release();
    EXPECT_EQ(dir.read_file("small.bin"), "hello");
}

TEST_F(FileOutputTest, AppendWritesBehindTheOldContentAndTruncateReplacesIt) {
    // The last argument of open_write chooses between appending and replacing. Each writer is a
    // temporary that gives up its share at the end of its statement, so the bytes are in the file
    // when it is read.
    dir.write_file("log.txt", "one ");
    { StreamWriter(fs.open_write("log.txt", heap, true)).write("two", 3); }
    EXPECT_EQ(dir.read_file("log.txt"), "one two");
    { StreamWriter(fs.open_write("log.txt", heap, false)).write("new", 3); }
    EXPECT_EQ(dir.read_file("log.txt"), "new");
}

TEST_F(FileOutputTest, SeekThenWritePatchesTheFile) {
    {
        SharedBuffer file = fs.open_write("patch.bin", heap, false);
        StreamWriter writer(file);
        writer.write("0123456789", 10);
        // The ten bytes written before must keep their place when the position moves. The next two
        // then overwrite offsets 2 and 3, and nothing is inserted.
        file.output()->seek(2);
        writer.write("ab", 2);
    }
    EXPECT_EQ(dir.read_file("patch.bin"), "01ab456789");
}

TEST_F(FileOutputTest, AFailedWriteIsReportedToTheCaller) {
    // On Linux /dev/full opens normally and fails every write for lack of space, so the error
    // arises in writing and not in opening.
    DiskFileSystem devices("/dev", heap);
    ASSERT_TRUE(devices.exists("full")) << "the test needs /dev/full";
    SharedBuffer file = devices.open_write("full", heap, false);
    ASSERT_FALSE(file.empty());
    StreamWriter writer(file);
    // One byte more than 0x8000, so the call has to reach the device. A short write would only be
    // staged and would succeed.
    const std::string bytes = pattern(0x8000 + 1);
    EXPECT_FALSE(writer.write(bytes.data(), static_cast<u32>(bytes.size())));
    EXPECT_TRUE(writer.failed());
    // The failure sticks: a single byte is refused too, although it would fit in the staging area.
    EXPECT_FALSE(writer.write("x", 1));
}

TEST_F(FileOutputTest, OpenFailuresGiveEmptyBuffers) {
    EXPECT_TRUE(fs.open_read("missing.bin", heap, false).empty());
    EXPECT_TRUE(fs.open_write("no/such/dir/x.bin", heap, false).empty());
    fs.make_directory("folder");
    // POSIX lets a directory be opened for reading, so a successful open alone does not prove that
    // there is a file to read.
    EXPECT_TRUE(fs.open_read("folder", heap, false).empty());
    // Readers and writers accept an empty buffer and report the failure at the first transfer, so
    // callers may check there.
    StreamReader reader(fs.open_read("missing.bin", heap, false));
    char c;
    EXPECT_FALSE(reader.read(&c, 1));
    StreamWriter writer(fs.open_write("no/such/dir/x.bin", heap, false));
    EXPECT_FALSE(writer.write("x", 1));
    EXPECT_TRUE(writer.failed());
}

TEST_F(FileOutputTest, AFileThatShrinksWhileOpenFailsTheReaderInsteadOfServingGarbage) {
    dir.write_file("shrink.bin", pattern(0x10000));
    StreamReader reader(fs.open_read("shrink.bin", heap, false));
    char piece[0x100];
    ASSERT_TRUE(reader.read(piece, sizeof piece));
    dir.write_file("shrink.bin", "tiny");
    // The remaining 0xFF00 bytes lie within the size the file had when it was opened, so only the
    // short read itself can reveal that it now holds four bytes.
    std::string rest(0x10000 - sizeof piece, '\0');
    EXPECT_FALSE(reader.read(rest.data(), static_cast<u32>(rest.size())));
    // The input buffer records the failure as well, so it can be told apart from an ordinary end
    // of data.
    EXPECT_TRUE(reader.buffer().input()->failed());
}

}  // namespace
}  // namespace torven
