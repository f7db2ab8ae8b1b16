/*
 * Checks a chained hash map that keeps its entries in one array: first the home slots, where a
 * key's index is its hash modulo the slot count, then an overflow area for keys that collide. The
 * small tests pin exact indices, sizes and free list values, so they depend on the hash values and
 * the order of insertions. The randomized helper replays the same operations on the map and on
 * std::unordered_map and compares the two as it goes.
 */
#include "foundation/containers/hash_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

using Map = HashMap<u32, u32>;
constexpr u32 not_found = Map::not_found;

class HashMapTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, so its local maps are already destroyed and a block
    // still live here was leaked by one of them.
    void TearDown() override { EXPECT_EQ(allocator.live_blocks(), 0u); }

    // A key other than the ones given whose home slot in a map of num_slots is slot.
    static u32 key_in_slot(u32 slot, u32 num_slots, std::initializer_list<u32> taken = {}) {
        // The search uses the map's own rule, hash modulo slot count, so slot has to be below
        // num_slots or no key ever matches. The result is the same for the same arguments, which
        // is why callers pass the earlier keys to get another one.
        for (u32 k = 1;; ++k) {
            bool used = false;
            for (u32 t : taken)
                used |= t == k;
            if (!used && KeyHash<u32>()(k) % num_slots == slot)
                return k;
        }
    }

    // Walks every entry and checks the map's bookkeeping against expected keys.
    template <class M>
    static void expect_consistent(const M& map, size_t expected_size) {
        // The keys are counted three ways that must agree: by asking every entry, home slots and
        // overflow alike, by the map's own counter, and by iterating.
        u32 holding = 0;
        for (u32 i = 0; i < map.num_entries(); ++i)
            holding += map.holds_key(i);
        EXPECT_EQ(holding, map.used());
        EXPECT_EQ(map.used(), expected_size);
        u32 iterated = 0;
        for (auto it = map.begin(); it != map.end(); ++it)
            ++iterated;
        EXPECT_EQ(iterated, map.used());
    }

    test::CountingAllocator allocator;
};

TEST_F(HashMapTest, NewMapFindsNothingAndFirstInsertionBuildsNineteenSlots) {
    Map map(allocator);
    EXPECT_EQ(map.find(1), not_found);
    map.remove(1);  // nothing to remove, no division by zero
    EXPECT_TRUE(map.is_full());
    EXPECT_EQ(allocator.allocations, 0u);
    map[1] = 10;
    EXPECT_EQ(map.num_slots(), 19u);
    // 19 home slots at indices 0 to 18 and 8 overflow entries at 19 to 26 make 27.
    EXPECT_EQ(map.num_entries(), 27u);
    EXPECT_EQ(map.overflow_left(), 8u);
    EXPECT_EQ(map.find(1), 5u);  // 0x9A2792E6 % 19
    EXPECT_EQ(map.value(5), 10u);
}

TEST_F(HashMapTest, OverflowCountOfARebuild) {
    struct Case {
        u32 slots;
        u32 overflow;
    };
    const Case cases[] = {{19, 8}, {39, 15}, {100, 38}, {1, 1}, {79, 30}, {1000, 371}};
    for (const Case& c : cases)
        EXPECT_EQ(Map::overflow_count_for(c.slots), c.overflow) << c.slots;
}

TEST_F(HashMapTest, KeysLandInTheirHomeSlots) {
    Map map(allocator);
    map[2] = 0;
    EXPECT_EQ(map.find(2), 18u);  // 0x90210F61 % 19
    HashMap<Id64, u32> ids(allocator);
    // The second argument is the high word, which serves as the hash: 19 * 7 = 133 leaves
    // remainder 0, so the id lands in slot 0.
    ids[Id64(0xDEADu, 19u * 7)] = 1;
    EXPECT_EQ(ids.find(Id64(0xDEADu, 19u * 7)), 0u);
    EXPECT_EQ(ids.find(Id64(0xBEEFu, 19u * 7)), not_found);  // same slot, other low word
}

// The home slot is the hash modulo the slot count for every 32-bit hash,
// including the ones next to multiples of the slot count and the largest.
struct IdentityHash {
    u32 operator()(u32 key) const { return key; }
};

TEST_F(HashMapTest, HomeSlotIsTheHashModuloTheSlotCount) {
    for (u32 num_slots : {1u, 2u, 19u, 39u, 65537u, 99991u}) {
        // The last value is the largest multiple of num_slots that fits in 32 bits: for 19 slots
        // 4294967295 % 19 is 5, giving 4294967290, which must land in slot 0.
        for (u32 hash : {0u, 1u, num_slots - 1, num_slots, num_slots + 1, 0x7FFFFFFFu, 0x9A2792E6u, 0xFFFFFFFEu,
                         0xFFFFFFFFu, 0xFFFFFFFFu - 0xFFFFFFFFu % num_slots}) {
            HashMap<u32, u32, IdentityHash> map(num_slots, 1, allocator);
            map[hash] = 1;
            EXPECT_EQ(map.find(hash), hash % num_slots) << "hash " << hash << ", " << num_slots << " slots";
        }
    }
}

