/*
 * Exercises StreamReader over memory buffers: plain reads, sub-ranges, positioning, whole-stream
 * reads into strings, and counted arrays and text. Readers over one buffer each keep their own
 * position, and a read that cannot be met returns false, zeroes its destination and leaves the
 * reader failed. Counts and sizes stated by the data are tested against the bytes that are left or
 * really arrive, so a false one must not cost much memory.
 */
#include "foundation/io/stream_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/string.h"
#include "foundation/io/memory_input_buffer.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

class StreamReaderTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone, so strings and arrays drawn from heap must have
    // returned their blocks by now.
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    test::CountingAllocator heap;
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    // Points into text, so text has to be declared first: members are built in this order and
    // destroyed in reverse.
    MemoryInputBuffer memory{text.data(), static_cast<u32>(text.size())};
};

TEST_F(StreamReaderTest, ReadsConsecutiveBytes) {
    StreamReader reader(SharedBuffer::view(memory));
    // The fifth byte stays zero and ends the string for EXPECT_STREQ.
    char out[5] = {};
    EXPECT_TRUE(reader.read(out, 4));
    EXPECT_STREQ(out, "abcd");
    EXPECT_TRUE(reader.read(out, 4));
    EXPECT_STREQ(out, "efgh");
    EXPECT_EQ(reader.position(), 8u);
    EXPECT_EQ(reader.size(), 26u);
}

TEST_F(StreamReaderTest, ReadingPastTheEndFailsWithZerosInsteadOfHanging) {
    StreamReader reader(SharedBuffer::view(memory));
    char out[40];
    std::memset(out, 'x', sizeof out);
    // Only 26 bytes exist. All 30 requested bytes come back as zero, not just the 4 missing ones,
    // and out[30] shows that nothing is written beyond the request.
    EXPECT_FALSE(reader.read(out, 30));
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[30], 'x');
    EXPECT_TRUE(reader.failed());
    // Failure is sticky.
    EXPECT_FALSE(reader.read(out, 1));
}

TEST_F(StreamReaderTest, ASubRangeReaderPastItsRangeFails) {
    StreamReader whole(SharedBuffer::view(memory));
    // Offset 10 and length 3 cover "klm".
    StreamReader range(SharedBuffer::view(memory), 10, 3);
    char out[4] = {};
    EXPECT_TRUE(range.read(out, 3));
    EXPECT_STREQ(out, "klm");
    EXPECT_FALSE(range.read(out, 1));
    // The shared buffer still serves the other reader from its own place.
    EXPECT_TRUE(whole.read(out, 3));
    EXPECT_STREQ(out, "abc");
}

TEST_F(StreamReaderTest, TwoReadersOverOneBufferTakeTurns) {
    SharedBuffer shared = SharedBuffer::view(memory);
    StreamReader first(shared);
    // Offset 13 and length 13 are the second half of the alphabet. Reading single bytes in turn
    // makes each reader find its own place again after the other has moved the shared buffer.
    StreamReader second(shared, 13, 13);
    std::string a, b;
    for (int i = 0; i < 13; ++i) {
        char c;
        ASSERT_TRUE(first.read(&c, 1));
        a += c;
        ASSERT_TRUE(second.read(&c, 1));
        b += c;
    }
    EXPECT_EQ(a, text.substr(0, 13));
    EXPECT_EQ(b, text.substr(13));
}

TEST_F(StreamReaderTest, ReadAllFromTheStartGivesEveryByteAndATerminator) {
    StreamReader reader(SharedBuffer::view(memory));
    String out(heap);
    ASSERT_TRUE(reader.read_all(out));
    EXPECT_EQ(out.length(), 26u);
    EXPECT_STREQ(out.c_str(), text.c_str());
}

TEST_F(StreamReaderTest, ReadAllFromTheMiddleReadsOnlyWhatIsLeft) {
    StreamReader reader(SharedBuffer::view(memory));
    char skip[20];
    reader.read(skip, 20);
    String out(heap);
    ASSERT_TRUE(reader.read_all(out));
    EXPECT_STREQ(out.c_str(), "uvwxyz");
    EXPECT_FALSE(reader.failed());
}

TEST_F(StreamReaderTest, ReadAllIntoAViewFails) {
    StreamReader reader(SharedBuffer::view(memory));
    // This String is given no allocator, so there is nowhere to put the 26 bytes.
    String view;
    EXPECT_FALSE(reader.read_all(view));
    EXPECT_TRUE(view.empty());
}

