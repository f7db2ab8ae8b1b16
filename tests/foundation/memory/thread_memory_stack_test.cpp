#include "foundation/memory/thread_memory_stack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/memory/page_allocator.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

class StackTest : public ::testing::Test {
protected:
    PageAllocator pages_{nullptr, false};
    test::CountingAllocator lists_;
    ThreadMemoryStack stack_{pages_, 4096, 1, lists_};
};

TEST(FrameIds, LaterOnTheCircle) {
    struct Case {
        u32 a, b;
        bool later;
    };
    const Case cases[] = {
        {1, 0, true},           {0, 1, false},          {5, 5, false},         {0, 0xFFFFFFFE, true},
        {3, 0xFFFFFFF0, true},  {0xFFFFFFF0, 3, false}, {1u << 30, 0, true},   {(1u << 30) + 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadMemoryStack::is_later(c.a, c.b), c.later) << c.a << " vs " << c.b;
}

TEST_F(StackTest, FramesEndedOutOfOrderKeepTheOthersValid) {
    u32 a = stack_.begin_frame();
    auto* pa = static_cast<u8*>(stack_.allocate(a, 1000, 8));
    std::memset(pa, 0xA, 1000);
    u32 b = stack_.begin_frame();
    auto* pb = static_cast<u8*>(stack_.allocate(b, 1000, 8));
    std::memset(pb, 0xB, 1000);
    stack_.end_frame(a);
    // b's block is still in use: nothing goes back, b's bytes stay.
    EXPECT_EQ(stack_.block_count(), 1u);
    auto* pb2 = static_cast<u8*>(stack_.allocate(b, 1000, 8));
    std::memset(pb2, 0xC, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(pb[i], 0xB);
    stack_.end_frame(b);
    EXPECT_EQ(stack_.block_count(), 0u);
    EXPECT_EQ(stack_.cached_block_count(), 1u);
    EXPECT_EQ(pages_.live_block_count(), 1u);  // the cached block
}

TEST_F(StackTest, OlderFrameEndingFirstReleasesNewerBlocksOnlyWhenFree) {
    u32 a = stack_.begin_frame();
    auto* pa = static_cast<u8*>(stack_.allocate(a, 3000, 8));
    u32 b = stack_.begin_frame();
    auto* pb = static_cast<u8*>(stack_.allocate(b, 3000, 8));  // a second block
    EXPECT_EQ(stack_.block_count(), 2u);
    std::memset(pa, 1, 3000);
    std::memset(pb, 2, 3000);
    stack_.end_frame(b);  // the top block served only b
    EXPECT_EQ(stack_.block_count(), 1u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(pa[i], 1);
    u32 c = stack_.begin_frame();
    auto* pc = static_cast<u8*>(stack_.allocate(c, 3000, 8));
    EXPECT_EQ(pc, pb);  // the cached block again
    stack_.end_frame(a);  // a's block sits below c's: it stays
    EXPECT_EQ(stack_.block_count(), 2u);
    stack_.end_frame(c);
    EXPECT_EQ(stack_.block_count(), 0u);
    EXPECT_EQ(stack_.open_frame_count(), 0u);
}

TEST_F(StackTest, LargeRequestGetsItsOwnBlockAndTheRestServesTheFrame) {
    u32 f = stack_.begin_frame();
    auto* big = static_cast<u8*>(stack_.allocate(f, 10000, 8));
    EXPECT_EQ(stack_.block_count(), 1u);
    EXPECT_EQ(pages_.allocated_size(big), 12288u);
    auto* small = static_cast<u8*>(stack_.allocate(f, 100, 8));
    EXPECT_EQ(small, big + 10000);
    EXPECT_EQ(stack_.block_count(), 1u);
    auto* aligned = static_cast<u8*>(stack_.allocate(f, 10, 64));
    EXPECT_EQ(reinterpret_cast<u64>(aligned) % 64, 0u);
    stack_.end_frame(f);
}

TEST_F(StackTest, OrderingHoldsAcrossTheFrameIdWrap) {
    stack_.set_next_frame_id(0xFFFFFFFD);
    u32 a = stack_.begin_frame();
    u32 b = stack_.begin_frame();
    u32 c = stack_.begin_frame();
    EXPECT_EQ(a, 0xFFFFFFFDu);
    EXPECT_EQ(b, 0xFFFFFFFEu);
    EXPECT_EQ(c, 0u);
    auto* pa = static_cast<u8*>(stack_.allocate(a, 3000, 8));
    auto* pb = static_cast<u8*>(stack_.allocate(b, 3000, 8));
    auto* pc = static_cast<u8*>(stack_.allocate(c, 3000, 8));
    std::memset(pa, 1, 3000);
    std::memset(pb, 2, 3000);
    std::memset(pc, 3, 3000);
    EXPECT_EQ(stack_.block_count(), 3u);
    stack_.end_frame(b);  // its block is below c's: stays
    EXPECT_EQ(stack_.block_count(), 3u);
    stack_.end_frame(c);  // c's block goes, then b's (newer than the oldest open frame a)
    EXPECT_EQ(stack_.block_count(), 1u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(pa[i], 1);
    stack_.end_frame(a);
    EXPECT_EQ(stack_.block_count(), 0u);
    EXPECT_EQ(stack_.next_frame_id(), 1u);
}

TEST_F(StackTest, EndingAFrameThatIsNotOpenChangesNoFrame) {
    u32 a = stack_.begin_frame();
    stack_.allocate(a, 10, 4);
    stack_.end_frame(a + 7);
    EXPECT_EQ(stack_.open_frame_count(), 1u);
    EXPECT_EQ(stack_.block_count(), 1u);
    stack_.end_frame(a);
    EXPECT_EQ(stack_.block_count(), 0u);
}

TEST_F(StackTest, BackingFailureReturnsNullAndPushesNothing) {
    test::CountingAllocator backing;
    ThreadMemoryStack stack(backing, 4096, 1, lists_);
    u32 f = stack.begin_frame();
    backing.fail_next = 1;
    EXPECT_EQ(stack.allocate(f, 100, 8), nullptr);
    EXPECT_EQ(stack.block_count(), 0u);
    EXPECT_NE(stack.allocate(f, 100, 8), nullptr);
    stack.end_frame(f);
}

TEST_F(StackTest, DestructorReturnsTheCachedBlock) {
    {
        ThreadMemoryStack stack(pages_, 4096, 1, lists_);
        u32 f = stack.begin_frame();
        stack.allocate(f, 100, 8);
        stack.end_frame(f);
        EXPECT_EQ(pages_.live_block_count(), 1u);
    }
    EXPECT_EQ(pages_.live_block_count(), 0u);
}

// A thread's frames whose scratch spreads over a small and two large blocks:
// once the first has ended, the next ones take every block from the cache.
TEST_F(StackTest, SteadyFramesOverSeveralBlocksTakeNothingFromTheBacking) {
    test::CountingAllocator backing;
    ThreadMemoryStack stack(backing, 4096, ThreadMemoryStack::default_maximum_cached_blocks, lists_);
    for (int frame = 0; frame < 3; ++frame) {
        u32 f = stack.begin_frame();
        ASSERT_NE(stack.allocate(f, 100, 8), nullptr);
        ASSERT_NE(stack.allocate(f, 200000, 16), nullptr);
        ASSERT_NE(stack.allocate(f, 50000, 16), nullptr);
        EXPECT_EQ(stack.block_count(), 3u);
        stack.end_frame(f);
        EXPECT_EQ(backing.allocations, 3) << "frame " << frame;
        EXPECT_EQ(backing.deallocations, 0) << "frame " << frame;
    }
    EXPECT_EQ(stack.cached_block_count(), 3u);
}

// A new block is the smallest cached one that holds the request.
TEST_F(StackTest, ANewBlockIsTheSmallestCachedOneThatFits) {
    ThreadMemoryStack stack(pages_, 4096, 8, lists_);
    u32 f = stack.begin_frame();
    auto* small = static_cast<u8*>(stack.allocate(f, 100, 8));
    auto* large = static_cast<u8*>(stack.allocate(f, 100000, 8));
    auto* middle = static_cast<u8*>(stack.allocate(f, 20000, 8));
    stack.end_frame(f);
    ASSERT_EQ(stack.cached_block_count(), 3u);
    f = stack.begin_frame();
    EXPECT_EQ(stack.allocate(f, 10000, 8), middle);
    stack.end_frame(f);
    f = stack.begin_frame();
    EXPECT_EQ(stack.allocate(f, 100, 8), small);
    EXPECT_EQ(stack.allocate(f, 30000, 8), large);  // the middle one is too small
    stack.end_frame(f);
}

// Past the first cached block the cache keeps at most cached_bytes_limit
// bytes; a block that would pass it goes back.
TEST_F(StackTest, BlocksPastTheCachedByteLimitGoBack) {
    test::CountingAllocator backing;
    ThreadMemoryStack stack(backing, 4096, 8, lists_);
    const u32 big = ThreadMemoryStack::cached_bytes_limit / 2 + 4096;
    u32 f = stack.begin_frame();
    stack.allocate(f, 100, 8);
    stack.allocate(f, big, 8);
    stack.allocate(f, big, 8);
    stack.end_frame(f);
    // The top block is kept, the second large one would pass the limit, the
    // small one fits under it.
    EXPECT_EQ(stack.cached_block_count(), 2u);
    EXPECT_EQ(backing.deallocations, 1);
}

}  // namespace
}  // namespace torven
