/*
 * Drives a heap that takes large segments from a parent allocator and cuts requests out of them,
 * mostly by comparing what heap and parent hold before and after each step. The fixture pairs the
 * heap with a page allocator; ContiguousParent stands in where the addresses of segments matter,
 * and fixed buffers where the heap must not grow. The model tests keep a shadow list of live
 * blocks and use check() to walk the heap's own bookkeeping. The death tests expect a bad free to
 * end a child process.
 */
#include "foundation/memory/heap_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "foundation/memory/heap_space.h"
#include "foundation/memory/page_allocator.h"

namespace torven {
namespace {

constexpr u32 mib2 = 2097152;

class HeapTest : public ::testing::Test {
protected:
    // The heap is given this allocator as its parent, so it is declared first: built before the
    // heap and destroyed after it.
    PageAllocator pages_{nullptr, false};
    HeapAllocator heap_{nullptr, pages_, mib2, true, false};
};

TEST_F(HeapTest, StartsWithItsFirstSegment) {
    EXPECT_TRUE(heap_.valid());
    EXPECT_EQ(heap_.total_allocated(), mib2);
    EXPECT_EQ(pages_.total_allocated(), mib2);
}

TEST_F(HeapTest, LargeRequestGetsABlockOfItsOwnThatGoesBackOnFree) {
    // One 2 MiB unit is too small for 3000000 bytes, so the parent is asked for two: 2 * 2097152 =
    // 4194304.
    void* p = heap_.allocate(3000000, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap_.total_allocated(), mib2 + 4194304u);
    EXPECT_EQ(pages_.total_allocated(), mib2 + 4194304u);
    EXPECT_TRUE(heap_.owns(p));
    EXPECT_GE(heap_.allocated_size(p), 3000000u);
    std::memset(p, 0xAB, 3000000);
    heap_.deallocate(p);
    EXPECT_EQ(heap_.total_allocated(), mib2);
    EXPECT_EQ(pages_.total_allocated(), mib2);
    EXPECT_FALSE(heap_.owns(p));
}

TEST_F(HeapTest, MidSizedRequestIsCutFromTheTop) {
    void* p = heap_.allocate(300000, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap_.total_allocated(), mib2);
    EXPECT_EQ(pages_.live_block_count(), 1u);
    heap_.deallocate(p);
}

TEST_F(HeapTest, OwnsItsBlocksAndNotOthers) {
    void* a = heap_.allocate(100, 8);
    void* b = heap_.allocate(5000, 16);
    void* foreign = pages_.allocate(4096, 4);
    EXPECT_TRUE(heap_.owns(a));
    EXPECT_TRUE(heap_.owns(b));
    EXPECT_FALSE(heap_.owns(foreign));
    int local = 0;
    EXPECT_FALSE(heap_.owns(&local));
    pages_.deallocate(foreign);
    heap_.deallocate(a);
    heap_.deallocate(b);
}

// Many blocks of their own, made and freed in shuffled order: every address
// inside a live one (first, middle, last byte) is owned, freed blocks of
// their own are not, and every such block goes back.
TEST_F(HeapTest, OwnershipHoldsAcrossManySegmentsInAnyOrder) {
    std::mt19937 rng(5);
    auto* first = static_cast<u8*>(heap_.allocate(16, 8));  // inside the first segment
    heap_.deallocate(first);
    // Rounding down to 64 KiB gives the start of the first segment, as this early block lies near
    // its beginning. The free loop needs that start to tell which blocks were cut from it.
    first = reinterpret_cast<u8*>(reinterpret_cast<u64>(first) & ~u64{65535});
    std::vector<std::pair<u8*, u32>> live;
    // Sizes run from 300000 to 499999, so at most six blocks fit in the first 2097152 bytes (7 *
    // 300000 = 2100000). At least 54 of the 60 must come from elsewhere.
    for (int i = 0; i < 60; ++i) {
        u32 size = 300000 + static_cast<u32>(rng() % 200000);
        auto* p = static_cast<u8*>(heap_.allocate(size, 8));
        ASSERT_NE(p, nullptr);
        live.emplace_back(p, size);
    }
    EXPECT_GT(heap_.segment_count(), 40u);
    std::shuffle(live.begin(), live.end(), rng);
    while (!live.empty()) {
        for (auto& [p, size] : live) {
            ASSERT_TRUE(heap_.owns(p));
            ASSERT_TRUE(heap_.owns(p + size / 2));
            ASSERT_TRUE(heap_.owns(p + size - 1));
        }
        u8* p = live.back().first;
        live.pop_back();
        u32 segments = heap_.segment_count();
        // Settled before the free: a block cut from the first segment leaves that segment in
        // place, so only the others must lose ownership and lower the segment count.
        bool own_block = !(p >= first && p < first + mib2);
        heap_.deallocate(p);
        if (own_block) {
            EXPECT_FALSE(heap_.owns(p));
            EXPECT_EQ(heap_.segment_count(), segments - 1);
        }
    }
    EXPECT_EQ(heap_.segment_count(), 1u);
    EXPECT_TRUE(heap_.check());
    EXPECT_EQ(pages_.total_allocated(), mib2);
}

TEST_F(HeapTest, AlignmentAndUsableSize) {
    struct Case {
        u32 size, alignment, multiple;
    };
    for (Case c : {Case{1, 4, 8}, Case{100, 8, 8}, Case{100, 16, 16}, Case{3000, 16, 16}, Case{40, 64, 64},
                   Case{5000, 4096, 4096}, Case{300000, 32, 32}}) {
        void* p = heap_.allocate(c.size, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<u64>(p) % c.multiple, 0u) << c.size << " at " << c.alignment;
        EXPECT_GE(heap_.allocated_size(p), c.size);
        std::memset(p, 0x5A, c.size);
        heap_.deallocate(p);
    }
    void* p = heap_.allocate(100, 4);
    EXPECT_EQ(heap_.allocated_size(p), 100u);  // a 104-byte chunk less its size word
    heap_.deallocate(p);
    EXPECT_EQ(heap_.allocated_size(nullptr), 0u);
}

// A parent that hands out blocks side by side inside one reservation, going
// up or down, optionally leaving a gap before the next block, so that the
// heap's joining of adjacent segments can be driven.
class ContiguousParent final : public Allocator {
public:
    explicit ContiguousParent(bool upwards) : Allocator(nullptr), upwards_(upwards) {
        // The reservation is a multiple of 65536, as aligned_alloc requires. Going down, the
        // cursor starts at the far end, because blocks are then taken off below it.
        base_ = static_cast<u8*>(std::aligned_alloc(65536, reserve));
        cursor_ = upwards ? base_ : base_ + reserve;
    }
    ~ContiguousParent() override { std::free(base_); }
    void* allocate(u32 size, u32) override {
        // One request uses up the gap, even if it then fails, so a test sets gap_next again before
        // each break it wants.
        u64 gap = gap_next ? 65536 : 0;
        gap_next = false;
        // Upwards a block begins at the cursor, downwards it ends there. With 2 MiB requests the
        // second block starts at base_ + 2 MiB or at base_ + 60 MiB, touching the first either
        // way.
        u8* p = upwards_ ? cursor_ + gap : cursor_ - gap - size;
        if (p < base_ || p + size > base_ + reserve)
            return nullptr;
        cursor_ = upwards_ ? p + size : p;
        live_[p] = size;
        return p;
    }
    void deallocate(void* block) override {
        // Only the exact start of a live block is accepted, so a segment joined from several
        // parent blocks has to go back under the addresses it came with. The cursor stays where it
        // is, so a range given back is not handed out again.
        if (live_.erase(static_cast<u8*>(block)) != 1)
            ++foreign_frees;
    }
    u32 allocated_size(void* block) override {
        auto it = live_.find(static_cast<u8*>(block));
        return it == live_.end() ? 0 : it->second;
    }
    u64 live_bytes() const {
        u64 n = 0;
        for (auto& [p, size] : live_)
            n += size;
        return n;
    }
    bool gap_next = false;
    int foreign_frees = 0;

private:
    static constexpr u64 reserve = 64ull << 20;
    bool upwards_;
    u8* base_;
    u8* cursor_;
    std::map<u8*, u32> live_;
};

// The result keeps the order of allocation. A null is reported with EXPECT_NE because the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::vector<void*> fill_heap(HeapAllocator& heap, int count, u32 size) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i) {
        void* p = heap.allocate(size, 8);
        EXPECT_NE(p, nullptr);
        if (p)
            std::memset(p, i, size);
        blocks.push_back(p);
    }
    return blocks;
}

