/*
 * Checks how SharedBlob counts its holders: copies share one data block and one separately
 * allocated count, and the last to let go frees both. The counting allocator's live_blocks() shows
 * whether anything was leaked.
 */
#include "application/save/shared_blob.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(SharedBlob, TheLastReferenceFreesDataAndCount) {
    test::CountingAllocator allocator;
    SharedBlob a = SharedBlob::allocate(allocator, 100);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(allocator.live_blocks(), 2u);
    {
        SharedBlob b = a;
        SharedBlob c;
        c = b;
        EXPECT_EQ(a.share_count(), 3);
        EXPECT_EQ(c.data(), a.data());
        // A move hands over c's reference, so the count stays at 3: a, b and moved.
        SharedBlob moved = std::move(c);
        EXPECT_TRUE(c.empty());
        EXPECT_EQ(a.share_count(), 3);
    }
    EXPECT_EQ(a.share_count(), 1);
    SharedBlob& same = a;
    a = same;  // self-assignment keeps the one reference
    EXPECT_EQ(a.share_count(), 1);
    a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(SharedBlob, EmptyWhenNothingCanBeAllocated) {
    test::CountingAllocator allocator;
    EXPECT_TRUE(SharedBlob::allocate(allocator, 0).empty());
    allocator.fail_next = 1;
    EXPECT_TRUE(SharedBlob::allocate(allocator, 8).empty());
    // The data came, the count did not: the data goes back.
    void* data = allocator.allocate(8, 16);
    // The data block already exists, so the one failure hits the count; adopt() owns the data even
    // then.
    allocator.fail_next = 1;
    EXPECT_TRUE(SharedBlob::adopt(data, allocator).empty());
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(SharedBlob, TwoThreadsReleaseCopiesOfOneBlob) {
    test::CountingAllocator allocator;
    for (int round = 0; round < 200; ++round) {
        SharedBlob blob = SharedBlob::allocate(allocator, 16);
        std::vector<SharedBlob> first(20, blob);
        std::vector<SharedBlob> second(20, blob);
        // After this only the 40 copies hold the blob, so whichever thread clears last must free
        // it, exactly once.
        blob.release();
        std::thread other([&] { second.clear(); });
        first.clear();
        other.join();
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
