/*
 * Tests an allocator that sends each request to one of three backing allocators: slots for small
 * sizes, pages where rounding up wastes a small enough share, and the heap for the rest. A trace
 * allocator stands in front of each, and its live counts tell which route a block took. Further
 * tests follow the set that records page blocks, compare small blocks step by step with a separate
 * trace and slot pair, and check that foreign blocks are refused without changing any total.
 */
#include "foundation/memory/generic_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/core/assert.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "lockstep_allocations.h"

namespace torven {
namespace {

class GenericTest : public ::testing::Test {
protected:
    // Declaration order matters: the slot and heap allocators draw on pages_, and generic_ uses
    // all three. Destruction runs in reverse, so generic_ goes first and pages_ last.
    PageAllocator pages_{nullptr, true};
    SlotAllocator slots_{nullptr, pages_, true};
    HeapAllocator heap_{nullptr, pages_, 2097152, true, true};
    GenericAllocator generic_{nullptr, pages_, heap_, slots_, true};
};

TEST_F(GenericTest, RoutesBySizeAndPageWaste) {
    using Route = GenericAllocator::Route;
    struct Case {
        u32 size;
        Route route;
    };
    // Counted in 4096-byte pages, 3725 leaves 371 bytes unused and takes pages, while 3724 leaves
    // 372 and goes to the heap. The limit is not a fixed number of bytes: 45057 leaves 4095 of its
    // 12 pages unused and still takes pages.
    const Case cases[] = {
        {1, Route::slot},     {1023, Route::slot},  {1024, Route::heap},  {4000, Route::page},
        {4096, Route::page},  {5000, Route::heap},  {8192, Route::page},  {3724, Route::heap},
        {3725, Route::page},  {40960, Route::page}, {45057, Route::page}, {262144, Route::page},
        {12000, Route::page}, {9000, Route::heap},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generic_.route_for(c.size), c.route) << c.size;
        void* p = generic_.allocate(c.size, 8);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x11, c.size);
        TraceAllocator& expected = c.route == Route::slot   ? generic_.slot_trace()
                                   : c.route == Route::page ? generic_.page_trace()
                                                            : generic_.heap_trace();
        EXPECT_EQ(expected.live_blocks(), 1u) << c.size;
        // Each block is freed before the next case, so the single live block accounts for the
        // whole total and for its own allocated size.
        EXPECT_EQ(generic_.total_allocated(), expected.live_bytes());
        EXPECT_EQ(generic_.allocated_size(p), expected.live_bytes());
        generic_.deallocate(p);
        EXPECT_EQ(expected.live_blocks(), 0u) << c.size;
        EXPECT_EQ(generic_.total_allocated(), 0u);
    }
}

TEST_F(GenericTest, FirstPageBlockBuildsTheSetWith19Slots) {
    EXPECT_EQ(generic_.page_block_slots(), 0u);
    void* p = generic_.allocate(8192, 16);
    EXPECT_EQ(generic_.page_block_slots(), 19u);
    EXPECT_EQ(generic_.page_block_count(), 1u);
    std::vector<void*> more;
    // With the first block this makes 41 entries, more than the 19 initial slots, so the set must
    // cope with outgrowing them and still find each block when it is freed.
    for (int i = 0; i < 40; ++i)
        more.push_back(generic_.allocate(4096, 16));
    EXPECT_EQ(generic_.page_block_count(), 41u);
    for (void* q : more)
        generic_.deallocate(q);
    generic_.deallocate(p);
    EXPECT_EQ(generic_.page_block_count(), 0u);
    EXPECT_EQ(generic_.page_trace().live_blocks(), 0u);
    EXPECT_EQ(pages_.live_block_count(), 1u);  // only the heap's first segment
}

TEST_F(GenericTest, ZeroBytesReturnNull) {
    EXPECT_EQ(generic_.allocate(0, 4), nullptr);
    EXPECT_EQ(generic_.total_allocated(), 0u);
    // allocate can return null, so freeing null must pass quietly.
    generic_.deallocate(nullptr);
}