TEST(HeapGrowth, SegmentsThatFollowTheTopAreJoinedAndTrimmedWhenFree) {
    ContiguousParent parent(true);
    HeapAllocator heap(nullptr, parent, mib2, true, false);
    std::vector<void*> blocks = fill_heap(heap, 60, 200000);
    u32 grown = heap.total_allocated();
    // 60 * 200000 = 12000000 bytes need six units of 2097152, which is exactly 12 * 1048576.
    EXPECT_GE(grown, 12u * 1048576);
    EXPECT_TRUE(heap.check());
    for (void* p : blocks)
        heap.deallocate(p);
    EXPECT_TRUE(heap.check());
    // The joined segment keeps at least one granularity unit of its top chunk.
    EXPECT_LT(heap.total_allocated(), grown);
    EXPECT_LE(heap.total_allocated(), mib2 + 2 * mib2);
    EXPECT_EQ(heap.total_allocated(), parent.live_bytes());
    EXPECT_EQ(parent.foreign_frees, 0);
    blocks = fill_heap(heap, 60, 200000);  // grows again over what was given back
    EXPECT_TRUE(heap.check());
    for (void* p : blocks)
        heap.deallocate(p);
    EXPECT_TRUE(heap.check());
}

TEST(HeapGrowth, SegmentsThatPrecedeAreJoinedInFront) {
    ContiguousParent parent(false);
    HeapAllocator heap(nullptr, parent, mib2, true, false);
    std::vector<void*> blocks = fill_heap(heap, 60, 200000);
    u32 grown = heap.total_allocated();
    EXPECT_TRUE(heap.check());
    // Freeing every second block first leaves holes between live blocks; the second pass then
    // frees blocks whose neighbours are already free.
    for (size_t i = 0; i < blocks.size(); i += 2)
        heap.deallocate(blocks[i]);
    EXPECT_TRUE(heap.check());
    for (size_t i = 1; i < blocks.size(); i += 2)
        heap.deallocate(blocks[i]);
    EXPECT_TRUE(heap.check());
    EXPECT_LT(heap.total_allocated(), grown);
    EXPECT_EQ(heap.total_allocated(), parent.live_bytes());
}

