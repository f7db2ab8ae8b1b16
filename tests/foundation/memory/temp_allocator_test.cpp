/*
 * Tests scratch allocators that draw from a thread memory stack, either the calling thread's own
 * or one passed in. An allocator opens a frame on the stack at its first allocation and ends it
 * when destroyed, which is when its memory can be released; deallocate frees nothing. The fixture
 * starts and shuts down the global memory system around each test that relies on the thread's
 * stack.
 */
#include "foundation/memory/temp_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

class TempTest : public ::testing::Test {
protected:
    void SetUp() override { memory_init(); }
    void TearDown() override { memory_shutdown(); }
};

TEST_F(TempTest, DestroyingTheOlderFirstKeepsTheNewerValid) {
    ThreadMemoryStack* stack = thread_memory_stack();
    auto* a = new TempAllocator;
    auto* b = new TempAllocator;
    auto* pa = static_cast<u8*>(a->allocate(200, 8));
    auto* pb = static_cast<u8*>(b->allocate(200, 8));
    std::memset(pa, 1, 200);
    std::memset(pb, 2, 200);
    // The older allocator goes while the newer still holds memory from the same stack. The next
    // allocation from b must neither fail nor land on pb's bytes, which the loop below checks.
    delete a;
    auto* pb2 = static_cast<u8*>(b->allocate(300, 8));
    std::memset(pb2, 3, 300);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(pb[i], 2);
    delete b;
    EXPECT_EQ(stack->block_count(), 0u);
    EXPECT_EQ(stack->cached_block_count(), 1u);
    EXPECT_EQ(stack->open_frame_count(), 0u);
}

TEST_F(TempTest, NeverAllocatingOpensNoFrame) {
    ThreadMemoryStack* stack = thread_memory_stack();
    // An unchanged next id shows that no frame was opened at all, not merely that one was opened
    // and closed again.
    u32 next = stack->next_frame_id();
    { TempAllocator unused; }
    EXPECT_EQ(stack->next_frame_id(), next);
    EXPECT_EQ(stack->open_frame_count(), 0u);
}

TEST_F(TempTest, DeallocateDoesNothingAndSizesAreZero) {
    TempAllocator ta;
    auto* p = static_cast<u8*>(ta.allocate(64, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<u64>(p) % 16, 0u);
    std::memset(p, 7, 64);
    ta.deallocate(p);
    EXPECT_EQ(p[63], 7);
    EXPECT_EQ(ta.allocated_size(p), 0u);
    EXPECT_EQ(ta.total_allocated(), 0u);
    auto* q = static_cast<u8*>(ta.allocate(8, 8));
    EXPECT_GE(q, p + 64);  // the freed block is not reused
}

TEST_F(TempTest, ContainersGrowOnScratchMemory) {
    TempAllocator ta;
    Array<u32> values(ta);
    // The array outgrows its buffer repeatedly, and each element must survive the move to the
    // larger one.
    for (u32 i = 0; i < 5000; ++i)
        values.push_back(i * 3);
    for (u32 i = 0; i < 5000; ++i)
        ASSERT_EQ(values[i], i * 3);
    Array<Allocator*> backing(ta);
    ta.append_backing_allocators(backing);
    ASSERT_EQ(backing.size(), 1u);
    // The stack between the two is not reported; the list names the page allocator that the
    // thread's blocks come from.
    EXPECT_EQ(backing[0], &page_allocator());
}

TEST(TempOwnedStack, UsesTheStackItIsGiven) {
    PageAllocator pages(nullptr, false);
    test::CountingAllocator lists;
    ThreadMemoryStack stack(pages, 4096, 1, lists);
    {
        // The inner scope ends the frame before the counts are read, and before the stack that ta
        // refers to is destroyed.
        TempAllocator ta(stack);
        EXPECT_NE(ta.allocate(100, 8), nullptr);
        EXPECT_EQ(stack.open_frame_count(), 1u);
    }
    EXPECT_EQ(stack.open_frame_count(), 0u);
    EXPECT_EQ(stack.cached_block_count(), 1u);
}

}  // namespace
}  // namespace torven
