#include "foundation/memory/slot_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/memory/page_allocator.h"
#include "foundation/memory/poison.h"
#include "lockstep_allocations.h"

namespace torven {
namespace {

class SlotTest : public ::testing::Test {
protected:
    PageAllocator pages_{nullptr, false};
    SlotAllocator slots_{nullptr, pages_, false};
};

TEST_F(SlotTest, FirstClassThatFitsSizeAndAlignment) {
    struct Case {
        u32 size, alignment, slot;
    };
    const Case cases[] = {
        {1, 4, 4},      {4, 8, 8},        {17, 16, 32},    {0, 4, 4},       {13, 4, 16},    {41, 8, 48},
        {97, 16, 112},  {100, 32, 128},   {257, 64, 320},  {1000, 8, 1024}, {1024, 1, 1024}, {5, 1, 8},
        {300, 128, 384}, {600, 256, 768}, {2, 2, 4},
    };
    for (const Case& c : cases) {
        void* p = slots_.allocate(c.size, c.alignment);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(slots_.allocated_size(p), c.slot) << c.size << " at " << c.alignment;
        EXPECT_EQ(reinterpret_cast<u64>(p) % c.alignment, 0u);
        slots_.deallocate(p);
    }
}

// Every size with every small alignment gets the smallest slot size that is at
// least the size and a multiple of the alignment.
TEST_F(SlotTest, EverySizeGetsTheSmallestFittingSlot) {
    for (u32 alignment : {1u, 2u, 4u, 8u, 16u, 32u}) {
        for (u32 size = 0; size <= SlotAllocator::largest_slot; ++size) {
            u32 expected = 0;
            for (u32 slot : SlotAllocator::slot_sizes) {
                if (slot >= size && slot % alignment == 0) {
                    expected = slot;
                    break;
                }
            }
            void* p = slots_.allocate(size, alignment);
            ASSERT_NE(p, nullptr) << size << " at " << alignment;
            ASSERT_EQ(slots_.allocated_size(p), expected) << size << " at " << alignment;
            slots_.deallocate(p);
        }
    }
    EXPECT_EQ(pages_.live_block_count(), 0u);
}

// An allocator made to keep an empty region holds the last one back (it is
// no region in use), takes it again before asking for another, and gives it
// back when destroyed.
TEST(SlotAllocator, KeptEmptyRegionIsTakenAgainAndGivenBackAtTheEnd) {
    PageAllocator pages(nullptr, false);
    {
        SlotAllocator slots(nullptr, pages, false, true);
        void* a = slots.allocate(24, 8);
        u64 region = reinterpret_cast<u64>(a) & ~u64{65535};
        slots.deallocate(a);
        EXPECT_EQ(slots.regions_in_use(), 0u);
        EXPECT_EQ(slots.total_allocated(), 0u);
        EXPECT_EQ(pages.live_block_count(), 1u);
        void* b = slots.allocate(128, 4);
        EXPECT_EQ(reinterpret_cast<u64>(b) & ~u64{65535}, region);
        EXPECT_EQ(slots.regions_in_use(), 1u);
        EXPECT_EQ(slots.size_class(17).total_slots, slots.size_class(17).used_slots + 126u);
        slots.deallocate(b);
    }
    EXPECT_EQ(pages.live_block_count(), 0u);
    EXPECT_EQ(pages.total_allocated(), 0u);
}

// Keeping empty regions, or holding regions ready, changes no result: over a
// long random run in which regions empty and fill again, a slot allocator
// that keeps them hands out the same slot offsets within their regions, in
// the same order, with the same region and class counts, as one that gives
// every empty region back.
TEST(SlotAllocator, KeptEmptyRegionsChangeNoHandoutOrCount) {
    struct Case {
        bool keep_empty_region;
        u32 reserved;  // regions held ready before the run, and again halfway
    };
    for (const Case c : {Case{true, 0}, Case{false, 3}, Case{true, 5}}) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep_empty_region << ", reserved " << c.reserved);
        PageAllocator pages(nullptr, false);
        SlotAllocator keeping(nullptr, pages, false, c.keep_empty_region);
        SlotAllocator plain(nullptr, pages, false);
        if (c.reserved) {
            EXPECT_EQ(keeping.reserve_regions(c.reserved), c.reserved);
        }
        test::LockstepAllocations run(keeping, plain, 777);
        for (int step = 0; step < 20000; ++step) {
            if (step == 10000 && c.reserved)
                keeping.reserve_regions(c.reserved);
            // Phases of growth and of shrinking, so that regions empty often.
            bool growing = (step / 2000) % 2 == 0;
            u32 pick = run.next();
            if (run.empty() || (pick % 8) < (growing ? 5u : 2u)) {
                // Few large classes, so that slabs and regions turn over.
                u32 size = 300 + (run.next() >> 8) % 725;
                ASSERT_NO_FATAL_FAILURE(run.allocate(size, 4, step));
            } else {
                run.free_one(pick >> 8);
            }
            ASSERT_EQ(keeping.regions_in_use(), plain.regions_in_use()) << "step " << step;
        }
        test::expect_same_classes(keeping, plain);
        run.free_all();
        EXPECT_EQ(keeping.total_allocated(), 0u);
        EXPECT_EQ(plain.total_allocated(), 0u);
    }
}