TEST(HeapGrowth, EntirelyFreeSegmentsGoBackWhenTheTopIsTrimmed) {
    ContiguousParent parent(true);
    HeapAllocator heap(nullptr, parent, mib2, true, false);
    // 10 * 200000 = 2000000 bytes leave at most 97152 of the first 2097152, too little for another
    // block, so the next request must go to the parent. These blocks stay live through the trim,
    // which keeps their segment from being entirely free.
    std::vector<void*> resident = fill_heap(heap, 10, 200000);  // fills the first block
    ASSERT_EQ(heap.segment_count(), 1u);
    // A segment of its own (after a gap) filled with large chunks...
    parent.gap_next = true;
    std::vector<void*> first = fill_heap(heap, 10, 200000);
    ASSERT_EQ(heap.segment_count(), 2u);
    // ...then one more after another gap, grown to several units.
    parent.gap_next = true;
    std::vector<void*> second = fill_heap(heap, 40, 200000);
    EXPECT_GE(heap.segment_count(), 4u);
    EXPECT_TRUE(heap.check());
    for (void* p : first)
        heap.deallocate(p);
    // Read after the first batch is freed, so the drop checked below comes from freeing the second
    // batch.
    u32 before = heap.total_allocated();
    for (void* p : second)
        heap.deallocate(p);
    EXPECT_TRUE(heap.check());
    // Left: the first block, and two units of the last segment (its top keeps
    // one whole unit); the free segment in between went back.
    EXPECT_LT(heap.total_allocated(), before);
    EXPECT_EQ(heap.total_allocated(), 3 * mib2);
    EXPECT_EQ(heap.total_allocated(), parent.live_bytes());
    EXPECT_EQ(parent.foreign_frees, 0);
    for (void* p : resident)
        heap.deallocate(p);
    EXPECT_TRUE(heap.check());
}