TEST_F(HashMapTest, RebuildsOnlyWhenFullWithTwiceTheKeysPlusOne) {
    Map map(allocator);
    u32 rebuilds = 0;
    for (u32 k = 1; k <= 200; ++k) {
        bool was_full = map.is_full();
        // Read before the insertion, since a rebuild sizes itself from the keys already stored,
        // without the one being added: 19 keys give 2 * 19 + 1 = 39 slots.
        u32 used_before = map.used();
        u32 slots_before = map.num_slots();
        map[k] = k * 3;
        if (was_full) {
            ++rebuilds;
            u32 expected = 2 * used_before + 1 > 19 ? 2 * used_before + 1 : 19;
            EXPECT_EQ(map.num_slots(), expected) << "key " << k;
            EXPECT_EQ(map.num_entries(), expected + Map::overflow_count_for(expected));
        } else {
            EXPECT_EQ(map.num_slots(), slots_before) << "key " << k;
        }
    }
    EXPECT_GE(rebuilds, 3u);
    for (u32 k = 1; k <= 200; ++k)
        ASSERT_EQ(map.value(map.find(k)), k * 3);
    expect_consistent(map, 200);
}

TEST_F(HashMapTest, TheCheckRunsEvenForAnExistingKey) {
    Map map(allocator);
    u32 k = 1;
    // A map that is not built yet reports full as well, so the slot count is tested too. When the
    // loop ends, k - 1 keys are stored.
    while (!(map.num_slots() == 19 && map.is_full()))
        map[k++] = 0;
    map[1] = 5;  // present, yet the full map is rebuilt first
    EXPECT_EQ(map.num_slots(), 2 * (k - 1) + 1);
}

TEST_F(HashMapTest, RemovingAChainHeadMovesTheNextKeyHomeAndReusesTheEntry) {
    Map map(allocator);
    map[1] = 100;
    u32 second = key_in_slot(5, 19, {1});
    map[second] = 200;
    EXPECT_EQ(map.find(second), 19u);  // the first overflow entry

    map.remove(1);
    EXPECT_EQ(map.find(1), not_found);
    // A chain starts in its home slot, so with key 1 gone the second key moves from entry 19 to
    // entry 5; otherwise a lookup starting at slot 5 would not reach it.
    EXPECT_EQ(map.find(second), 5u);
    EXPECT_EQ(map.value(5), 200u);
    // The list head is the freed index with the top bit set, here 0x80000013; -1 stands for an
    // empty list, as checked after the reuse below.
    EXPECT_EQ(map.free_head(), static_cast<i32>(19u | 0x80000000u));
    EXPECT_EQ(map.used(), 1u);

    u32 third = key_in_slot(5, 19, {1, second});
    map[third] = 300;
    EXPECT_EQ(map.find(third), 19u);  // the freed entry again, not a new one
    EXPECT_EQ(map.overflow_left(), 7u);
    EXPECT_EQ(map.free_head(), -1);
}

TEST_F(HashMapTest, RemovingFromTheMiddleOfAChain) {
    Map map(allocator);
    u32 a = key_in_slot(3, 19);
    u32 b = key_in_slot(3, 19, {a});
    u32 c = key_in_slot(3, 19, {a, b});
    map[a] = 1;
    map[b] = 2;
    map[c] = 3;
    map.remove(b);
    EXPECT_EQ(map.find(b), not_found);
    EXPECT_EQ(map.value(map.find(a)), 1u);
    EXPECT_EQ(map.value(map.find(c)), 3u);
    map.remove(b);  // absent: nothing changes
    map.remove(key_in_slot(3, 19, {a, b, c}));
    expect_consistent(map, 2);
}

TEST_F(HashMapTest, RemoveAndInsertAgainKeepsUsed) {
    Map map(allocator);
    for (u32 k = 0; k < 10; ++k)
        map[k] = k;
    map.remove(4);
    map[4] = 4;
    EXPECT_EQ(map.used(), 10u);
    expect_consistent(map, 10);
}

TEST_F(HashMapTest, RemovedEntriesAreEmptyAndSkippedByIteration) {
    HashMap<u32, String> map(allocator);
    map[7] = String("seven");
    map[8] = String("eight");
    map.remove(7);
    u32 seen = 0;
    for (auto& entry : map) {
        EXPECT_EQ(entry.key, 8u);
        EXPECT_STREQ(entry.value.c_str(), "eight");
        ++seen;
    }
    EXPECT_EQ(seen, 1u);
}

TEST_F(HashMapTest, KeysSharingOneHomeSlotNeverOverrunTheEntries) {
    // Ids whose high words are equal all share one home slot at every size;
    // a rebuild must still find room for the whole chain.
    HashMap<Id64, u32> map(allocator);
    // Nine such keys take one home slot and all 8 overflow entries of a 19-slot map, and 2 * 9 + 1
    // is 19 again, so the usual rebuild size would leave no entry for the tenth.
    for (u32 i = 0; i < 300; ++i)
        map[Id64(i, 0x5A5A5A5Au)] = i;
    for (u32 i = 0; i < 300; ++i)
        ASSERT_EQ(*map.lookup(Id64(i, 0x5A5A5A5Au)), i);
    expect_consistent(map, 300);
}

