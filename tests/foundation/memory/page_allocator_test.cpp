/*
 * Checks the page allocator's rounding, size table and running total, and asks the system through
 * mincore whether freed pages have really gone. Each test builds its own allocator and compares
 * allocated_size and total_allocated with figures it works out itself. Sizes are reported after
 * rounding to whole pages, so the totals move in steps of 4096 bytes and return to zero once every
 * block is back.
 */
#include "foundation/memory/page_allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

namespace torven {
namespace {

TEST(PageAllocator, RoundsToWholePagesOn64KiBBoundaries) {
    PageAllocator pages(nullptr, true);
    ASSERT_EQ(pages.page_size(), 4096u);
    struct Case {
        u32 size, expected;
    };
    // One byte takes a full page, 4097 bytes spill into a second page (8192), and 100000 bytes
    // need 25 pages, which is 102400.
    for (Case c : {Case{1, 4096}, Case{4096, 4096}, Case{4097, 8192}, Case{65536, 65536}, Case{100000, 102400}}) {
        void* p = pages.allocate(c.size, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<u64>(p) % 65536, 0u);
        EXPECT_EQ(pages.allocated_size(p), c.expected) << c.size;
        EXPECT_EQ(pages.total_allocated(), c.expected);
        // Writes the rounded size, not the requested one, so the tail of the last page must be
        // usable too.
        std::memset(p, 0xCD, c.expected);
        pages.deallocate(p);
        EXPECT_EQ(pages.total_allocated(), 0u);
    }
}

// A freed block's memory goes back to the system: its pages are no longer
// resident (or no longer mapped), and a block of the same size handed out
// afterwards reads as zero whatever the freed one held.
TEST(PageAllocator, FreedBlocksGoBackToTheSystemAndComeBackZeroed) {
    PageAllocator pages(nullptr, true);
    for (u32 size : {4096u, 65536u, 1u << 20}) {
        for (int round = 0; round < 3; ++round) {
            auto* p = static_cast<u8*>(pages.allocate(size, 16));
            ASSERT_NE(p, nullptr);
            // From the second round on, a block reused without clearing would show the 0xCD bytes
            // written by the round before.
            for (u32 i = 0; i < size; ++i)
                ASSERT_EQ(p[i], 0) << "size " << size << " byte " << i;
            std::memset(p, 0xCD, size);
            pages.deallocate(p);
            std::vector<unsigned char> resident(size / 4096);
            // mincore fails when the range is no longer mapped, which also counts as given back;
            // only a range still mapped has its residency bits checked.
            if (mincore(p, size, resident.data()) == 0) {
                for (unsigned char r : resident)
                    EXPECT_EQ(r & 1, 0) << "a freed page of a " << size << "-byte block is still resident";
            }
        }
    }
}

TEST(PageAllocator, SizeTableKnowsOnlyLiveBlockStarts) {
    PageAllocator pages(nullptr, false);
    auto* p = static_cast<u8*>(pages.allocate(8192, 4));
    // An address inside a live block, even on a page boundary, is not a key of the table.
    EXPECT_EQ(pages.allocated_size(p + 4096), 0u);
    int local = 0;
    EXPECT_EQ(pages.allocated_size(&local), 0u);
    EXPECT_EQ(pages.allocated_size(nullptr), 0u);
    pages.deallocate(p);
    EXPECT_EQ(pages.allocated_size(p), 0u);
    pages.deallocate(nullptr);
}

TEST(PageAllocator, ManyBlocksInAnyOrderKeepTheirSizes) {
    PageAllocator pages(nullptr, false);
    std::mt19937 rng(7);
    std::vector<std::pair<void*, u32>> live;
    u32 total = 0;
    for (int i = 0; i < 1500; ++i) {
        // The empty check comes first because the other branch takes a remainder by live.size().
        // Otherwise two draws in three allocate, so the set of live blocks tends to grow.
        if (live.empty() || rng() % 3 != 0) {
            // Whole pages from 4096 to 20480 bytes, so rounding leaves the size unchanged and it
            // can be compared directly.
            u32 size = 4096 * (1 + rng() % 5);
            void* p = pages.allocate(size, 4);
            ASSERT_NE(p, nullptr);
            live.push_back({p, size});
            total += size;
        } else {
            size_t k = rng() % live.size();
            ASSERT_EQ(pages.allocated_size(live[k].first), live[k].second);
            pages.deallocate(live[k].first);
            total -= live[k].second;
            // The last entry fills the gap, so this must follow the uses of live[k] above.
            live[k] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(pages.total_allocated(), total);
    }
    EXPECT_EQ(pages.live_block_count(), live.size());
    for (auto& [p, size] : live)
        EXPECT_EQ(pages.allocated_size(p), size);
    // The destructor unmaps what is left.
}

TEST(PageAllocator, RefusesSizesBeyondTheAddressableTotal) {
    PageAllocator pages(nullptr, false);
    // Rounded up to whole pages this would be 2^32 bytes, one more than a u32 can hold.
    EXPECT_EQ(pages.allocate(0xFFFFFFFFu, 4), nullptr);
    EXPECT_EQ(pages.total_allocated(), 0u);
}

}  // namespace
}  // namespace torven
