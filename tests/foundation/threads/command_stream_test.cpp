/*
 * Writes messages into a growing byte buffer and reads them back by offset. Each message starts
 * with three 4-byte words (kind, total size, payload offset), then comes the payload, and the next
 * message begins at a multiple of 4. A reader walks from start() to end(), passing the offset
 * returned by read_message to the next call. Positions are kept as offsets because they still hold
 * after the storage has grown.
 */
#include "foundation/threads/command_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

u32 header_word(CommandStream& stream, u32 offset, u32 word) {
    u32 value;
    std::memcpy(&value, stream.data() + offset + 4 * word, sizeof value);
    return value;
}

class CommandStreamTest : public ::testing::Test {
protected:
    test::CountingAllocator allocator;
};

TEST_F(CommandStreamTest, MessageSizesFollowThePayload) {
    struct Case {
        u32 payload_size;
        u32 total_size;
        u32 next_start;
    };
    // The total is 12 bytes of header plus the payload, and the next start rounds that up to 4: a
    // payload of 5 gives 17, then 20. The last case outgrows the initial 64 bytes within a single
    // write.
    const Case cases[] = {{0, 12, 12}, {1, 13, 16}, {4, 16, 16}, {5, 17, 20}, {100, 112, 112}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload_size);
        CommandStream stream(allocator, 64);
        void* payload = stream.write_message(9, c.payload_size);
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(header_word(stream, 0, 0), 9u);
        EXPECT_EQ(header_word(stream, 0, 1), c.total_size);
        EXPECT_EQ(header_word(stream, 0, 2), 12u) << "payload offset";
        EXPECT_EQ(static_cast<u8*>(payload), stream.data() + 12);
        EXPECT_EQ(stream.end(), c.next_start);
    }
}

TEST_F(CommandStreamTest, MessagesReadBackInOrderAcrossGrowth) {
    // The second message already ends at 28, past these 16 bytes.
    CommandStream stream(allocator, 16);
    std::vector<u32> offsets;
    for (u32 i = 0; i < 200; ++i) {
        u32 size = i % 9;
        offsets.push_back(stream.end());
        u8* payload = static_cast<u8*>(stream.write_message(i, size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(payload) % 4, 0u);
        for (u32 b = 0; b < size; ++b)
            payload[b] = static_cast<u8>(i + b);
    }
    EXPECT_EQ(stream.start(), 0u);
    u32 i = 0;
    for (u32 offset = stream.start(); offset < stream.end(); ++i) {
        // Keeps offsets[i] in range should a wrong offset make the walk run long.
        ASSERT_LT(i, 200u);
        EXPECT_EQ(offset, offsets[i]);
        CommandStream::Message message;
        offset = stream.read_message(offset, message);
        EXPECT_EQ(message.kind, i);
        ASSERT_EQ(message.payload_size, i % 9);
        for (u32 b = 0; b < message.payload_size; ++b)
            EXPECT_EQ(static_cast<u8*>(message.payload)[b], static_cast<u8>(i + b));
    }
    EXPECT_EQ(i, 200u);
}

TEST_F(CommandStreamTest, EmptyAndResetStreamsYieldNoMessage) {
    CommandStream stream(allocator, 32);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(stream.start(), stream.end());
    EXPECT_EQ(stream.size(), 32u);
    stream.write_message(1, 40);
    EXPECT_FALSE(stream.empty());
    u32 grown = stream.size();
    stream.reset();
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(stream.size(), grown) << "the storage keeps its size";
}

TEST_F(CommandStreamTest, StreamsLiveInArraysOnTheirAllocator) {
    {
        Array<CommandStream> blocks(allocator);
        for (int i = 0; i < 5; ++i) {
            // Each temporary is moved into the array; the live block count after the scope shows
            // that the storage of all five streams was given back.
            blocks.push_back(CommandStream(allocator, 1024));
            blocks.back().write_message(static_cast<u32>(i), 8);
        }
        for (u32 i = 0; i < blocks.size(); ++i) {
            CommandStream::Message message;
            blocks[i].read_message(0, message);
            EXPECT_EQ(message.kind, i);
        }
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