TEST(HeapBootstrap, FixedBufferCannotGrow) {
    alignas(16) static unsigned char buffer[61388];
    HeapAllocator heap(nullptr, buffer, sizeof buffer, true);
    ASSERT_TRUE(heap.valid());
    EXPECT_EQ(heap.total_allocated(), 61388u);
    EXPECT_EQ(heap.allocate(70000, 8), nullptr);
    EXPECT_EQ(heap.allocate(300000, 8), nullptr);  // no parent for a block of its own
    void* p = heap.allocate(4000, 8);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(heap.owns(p));
    heap.deallocate(p);
}

TEST(HeapBootstrap, SmallestBlockThatHoldsAHeap) {
    EXPECT_EQ(HeapSpace::minimum_block_size(), 1184u);
    alignas(16) static unsigned char buffer[1184];
    HeapAllocator heap(nullptr, buffer, sizeof buffer, false);
    ASSERT_TRUE(heap.valid());
    void* p = heap.allocate(8, 8);
    EXPECT_NE(p, nullptr);
    heap.deallocate(p);
    EXPECT_TRUE(heap.check());
    // Eight bytes less, 1176, is below the minimum. The buffer is shared, so this has to follow
    // the last call on heap.
    HeapAllocator smaller(nullptr, buffer, sizeof buffer - 8, false);
    EXPECT_FALSE(smaller.valid());
}

TEST(HeapBootstrap, TooSmallABlockMakesNoHeap) {
    alignas(16) static unsigned char buffer[512];
    HeapAllocator heap(nullptr, buffer, sizeof buffer, false);
    EXPECT_FALSE(heap.valid());
    EXPECT_EQ(heap.allocate(8, 8), nullptr);
}

TEST(HeapParent, RefusedFirstBlockMakesNoHeap) {
    PageAllocator pages(nullptr, false);
    // The first block asked for is one byte short of 4 GiB. The parent's refusal must leave a heap
    // that reports itself invalid and answers null.
    HeapAllocator heap(nullptr, pages, 0xFFFFFFFFu, true, false);
    EXPECT_FALSE(heap.valid());
    EXPECT_EQ(heap.allocate(8, 8), nullptr);
}

