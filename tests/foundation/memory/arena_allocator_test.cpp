#include "foundation/memory/arena_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/memory/page_allocator.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

u32 stored_size(void* block) {
    u32 size;
    std::memcpy(&size, static_cast<u8*>(block) - 4, sizeof size);
    return size;
}

TEST(ArenaAllocator, AlignsBlocksAndStoresTheirSizeBeforeThem) {
    PageAllocator pages(nullptr, false);
    ArenaAllocator arena(nullptr, pages, 131072, true);
    struct Case {
        u32 size, alignment;
    };
    for (Case c : {Case{1, 1}, Case{3, 2}, Case{10, 16}, Case{7, 4}, Case{100, 8}, Case{33, 16}, Case{5, 64}}) {
        void* p = arena.allocate(c.size, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<u64>(p) % c.alignment, 0u);
        EXPECT_EQ(stored_size(p), c.size);
        EXPECT_EQ(arena.allocated_size(p), c.size);
        std::memset(p, 0xEE, c.size);
    }
    EXPECT_EQ(arena.chunk_count(), 1u);
    EXPECT_EQ(arena.total_allocated(), 131072u);
    EXPECT_EQ(arena.requested(), 1u + 3 + 10 + 7 + 100 + 33 + 5);
}

TEST(ArenaAllocator, LargeRequestGetsAChunkOfItsOwnSize) {
    test::CountingAllocator backing;
    ArenaAllocator arena(nullptr, backing, 4096, false);
    void* small = arena.allocate(16, 8);
    void* big = arena.allocate(10000, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena.chunk_count(), 2u);
    EXPECT_GE(arena.total_allocated() - 4096, 10000u + 2 * 16 + 4);
    std::memset(big, 1, 10000);
    EXPECT_EQ(stored_size(small), 16u);
    // The space left in the big chunk still serves the next request.
    EXPECT_NE(arena.allocate(8, 8), nullptr);
}

// A request whose padding exceeds what is left must start a new chunk rather
// than run past the end of the current one.
TEST(ArenaAllocator, PaddingLargerThanTheRestStartsANewChunk) {
    test::CountingAllocator backing;
    ArenaAllocator arena(nullptr, backing, 64, false);
    // 64 - 8 link bytes = 56 usable; fill all but 2 bytes.
    ASSERT_NE(arena.allocate(50, 1), nullptr);
    void* p = arena.allocate(1, 1);  // needs 4 size bytes + 1; only 2 remain
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(arena.chunk_count(), 2u);
    void* q = arena.allocate(50, 1);  // exactly the chunk's rest would overflow by the size field
    ASSERT_NE(q, nullptr);
    std::memset(q, 2, 50);
    for (u32 size = 1; size < 200; size += 7) {
        auto* r = static_cast<u8*>(arena.allocate(size, 1u << (size % 5)));
        ASSERT_NE(r, nullptr);
        std::memset(r, 3, size);
    }
    EXPECT_EQ(backing.foreign_frees, 0u);
}

TEST(ArenaAllocator, BackingFailureLeavesTheArenaAsItWas) {
    test::CountingAllocator backing;
    ArenaAllocator arena(nullptr, backing, 256, false);
    ASSERT_NE(arena.allocate(100, 8), nullptr);
    u32 total = arena.total_allocated();
    backing.fail_next = 1;
    EXPECT_EQ(arena.allocate(1000, 8), nullptr);
    EXPECT_EQ(arena.total_allocated(), total);
    EXPECT_EQ(arena.requested(), 100u);
    EXPECT_NE(arena.allocate(100, 8), nullptr);  // the old chunk still serves
    EXPECT_EQ(arena.chunk_count(), 1u);
}

TEST(ArenaAllocator, DestructorGivesEveryChunkBack) {
    test::CountingAllocator backing;
    {
        ArenaAllocator arena(nullptr, backing, 128, true);
        for (int i = 0; i < 20; ++i)
            arena.deallocate(arena.allocate(100, 8));  // deallocate does nothing
        EXPECT_GT(backing.live_blocks(), 10u);
    }
    EXPECT_EQ(backing.live_blocks(), 0u);
    EXPECT_EQ(backing.foreign_frees, 0u);
}

}  // namespace
}  // namespace torven