TEST_F(StreamReaderTest, SetPositionMovesWithinTheRange) {
    StreamReader reader(SharedBuffer::view(memory));
    reader.set_position(24);
    char out[3] = {};
    EXPECT_TRUE(reader.read(out, 2));
    EXPECT_STREQ(out, "yz");
    reader.set_position(0);
    EXPECT_TRUE(reader.read(out, 2));
    EXPECT_STREQ(out, "ab");
    // The stream is 26 bytes long, so 27 lies past its end.
    reader.set_position(27);
    EXPECT_TRUE(reader.failed());
}

TEST_F(StreamReaderTest, AReaderOverAnOutputBufferReadsNothing) {
    // The handle is empty, so there is no input at all, yet the byte must still be zeroed. The
    // extra parentheses keep the line from being parsed as a function declaration.
    StreamReader reader((SharedBuffer()));
    char c = 'x';
    EXPECT_FALSE(reader.read(&c, 1));
    EXPECT_EQ(c, 0);
}

struct ArrayCase {
    // A 32-bit little-endian count, then 16-bit elements: 02 00 00 00, 01 00, 02 00 gives {1, 2}.
    // The lengths passed to std::string keep the embedded zero bytes.
    std::string bytes;
    bool ok;
    std::vector<u16> expected;
};

TEST_F(StreamReaderTest, ReadArrayChecksItsCountAgainstTheBytesLeft) {
    const ArrayCase cases[] = {
        {std::string("\x02\0\0\0\x01\0\x02\0", 8), true, {1, 2}},
        {std::string("\0\0\0\0", 4), true, {}},
        {std::string("\x03\0\0\0\x01\0\x02\0", 8), false, {}},  // one element short
        {std::string("\xff\xff\xff\xff\x01\0", 6), false, {}},  // huge count
        {std::string("\x01\0", 2), false, {}},                  // no whole count
    };
    for (const ArrayCase& c : cases) {
        MemoryInputBuffer input(c.bytes.data(), static_cast<u32>(c.bytes.size()));
        StreamReader reader(SharedBuffer::view(input));
        Array<u16> out(heap);
        // Old content shows that a successful read replaces the array and a refused one leaves it
        // empty.
        out.push_back(99);
        EXPECT_EQ(reader.read_array(out), c.ok);
        ASSERT_EQ(out.size(), c.expected.size());
        for (u32 i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]);
        EXPECT_EQ(reader.failed(), !c.ok);
        EXPECT_LE(heap.live_bytes, 64u) << "a refused count allocates nothing";
    }
}

// A source that states a size of 1 GiB but holds only its first bytes.
class HollowInput final : public InputBuffer {
public:
    explicit HollowInput(std::string head) : head_(std::move(head)) {
        total_size = u64(1) << 30;
        // Points into the object's own string, so the bytes live as long as the buffer does.
        begin = reinterpret_cast<u8*>(head_.data());
        cursor = begin;
        window_length = static_cast<u32>(head_.size());
    }
    // Leaves the window as it is, so a reader that wants more than head_ gets no further bytes and
    // has to give up instead of looping.
    void refill() override {}

private:
    std::string head_;
};

TEST_F(StreamReaderTest, AStatedSizeWithoutDataCostsNoMoreThanTheData) {
    {
        // The count is 0x0F000000, or 251,658,240 words of 4 bytes: 960 MiB, which fits in the
        // stated 1 GiB. A check against the stated size therefore passes, and only the missing
        // data can stop the read.
        HollowInput input(std::string("\x00\x00\x00\x0F", 4) + std::string(100, 'x'));
        StreamReader reader(SharedBuffer::view(input));
        Array<u32> words(heap);
        EXPECT_FALSE(reader.read_array(words));
        EXPECT_EQ(words.size(), 0u);
        // Storage may grow with the data that arrives, but must not be reserved for the whole
        // count up front.
        EXPECT_LT(heap.live_bytes, 1u << 20);
    }
    {
        HollowInput input(std::string(100, 'x'));
        StreamReader reader(SharedBuffer::view(input));
        String text(heap);
        EXPECT_FALSE(reader.read_all(text));
        EXPECT_TRUE(text.empty());
        EXPECT_LT(heap.live_bytes, 1u << 20);
    }
}

TEST_F(StreamReaderTest, ReadTextReadsCountedBytes) {
    StreamReader reader(SharedBuffer::view(memory));
    String out(heap);
    ASSERT_TRUE(reader.read_text(out, 3));
    EXPECT_STREQ(out.c_str(), "abc");
    ASSERT_TRUE(reader.read_text(out, 0));
    EXPECT_TRUE(out.is_literal());
    // Three of the 26 bytes are used and 23 are left, so 24 is one too many.
    EXPECT_FALSE(reader.read_text(out, 24));
    EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace torven
