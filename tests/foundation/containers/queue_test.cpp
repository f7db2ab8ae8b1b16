#include "foundation/containers/queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(QueueTest, FirstPushMakesSixteenAndFullRingDoubles) {
    test::CountingAllocator allocator;
    Queue<u32> queue(allocator);
    queue.push(1);
    EXPECT_EQ(queue.ring_size(), 16u);
    for (u32 i = 2; i <= 16; ++i)
        queue.push(i);
    EXPECT_EQ(queue.ring_size(), 16u);
    queue.push(17);
    EXPECT_EQ(queue.ring_size(), 32u);
    for (u32 i = 1; i <= 17; ++i)
        EXPECT_EQ(queue.pop(), i);
    EXPECT_TRUE(queue.empty());
}

// A full ring of 16 with head 10: the ten elements that had wrapped to ring
// indices 0 to 9 move to 16 to 25 and the queue keeps its order.
TEST(QueueTest, GrowingAWrappedRingKeepsTheOrder) {
    test::CountingAllocator allocator;
    Queue<u32> queue(allocator);
    for (u32 i = 0; i < 10; ++i)
        queue.push(1000 + i);
    for (u32 i = 0; i < 10; ++i)
        queue.pop();
    for (u32 i = 0; i < 16; ++i)
        queue.push(i);
    EXPECT_EQ(queue.head(), 10u);
    EXPECT_EQ(queue.ring_size(), 16u);
    queue.push(16);
    EXPECT_EQ(queue.ring_size(), 32u);
    for (u32 i = 0; i <= 16; ++i)
        EXPECT_EQ(queue[i], i);
}

// Growing by less than the ring's size with more elements wrapped than the
// new room holds: the wrapped elements must not overwrite each other.
TEST(QueueTest, ReserveLessThanDoubleOnAWrappedRing) {
    struct Case {
        u32 head;
        u32 count;
        u32 reserve;
    };
    const Case cases[] = {{10, 16, 20}, {15, 16, 17}, {1, 16, 31}, {12, 9, 18}, {3, 5, 20}, {0, 16, 24}};
    for (const Case& c : cases) {
        test::CountingAllocator allocator;
        Queue<u32> queue(allocator);
        queue.reserve(16);
        for (u32 i = 0; i < c.head; ++i)
            queue.push(0);
        for (u32 i = 0; i < c.head; ++i)
            queue.pop();
        for (u32 i = 0; i < c.count; ++i)
            queue.push(100 + i);
        queue.reserve(c.reserve);
        EXPECT_EQ(queue.ring_size(), c.reserve);
        ASSERT_EQ(queue.size(), c.count);
        for (u32 i = 0; i < c.count; ++i)
            EXPECT_EQ(queue[i], 100 + i) << "head " << c.head << " reserve " << c.reserve << " at " << i;
    }
}

TEST(QueueTest, ReserveNeverShrinks) {
    test::CountingAllocator allocator;
    Queue<u32> queue(allocator);
    queue.reserve(40);
    queue.reserve(10);
    EXPECT_EQ(queue.ring_size(), 40u);
}

TEST(QueueTest, PushingAnElementOfItsOwnFullRing) {
    test::CountingAllocator allocator;
    Queue<u32> queue(allocator);
    for (u32 i = 0; i < 16; ++i)
        queue.push(i + 1);
    queue.push(queue[3]);
    EXPECT_EQ(queue[16], 4u);
}

TEST(QueueTest, AgreesWithDeque) {
    test::CountingAllocator allocator;
    Queue<u64> queue(allocator);
    std::deque<u64> reference;
    std::mt19937 random(5);
    for (u32 step = 0; step < 100000; ++step) {
        // Phases of net growth and net shrinking wrap the ring at every size.
        bool growing = (step / 5000) % 2 == 0;
        if (random() % 10 < (growing ? 6u : 4u)) {
            u64 value = random();
            queue.push(value);
            reference.push_back(value);
        } else if (!reference.empty()) {
            ASSERT_EQ(queue.pop(), reference.front()) << "step " << step;
            reference.pop_front();
        }
        ASSERT_EQ(queue.size(), reference.size());
    }
    for (u32 i = 0; i < reference.size(); ++i)
        ASSERT_EQ(queue[i], reference[i]);
}

}  // namespace
}  // namespace torven
