/*
 * Tests the growable array: its growth rule, its searching and editing, and who owns memory and
 * elements. Plain u32 arrays cover values and positions, while Tracked elements record how many
 * objects are alive and in which order they die. The fixture resets those records before a test
 * and afterwards requires that no block and no element is left.
 */
#include "foundation/core/array.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

// Counts constructions and destructions and remembers the allocator it was
// default-constructed with.
struct Tracked {
    // Raised by each constructor and lowered by the destructor, so zero means that every element
    // built was also destroyed.
    static inline int alive = 0;
    // Values in the order of destruction, temporaries included.
    static inline std::vector<int> destroyed;
    int value = -1;
    Allocator* allocator = nullptr;

    // Lets an array hand its own allocator to elements that it creates by itself, as resize does.
    explicit Tracked(Allocator& a) : allocator(&a) { ++alive; }
    Tracked(int v) : value(v) { ++alive; }
    Tracked(const Tracked& o) : value(o.value), allocator(o.allocator) { ++alive; }
    // Assignment replaces the content of a living object, so the count of living ones stays the
    // same.
    Tracked& operator=(const Tracked& o) = default;
    ~Tracked() {
        --alive;
        destroyed.push_back(value);
    }
    bool operator==(const Tracked& o) const { return value == o.value; }
};

class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The records are static and would otherwise carry over from the test before.
        Tracked::alive = 0;
        Tracked::destroyed.clear();
    }
    void TearDown() override {
        // The arrays are locals of the test body and are already destroyed here, so whatever
        // remains is a leak.
        EXPECT_EQ(heap.live_blocks(), 0u);
        EXPECT_EQ(Tracked::alive, 0);
    }
    test::CountingAllocator heap;
};

TEST_F(ArrayTest, GrowthFollowsTwiceCapacityPlusTen) {
    Array<u32> a(heap);
    std::vector<u32> seen;
    for (u32 i = 0; i < 200; ++i) {
        a.push_back(i);
        if (seen.empty() || seen.back() != a.capacity())
            seen.push_back(a.capacity());
    }
    // Each step is 2 * capacity + 10, starting from zero: 10, 30, 70, 150, 310.
    EXPECT_EQ(seen, (std::vector<u32>{10, 30, 70, 150, 310}));
    for (u32 i = 0; i < 200; ++i)
        ASSERT_EQ(a[i], i);
}

TEST_F(ArrayTest, ResizeTakesTheLargerOfNeededAndGrowth) {
    Array<Tracked> a(heap);
    // Growth from an empty array would give only 10, so the 25 needed wins. Shrinking to 5 later
    // keeps the capacity and destroys elements 24 down to 5.
    a.resize(25);
    EXPECT_EQ(a.capacity(), 25u);
    for (u32 i = 0; i < 25; ++i) {
        EXPECT_EQ(a[i].allocator, &heap) << "elements take the array's allocator";
        a[i].value = static_cast<int>(i);
    }
    a.resize(5);
    EXPECT_EQ(a.capacity(), 25u);
    EXPECT_EQ(a.size(), 5u);
    std::vector<int> expected;
    for (int i = 24; i >= 5; --i)
        expected.push_back(i);
    EXPECT_EQ(Tracked::destroyed, expected) << "destroyed from the back";
}

TEST_F(ArrayTest, SetCapacityBelowSizeDestroysTheTailFirst) {
    Array<Tracked> a(heap);
    for (int i = 0; i < 5; ++i)
        a.push_back(Tracked(i));
    // The temporaries passed to push_back have already logged their values, so the list is emptied
    // before the step under test.
    Tracked::destroyed.clear();
    a.set_capacity(3);
    // Exactly 4 and 3 may appear: the three surviving elements keep their state without a
    // destructor call when the capacity shrinks.
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{4, 3}));
    EXPECT_EQ(a.capacity(), 3u);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2].value, 2);
}

TEST_F(ArrayTest, FreeWithoutABlockDoesNotTouchTheAllocator) {
    {
        // The inner scope makes the array's destructor run before the counters are read.
        Array<u32> a(heap);
        a.free();
    }
    EXPECT_EQ(heap.allocations, 0u);
    EXPECT_EQ(heap.deallocations, 0u);
}