// Regions held ready serve growth without a call into the backing allocator
// until they are used up; empty regions are then held again up to the count
// asked for (not only the one a keeping allocator holds), and every one goes
// back when the allocator is destroyed.
TEST(SlotAllocator, ReservedRegionsServeGrowthWithoutTheBacking) {
    PageAllocator pages(nullptr, false);
    {
        SlotAllocator slots(nullptr, pages, false, true);
        EXPECT_EQ(slots.reserve_regions(3), 3u);
        EXPECT_EQ(pages.live_block_count(), 3u);
        EXPECT_EQ(slots.regions_in_use(), 0u);
        EXPECT_EQ(slots.total_allocated(), 0u);
        // One slot in each of 12 classes takes 12 slabs: the 3 regions.
        std::vector<void*> blocks;
        for (u32 i = 0; i < 12; ++i) {
            blocks.push_back(slots.allocate(SlotAllocator::slot_sizes[i + 8], 4));
            ASSERT_NE(blocks.back(), nullptr) << i;
        }
        EXPECT_EQ(slots.regions_in_use(), 3u);
        EXPECT_EQ(pages.live_block_count(), 3u);
        blocks.push_back(slots.allocate(SlotAllocator::slot_sizes[20], 4));
        EXPECT_EQ(slots.regions_in_use(), 4u);
        EXPECT_EQ(pages.live_block_count(), 4u);
        for (void* block : blocks)
            slots.deallocate(block);
        EXPECT_EQ(slots.regions_in_use(), 0u);
        EXPECT_EQ(pages.live_block_count(), 3u);
        // Asking again maps only what is missing.
        EXPECT_EQ(slots.reserve_regions(4), 4u);
        EXPECT_EQ(pages.live_block_count(), 4u);
    }
    EXPECT_EQ(pages.live_block_count(), 0u);
    EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST_F(SlotTest, RequestsNoClassServesAreRefused) {
    struct Case {
        u32 size, alignment;
    };
    for (Case c : {Case{1025, 4}, Case{4096, 4}, Case{8, 0}, Case{600, 2048}, Case{1000, 2048}}) {
        EXPECT_EQ(slots_.allocate(c.size, c.alignment), nullptr) << c.size << " at " << c.alignment;
    }
    EXPECT_EQ(slots_.total_allocated(), 0u);
}

TEST_F(SlotTest, SlabsComeFromTheEndOfARegionAndAFifthNeedsASecond) {
    EXPECT_EQ(slots_.region_size(), 65536u);
    std::vector<void*> blocks;
    for (u32 size : {4u, 8u, 12u, 16u}) {
        blocks.push_back(slots_.allocate(size, 4));
        EXPECT_EQ(slots_.regions_in_use(), 1u);
    }
    // The first class's slab is the region's last.
    u64 region = reinterpret_cast<u64>(blocks[0]) & ~u64{65535};
    EXPECT_EQ(reinterpret_cast<u64>(blocks[0]) - region, 3u * SlotAllocator::slab_size);
    blocks.push_back(slots_.allocate(20, 4));
    EXPECT_EQ(slots_.regions_in_use(), 2u);
    EXPECT_EQ(slots_.total_allocated(), 2u * 65536);
    for (void* p : blocks)
        slots_.deallocate(p);
    EXPECT_EQ(slots_.regions_in_use(), 0u);
    EXPECT_EQ(pages_.live_block_count(), 0u);
}

TEST_F(SlotTest, EmptyRegionGoesBackToThePages) {
    const u32 per_slab = (SlotAllocator::slab_size - SlotAllocator::slab_header_size()) / 96;
    std::vector<void*> blocks;
    for (u32 i = 0; i < per_slab * 3; ++i) {
        void* p = slots_.allocate(96, 8);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(slots_.allocated_size(p), 96u);
        std::memset(p, static_cast<int>(i), 96);
        blocks.push_back(p);
    }
    EXPECT_EQ(slots_.total_allocated(), 65536u);
    EXPECT_EQ(slots_.size_class(15).used_slots, per_slab * 3);
    EXPECT_EQ(slots_.size_class(15).total_slots, per_slab * 3);
    for (u32 i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(static_cast<u8*>(blocks[i])[95], static_cast<u8>(i));
        slots_.deallocate(blocks[i]);
    }
    EXPECT_EQ(slots_.total_allocated(), 0u);
    EXPECT_EQ(pages_.total_allocated(), 0u);
    EXPECT_EQ(slots_.size_class(15).total_slots, 0u);
}

TEST_F(SlotTest, LastFreedSlotIsReusedFirst) {
    void* a = slots_.allocate(24, 8);
    void* b = slots_.allocate(24, 8);
    void* c = slots_.allocate(24, 8);
    EXPECT_EQ(static_cast<u8*>(b) - static_cast<u8*>(a), 24);
    slots_.deallocate(a);
    slots_.deallocate(b);
    EXPECT_EQ(slots_.allocate(24, 8), b);
    EXPECT_EQ(slots_.allocate(24, 8), a);
    EXPECT_EQ(static_cast<u8*>(slots_.allocate(24, 8)) - static_cast<u8*>(c), 24);
}

TEST_F(SlotTest, OwnsOnlyLiveSlotStarts) {
    auto* p = static_cast<u8*>(slots_.allocate(40, 8));
    void* pages_block = pages_.allocate(65536, 4);
    int local = 0;
    EXPECT_TRUE(slots_.owns(p));
    EXPECT_FALSE(slots_.owns(p + 4));        // inside a slot
    EXPECT_FALSE(slots_.owns(p + 40 * 50));  // never handed out
    EXPECT_FALSE(slots_.owns(pages_block));  // a page block that is no region
    EXPECT_FALSE(slots_.owns(&local));
    EXPECT_FALSE(slots_.owns(nullptr));
    pages_.deallocate(pages_block);
    slots_.deallocate(p);
    EXPECT_FALSE(slots_.owns(p));  // its region went back
}

// The one-step free of the default allocator's path: a slot gives its size
// back and is reused first, as after deallocate; any other address changes
// nothing.
TEST_F(SlotTest, DeallocateIfOwnedFreesOnlyLiveSlots) {
    u32 slot_size = 0;
    auto* p = static_cast<u8*>(slots_.allocate_slot(40, 8, &slot_size));
    auto* q = static_cast<u8*>(slots_.allocate(40, 8));
    EXPECT_EQ(slot_size, 40u);
    void* pages_block = pages_.allocate(65536, 4);
    int local = 0;
    for (void* foreign : {static_cast<void*>(p + 4), static_cast<void*>(q + 40 * 50), pages_block,
                          static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
        EXPECT_EQ(slots_.deallocate_if_owned(foreign), 0u);
        EXPECT_EQ(slots_.size_class(9).used_slots, 2u);
    }
    EXPECT_EQ(slots_.deallocate_if_owned(p), 40u);
    EXPECT_EQ(slots_.size_class(9).used_slots, 1u);
    EXPECT_EQ(slots_.allocate(37, 4), p);
    EXPECT_EQ(slots_.deallocate_if_owned(p), 40u);
    EXPECT_EQ(slots_.deallocate_if_owned(q), 40u);
    EXPECT_EQ(slots_.regions_in_use(), 0u);
    pages_.deallocate(pages_block);
}

// Slabs that belong to no class are refused: a slab given back in a region
// still in use, and the slabs of a kept empty region (taken once or never).
TEST(SlotAllocator, SlabsOutsideEveryClassOwnNothing) {
    PageAllocator pages(nullptr, false);
    SlotAllocator slots(nullptr, pages, false, true);
    // One slot in each of five classes: four slabs of a first region, then
    // the last slab of a second.
    u8* p[5];
    for (u32 k = 0; k < 5; ++k)
        p[k] = static_cast<u8*>(slots.allocate(SlotAllocator::slot_sizes[k], 4));
    ASSERT_EQ(slots.regions_in_use(), 2u);
    slots.deallocate(p[4]);  // the second region is kept, empty
    slots.deallocate(p[1]);  // a slab of the first region goes back
    ASSERT_EQ(slots.regions_in_use(), 1u);
    for (u8* stranger : {p[1], p[4], p[4] - SlotAllocator::slab_size}) {
        EXPECT_FALSE(slots.owns(stranger));
        EXPECT_EQ(slots.deallocate_if_owned(stranger), 0u);
    }
    EXPECT_TRUE(slots.owns(p[0]));
    EXPECT_EQ(slots.size_class(1).total_slots, 0u);
    EXPECT_EQ(slots.size_class(4).total_slots, 0u);
    for (u32 k : {0u, 2u, 3u})
        slots.deallocate(p[k]);
    EXPECT_EQ(slots.regions_in_use(), 0u);
}

TEST_F(SlotTest, BackingFailureChangesNothing) {
    struct Refusing final : Allocator {
        Refusing() : Allocator(nullptr) {}
        void* allocate(u32, u32) override { return nullptr; }
        void deallocate(void*) override {}
    } refusing;
    SlotAllocator slots(nullptr, refusing, false);
    EXPECT_EQ(slots.allocate(16, 4), nullptr);
    EXPECT_EQ(slots.regions_in_use(), 0u);
    EXPECT_EQ(slots.size_class(3).total_slots, 0u);
}

#ifdef TORVEN_ASAN
// Freed slots are poisoned, so a write after the free is reported.
TEST_F(SlotTest, WriteToAFreedSlotIsCaughtUnderAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* neighbour = slots_.allocate(16, 8);  // keeps the region mapped
    auto* p = static_cast<volatile u8*>(slots_.allocate(16, 8));
    slots_.deallocate(const_cast<u8*>(p));
    EXPECT_DEATH(p[8] = 1, "use-after-poison");
    slots_.deallocate(neighbour);
}
#endif

}  // namespace
}  // namespace torven