TEST_F(HashMapTest, FindOrMakeOnAFullMapGrowsInsteadOfWritingPastTheEnd) {
    Map map(19, 0, allocator);  // no overflow area at all
    u32 a = key_in_slot(0, 19);
    u32 b = key_in_slot(0, 19, {a});
    // Both keys want slot 0 and there is no overflow entry, so both can be kept only if the map is
    // rebuilt. That may move them, hence the checks look for presence and not for an index.
    map.find_or_make(a);
    map.find_or_make(b);
    EXPECT_NE(map.find(a), not_found);
    EXPECT_NE(map.find(b), not_found);
    expect_consistent(map, 2);
}

TEST_F(HashMapTest, StringKeysAndValuesLiveOnTheMapsAllocator) {
    HashMap<String, String> map(allocator);
    map[String("alpha")] = String("1");
    map[String("beta")] = String("2");
    for (int i = 0; i < 100; ++i)
        map[String(std::to_string(i).c_str())] = String("n");
    ASSERT_NE(map.lookup(String("alpha")), nullptr);
    EXPECT_STREQ(map.lookup(String("alpha"))->c_str(), "1");
    EXPECT_EQ(map.lookup(String("gamma")), nullptr);
    for (auto& entry : map)
        EXPECT_EQ(entry.key.allocator(), &allocator);
    map.remove(String("alpha"));
    EXPECT_EQ(map.lookup(String("alpha")), nullptr);
    expect_consistent(map, 101);
}

TEST_F(HashMapTest, PointerKeys) {
    HashMap<const void*, u32> map(allocator);
    u32 objects[64];
    for (u32 i = 0; i < 64; ++i)
        map[&objects[i]] = i;
    for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(*map.lookup(&objects[i]), i);
}

TEST_F(HashMapTest, SetInsertEraseContains) {
    HashSet<u64> set(allocator);
    // Each key repeats k in both 32-bit halves, for example 0x0000000500000005 for 5. The 12345
    // erased below fills only the low half, so it was never inserted.
    for (u64 k = 0; k < 100; ++k)
        set.insert(k * 0x100000001ull);
    EXPECT_EQ(set.used(), 100u);
    EXPECT_TRUE(set.contains(5 * 0x100000001ull));
    set.erase(5 * 0x100000001ull);
    set.erase(12345);
    EXPECT_FALSE(set.contains(5 * 0x100000001ull));
    expect_consistent(set, 99);
}

// A long random run of inserts, finds and removes agrees with std::unordered_map.
template <class Key, class MakeKey>
void run_against_unordered_map(test::CountingAllocator& allocator, MakeKey make_key, u32 key_range, u32 seed) {
    using M = HashMap<Key, u32>;
    constexpr u32 absent = M::not_found;
    M map(allocator);
    std::unordered_map<u32, u32> reference;
    std::mt19937 random(seed);
    for (u32 step = 0; step < 60000; ++step) {
        u32 k = random() % key_range;
        // Half of the steps insert or overwrite, three in ten look up and two in ten remove. The
        // last write to a key decides whether it is present, so about 5 in 7 keys are live once
        // the run has settled.
        u32 op = random() % 10;
        if (op < 5) {
            u32 value = random();
            map[make_key(k)] = value;
            reference[k] = value;
        } else if (op < 8) {
            u32 i = map.find(make_key(k));
            auto it = reference.find(k);
            if (it == reference.end()) {
                ASSERT_EQ(i, absent) << "step " << step;
            } else {
                ASSERT_NE(i, absent) << "step " << step;
                ASSERT_EQ(map.value(i), it->second);
            }
        } else {
            map.remove(make_key(k));
            reference.erase(k);
        }
        ASSERT_EQ(map.used(), reference.size());
    }
    u32 live = 0;
    for (auto& entry : map) {
        (void)entry;
        ++live;
    }
    EXPECT_EQ(live, reference.size());
}

TEST_F(HashMapTest, AgreesWithUnorderedMapOnU32Keys) {
    run_against_unordered_map<u32>(allocator, [](u32 k) { return k; }, 3000, 1);
    run_against_unordered_map<u32>(allocator, [](u32 k) { return k; }, 40, 2);
}

TEST_F(HashMapTest, AgreesWithUnorderedMapOnId64Keys) {
    // Few distinct high words: many keys share home slots.
    run_against_unordered_map<Id64>(allocator, [](u32 k) { return Id64(k, k % 97); }, 3000, 3);
}

TEST_F(HashMapTest, AgreesWithUnorderedMapOnStringKeys) {
    std::vector<std::string> names;
    for (u32 k = 0; k < 500; ++k)
        names.push_back("name_" + std::to_string(k));
    // The keys are views into names, which is filled before the run and outlives it; key_range
    // must not exceed its 500 elements.
    run_against_unordered_map<String>(allocator, [&names](u32 k) { return String(names[k].c_str()); }, 500, 4);
}

}  // namespace
}  // namespace torven