TEST_F(ArrayTest, CopyHasNoSpareRoom) {
    Array<u32> a(heap);
    for (u32 i = 0; i < 4; ++i)
        a.push_back(i);
    a.set_capacity(30);
    Array<u32> b(a);
    // The copy takes room for its 4 elements and not the 30 of the source, but it does share the
    // source's allocator.
    EXPECT_EQ(b.capacity(), 4u);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(&b.allocator(), &heap);
}

TEST_F(ArrayTest, BinarySearch) {
    struct Case {
        std::vector<u32> values;
        u32 key;
        u32 expected;
    };
    // A missing key returns the size: 4 is not in {2, 5, 9}, so the result is 3. The values from
    // 0x80000000 up need unsigned comparison, since as signed numbers they would sort below 1.
    const Case cases[] = {
        {{2, 5, 9}, 5, 1}, {{2, 5, 9}, 4, 3}, {{2, 5, 9}, 10, 3}, {{2, 5, 9}, 2, 0},
        {{}, 7, 0},        {{1, 0x80000000u, 0xFFFFFFFFu}, 0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        Array<u32> a(heap);
        for (u32 v : c.values)
            a.push_back(v);
        EXPECT_EQ(a.binary_search(c.key), c.expected) << "key " << c.key;
    }
}

TEST_F(ArrayTest, RemoveTakesEveryOccurrenceAndKeepsOrder) {
    Array<u32> a(heap);
    // Two 3s stand side by side, so a removal that stepped on after closing the gap would miss the
    // second.
    for (u32 v : {1u, 3u, 3u, 2u, 3u, 4u})
        a.push_back(v);
    a.remove(3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[1], 2u);
    EXPECT_EQ(a[2], 4u);
    a.remove(99);
    EXPECT_EQ(a.size(), 3u);
    a.remove_first(2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 4u);
}

TEST_F(ArrayTest, InsertAndEraseKeepTheRest) {
    Array<u32> a(heap);
    for (u32 v : {1u, 2u, 4u})
        a.push_back(v);
    // The value goes in front of the given position: {1, 2, 4} becomes {1, 2, 3, 4}, and the
    // inserts at the end and the start complete 0 to 5. Positions are fetched anew for each call
    // because an insert can move the elements.
    a.insert(a.begin() + 2, 3);
    a.insert(a.end(), 5);
    a.insert(a.begin(), 0);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(a[i], i);
    a.erase(a.begin() + 3);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a[3], 4u);
}

TEST_F(ArrayTest, PushingAnOwnElementWhileGrowingCopiesItFirst) {
    Array<Tracked> a(heap);
    // Ten elements fill the first capacity, so the next push must grow while its argument still
    // refers to the old block.
    for (int i = 0; i < 10; ++i)
        a.push_back(Tracked(i));
    ASSERT_EQ(a.capacity(), 10u);
    a.push_back(a[3]);
    EXPECT_EQ(a[10].value, 3);
    // There is room for this one, but the elements shift up by one, so the argument must be copied
    // before its slot is overwritten.
    a.insert(a.begin(), a[10]);
    EXPECT_EQ(a[0].value, 3);
}

TEST_F(ArrayTest, SwapExchangesContents) {
    Array<u32> a(heap), b(heap);
    a.push_back(1);
    b.push_back(2);
    b.push_back(3);
    Array<u32>::swap(a, b);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], 1u);
    // Swapping an array with itself must neither lose nor free its contents.
    Array<u32>::swap(a, a);
    EXPECT_EQ(a.size(), 2u);
}

TEST_F(ArrayTest, NestedArraysTakeTheOuterAllocator) {
    Array<Array<u32>> outer(heap);
    outer.resize(3);
    outer[1].push_back(5);
    // Going from 3 to 43 elements passes the capacities 10 and 30, and the pushed array is itself
    // an element of the one that grows.
    for (int i = 0; i < 40; ++i)
        outer.push_back(outer[1]);
    EXPECT_EQ(&outer[0].allocator(), &heap);
    EXPECT_EQ(outer[40][0], 5u);
}

}  // namespace
}  // namespace torven