TEST_F(GenericTest, BackingAllocatorsInOrder) {
    // The array gets its storage from a separate heap, so filling it does not disturb the counts
    // of generic_.
    HeapAllocator scratch_heap(nullptr, pages_, 65536, true, false);
    Array<Allocator*> out(scratch_heap);
    generic_.append_backing_allocators(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], &generic_.slot_trace());
    EXPECT_EQ(out[1], &generic_.heap_trace());
    EXPECT_EQ(out[2], &generic_.page_trace());
}

// Recording assert hook: the refusals of foreign blocks are asserts in checked
// builds, and must change nothing when they return.
int g_asserts = 0;
void count_assert(const char*, int, const char*, const char*) { ++g_asserts; }

// Small blocks through the default allocator land where a trace allocator
// over a slot allocator of its own puts them (the same offsets in their
// regions, in the same order), with the same counts, peaks and class records.
TEST_F(GenericTest, SmallBlocksMatchATraceOverASlotAllocator) {
    // Both slot allocators take their regions from the same pages_, so block addresses differ and
    // only offsets within regions can be compared.
    SlotAllocator reference_slots(nullptr, pages_, true);
    TraceAllocator reference(nullptr, reference_slots, true);
    test::LockstepAllocations run(generic_, reference, 12345);
    for (int step = 0; step < 20000; ++step) {
        u32 pick = run.next();
        // About three steps in five allocate, so the number of live blocks tends to grow. With
        // none live there is nothing to free, and the step allocates whatever pick says.
        if (run.empty() || pick % 5 < 3) {
            // Sizes run from 1 to the largest slot request, so each one takes the slot route;
            // alignments are powers of two from 1 to 16.
            u32 size = 1 + (run.next() >> 8) % GenericAllocator::largest_slot_request;
            u32 alignment = 1u << ((run.next() >> 4) % 5);
            // A fatal failure inside the helper only returns from the helper; this macro ends the
            // test as well.
            ASSERT_NO_FATAL_FAILURE(run.allocate(size, alignment, step));
        } else {
            run.free_one(pick >> 8);
        }
    }
    const TraceAllocator& slot = generic_.slot_trace();
    EXPECT_EQ(slot.live_blocks(), reference.live_blocks());
    EXPECT_EQ(slot.live_bytes(), reference.live_bytes());
    EXPECT_EQ(slot.peak_blocks(), reference.peak_blocks());
    EXPECT_EQ(slot.peak_bytes(), reference.peak_bytes());
    EXPECT_EQ(generic_.total_allocated(), reference.live_bytes());
    EXPECT_EQ(slots_.regions_in_use(), reference_slots.regions_in_use());
    test::expect_same_classes(slots_, reference_slots);
    run.free_all();
    EXPECT_EQ(generic_.total_allocated(), 0u);
    EXPECT_EQ(slot.live_blocks(), 0u);
}

TEST_F(GenericTest, ForeignBlocksAreRefusedAndChangeNothing) {
    void* small = generic_.allocate(64, 8);
    // It comes from the same page allocator that generic_ uses, so only the generic allocator's
    // own records can tell it apart.
    void* page_block = pages_.allocate(65536, 4);  // a page block the generic allocator never saw
    int local = 0;
    u32 total = generic_.total_allocated();
    // The hook is replaced just around the three bad frees, so a failed assert elsewhere is
    // handled as before.
    AssertHook previous = set_assert_hook(&count_assert);
    g_asserts = 0;
    generic_.deallocate(&local);
    generic_.deallocate(page_block);
    // Points 8 bytes into a live block: the region is a known one, but no block starts there.
    generic_.deallocate(static_cast<u8*>(small) + 8);
    set_assert_hook(previous);
#ifndef NDEBUG
    EXPECT_EQ(g_asserts, 3);
#endif
    // These checks apply with or without asserts: the total stays the same, and small is still
    // live and can be freed normally below.
    EXPECT_EQ(generic_.total_allocated(), total);
    EXPECT_EQ(generic_.allocated_size(&local), 0u);
    EXPECT_EQ(generic_.slot_trace().live_blocks(), 1u);
    generic_.deallocate(small);
    pages_.deallocate(page_block);
    EXPECT_EQ(generic_.total_allocated(), 0u);
}

}  // namespace
}  // namespace torven
