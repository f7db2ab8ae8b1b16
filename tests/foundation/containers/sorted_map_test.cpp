/*
 * Checks a map that takes its keys in any order, is sorted, and is then searched by index. The
 * tests call sort after the last insertion and before looking up stored keys; a missing key is
 * reported by an index equal to the size.
 */
#include "foundation/containers/sorted_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(SortedMapTest, FindsStoredKeysAndReturnsSizeForOthers) {
    test::CountingAllocator allocator;
    SortedMap<u32, f32> map(allocator);
    EXPECT_EQ(map.find_index(3), 0u);  // empty
    map.insert(9, 0.9f);
    map.insert(2, 0.2f);
    map.insert(5, 0.5f);
    map.sort();
    struct Case {
        u32 key;
        u32 index;
    };
    // 4 lies between stored keys, 10 above and 0 below them; all three give the size, 3.
    const Case cases[] = {{2, 0}, {5, 1}, {9, 2}, {4, 3}, {10, 3}, {0, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(map.find_index(c.key), c.index) << c.key;
    EXPECT_EQ(map[map.find(5)].value, 0.5f);
}

TEST(SortedMapTest, KeysCompareAsUnsigned) {
    test::CountingAllocator allocator;
    SortedMap<i32, u32> map(allocator);
    map.insert(-1, 1);  // 0xFFFFFFFF: sorts last
    map.insert(1, 2);
    map.sort();
    EXPECT_EQ(map[0].key, 1);
    EXPECT_EQ(map[1].key, -1);
    EXPECT_EQ(map.find_index(-1), 1u);
}

TEST(SortedMapTest, AgreesWithStdMapOnRandomKeys) {
    test::CountingAllocator allocator;
    SortedMap<const void*, u32> map(allocator);
    std::map<u64, u32> reference;
    std::mt19937_64 random(11);
    for (u32 i = 0; i < 3000; ++i) {
        u64 k = (random() % 100000) * 16;
        // Only first occurrences go in, so both containers hold each key once.
        if (reference.count(k))
            continue;
        reference[k] = i;
        map.insert(reinterpret_cast<const void*>(k), i);
    }
    map.sort();
    // Keys are multiples of 16 and probes advance by 8, so at least every second probe must miss.
    for (u64 probe = 0; probe < 100000 * 16; probe += 8) {
        u32 i = map.find_index(reinterpret_cast<const void*>(probe));
        auto it = reference.find(probe);
        if (it == reference.end()) {
            ASSERT_EQ(i, map.size());
        } else {
            ASSERT_EQ(map[i].value, it->second);
        }
    }
}

}  // namespace
}  // namespace torven