// Random allocate and free of patterned blocks of every size class against a
// shadow record; the back end's own consistency walk runs throughout.
TEST(HeapSpaceModel, RandomSequenceKeepsBlocksAndBookkeepingIntact) {
    PageAllocator pages(nullptr, false);
    HeapAllocator heap(nullptr, pages, mib2, true, false);
    struct Live {
        u8* p;
        u32 size;
        u8 pattern;
    };
    std::vector<Live> live;
    std::mt19937 rng(1234);
    // Samples about 64 bytes and then the last one, which the stride can miss. For 600000 bytes
    // the stride is 1 + 9375 = 9376, giving 64 samples. A size of zero would read before the
    // block; the sizes below start at 1.
    auto check_block = [](const Live& b) {
        for (u32 i = 0; i < b.size; i += 1 + b.size / 64)
            if (b.p[i] != b.pattern)
                return false;
        return b.p[b.size - 1] == b.pattern;
    };
    const u32 sizes[] = {1, 7, 20, 24, 100, 244, 245, 256, 1000, 4000, 20000, 70000, 262144, 600000};
    for (int step = 0; step < 4000; ++step) {
        // Below 50 live blocks each step allocates; from there 52 draws in 100 do, so the list
        // tends to grow slowly while blocks are freed in random order.
        bool grow = live.size() < 50 || (rng() % 100) < 52;
        if (grow) {
            u32 size = sizes[rng() % std::size(sizes)] + rng() % 64;
            u32 alignment = 1u << (rng() % 7);
            auto* p = static_cast<u8*>(heap.allocate(size, alignment));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<u64>(p) % (alignment < 8 ? 8 : alignment), 0u);
            ASSERT_GE(heap.allocated_size(p), size);
            u8 pattern = static_cast<u8>(rng());
            std::memset(p, pattern, size);
            live.push_back({p, size, pattern});
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check_block(live[i])) << "block overwritten";
            heap.deallocate(live[i].p);
            live[i] = live.back();
            live.pop_back();
        }
        // A block picked for freeing is checked on its own; this sweep finds damage in blocks that
        // have not been picked yet.
        if (step % 500 == 0) {
            for (const Live& b : live)
                ASSERT_TRUE(check_block(b));
        }
    }
    ASSERT_TRUE(heap.check());
    for (const Live& b : live) {
        ASSERT_TRUE(check_block(b));
        heap.deallocate(b.p);
    }
    EXPECT_TRUE(heap.check());
}

TEST(HeapSpaceModel, ConsistencyWalkHoldsAfterEveryStep) {
    alignas(16) static unsigned char buffer[1 << 16];
    // Both callbacks refuse, so the space has to live within its 64 KiB buffer. It may run out,
    // and a null result below is then simply not recorded.
    HeapSystem no_system{nullptr, [](void*, u32) -> void* { return nullptr; },
                         [](void*, void*, u32) { return false; }};
    HeapSpace* space = HeapSpace::create(buffer, sizeof buffer, no_system);
    ASSERT_NE(space, nullptr);
    ASSERT_TRUE(space->check());
    std::mt19937 rng(99);
    std::vector<void*> live;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || rng() % 2) {
            // About a third of the sizes go up to 1999 and the rest stay below 200, zero included.
            // One request in five also asks for an alignment of 16, 32 or 64.
            u32 size = rng() % 3 == 0 ? rng() % 2000 : rng() % 200;
            void* p = rng() % 5 == 0 ? space->allocate_aligned(size, 16u << (rng() % 3)) : space->allocate(size);
            if (p)
                live.push_back(p);
        } else {
            size_t i = rng() % live.size();
            space->free(live[i]);
            live[i] = live.back();
            live.pop_back();
        }
        ASSERT_TRUE(space->check()) << "step " << step;
    }
    for (void* p : live)
        space->free(p);
    EXPECT_TRUE(space->check());
    // Everything merged back into one top chunk: the largest request fits again.
    void* whole = space->allocate(60000);
    EXPECT_NE(whole, nullptr);
}

using HeapDeathTest = HeapTest;

TEST_F(HeapDeathTest, DoubleFreeEndsTheProcess) {
    // The threadsafe style runs the test binary again for the dying statement, so the fatal free
    // happens in a child. The heap in this process is untouched by it and can still free b
    // afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* a = heap_.allocate(64, 8);
    void* b = heap_.allocate(64, 8);
    heap_.deallocate(a);
    EXPECT_EXIT(heap_.deallocate(a), ::testing::ExitedWithCode(255), "Heap corruption");
    heap_.deallocate(b);
}

TEST_F(HeapDeathTest, ForeignAddressEndsTheProcessWithoutBeingRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int local = 0;
    EXPECT_EXIT(heap_.deallocate(&local), ::testing::ExitedWithCode(255), "never handed out");
    void* pages_block = pages_.allocate(4096, 4);
    EXPECT_EXIT(heap_.deallocate(pages_block), ::testing::ExitedWithCode(255), "never handed out");
    pages_.deallocate(pages_block);
}

}  // namespace
}  // namespace torven
