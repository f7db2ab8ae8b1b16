/*
 * Checks the pool that hands out tagged script temporaries from chunks of storage. Growth adds
 * chunks and leaves earlier entries where they are, emptying rewinds the count but keeps the
 * chunks, and free gives them back. The counting allocator makes this visible as live blocks; it
 * is declared before the pool in each test, so it outlives it.
 */
#include "script/temporary_pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(TemporaryPool, ReservesExactlyAndGrowsWithoutMovingEntries) {
    test::CountingAllocator allocator;
    TemporaryPool<QuaternionTemporary> pool(allocator);
    pool.reserve(4);
    EXPECT_EQ(pool.capacity(), 4u);
    std::vector<QuaternionTemporary*> made;
    // Forty entries force two steps of growth: the chunks hold 4, 14 and 28 entries, so indices 4
    // and 18 are the first of a new chunk.
    for (u32 i = 0; i < 40; ++i) {
        QuaternionTemporary* q = pool.make();
        q->x = q->y = q->z = q->w = static_cast<f32>(i);
        made.push_back(q);
    }
    // 4, then 2 x 4 + 10 = 18, then 2 x 18 + 10 = 46 entries in all.
    EXPECT_EQ(pool.chunk_count(), 3u);
    EXPECT_EQ(pool.capacity(), 46u);
    EXPECT_EQ(pool.count(), 40u);
    for (u32 i = 0; i < 40; ++i) {
        EXPECT_EQ(made[i]->tag, QuaternionTemporary::type_tag);
        EXPECT_EQ(made[i]->w, static_cast<f32>(i));
        EXPECT_TRUE(pool.contains(made[i]));
    }
    // Entries are consecutive within a chunk.
    EXPECT_EQ(made[1], made[0] + 1);
    EXPECT_EQ(made[5], made[4] + 1);
}

TEST(TemporaryPool, EmptyingKeepsStorageAndReusesItFromTheStart) {
    test::CountingAllocator allocator;
    TemporaryPool<Vector3Temporary> pool(allocator);
    pool.reserve(2);
    Vector3Temporary* first = pool.make();
    // Six entries exceed the two reserved, so more than one chunk is in use when the pool is
    // emptied.
    for (int i = 0; i < 5; ++i)
        pool.make();
    const u64 blocks = allocator.live_blocks();
    pool.empty();
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(allocator.live_blocks(), blocks);
    EXPECT_EQ(pool.make(), first);
    pool.free();
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(TemporaryPool, SetCountTagsOnlyNewEntriesAndKeepsTheirFloats) {
    test::CountingAllocator allocator;
    TemporaryPool<Vector3Temporary> pool(allocator);
    pool.reserve(3);
    Vector3Temporary* a = pool.make();
    a->x = 7;
    pool.set_count(0);
    a->tag = 0;  // a script would never do this; it shows that lowering tags nothing
    // Raising the count from 0 to 1 passes entry 0 again: its tag is written anew while x keeps
    // the 7 stored before.
    pool.set_count(1);
    EXPECT_EQ(a->tag, Vector3Temporary::type_tag);
    EXPECT_EQ(a->x, 7.0f);
    pool.set_count(30);
    EXPECT_EQ(pool.count(), 30u);
    EXPECT_GE(pool.capacity(), 30u);
    Vector3Temporary* next = pool.make();
    EXPECT_EQ(next->tag, Vector3Temporary::type_tag);
    EXPECT_EQ(pool.count(), 31u);
    EXPECT_TRUE(pool.contains(next));
}

TEST(TemporaryPool, ContainsOnlyEntryAddressesOfItsStorage) {
    test::CountingAllocator allocator;
    TemporaryPool<Matrix4x4Temporary> pool(allocator);
    pool.reserve(2);
    Matrix4x4Temporary* m = pool.make();
    const u8* bytes = reinterpret_cast<const u8*>(m);
    EXPECT_TRUE(pool.contains(m));
    EXPECT_TRUE(pool.contains(m + 1));  // storage past the count is defined (zero-filled)
    // Two entries were reserved, so m + 2 is just past the storage.
    EXPECT_FALSE(pool.contains(m + 2));
    // An address inside an entry, but not at its start, does not count.
    EXPECT_FALSE(pool.contains(bytes + 4));
    EXPECT_FALSE(pool.contains(bytes - 68));
    EXPECT_FALSE(pool.contains(nullptr));
    EXPECT_EQ((m + 1)->tag, 0u);
}

}  // namespace
}  // namespace torven
