/*
 * Exercises a ring that passes variable-sized records and plain pointers from one producer to one
 * consumer, in order. Each entry takes a 4-byte link word besides its payload, so the tests choose
 * capacities and sizes that force wrapping, refusal and exact fits. The threaded tests pair the
 * ring's non-waiting calls with its two events, waiting on drained after a refused post and on
 * has_data after a failed take. Records carry a tag and a pattern derived from it, so a lost,
 * reordered or damaged record shows up on reading.
 */
#include "foundation/threads/blocking_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/counting_allocator.h"

namespace torven {
namespace {

// A record as the ring sees it: {tag, total size} and then size - 8 bytes of
// a pattern derived from the tag.
struct Record {
    u32 tag;
    // Counts the whole record, tag and size included. post gets only a pointer, so this field is
    // where it learns the length.
    u32 size;
    u8 bytes[120];
};

Record make_record(u32 tag, u32 size) {
    Record r{};
    r.tag = tag;
    r.size = size;
    // Written as i + 8 < size because size - 8 would wrap round for a size below 8. Tag 2 with
    // size 10 fills two bytes, 62 and 63. A size above 128 would run past the array.
    for (u32 i = 0; i + 8 < size; ++i)
        r.bytes[i] = static_cast<u8>(tag * 31 + i);
    return r;
}

// The assertions return from this helper only, so the calling test carries on after a mismatch.
void expect_record(const Record& r, u32 tag, u32 size) {
    ASSERT_EQ(r.tag, tag);
    ASSERT_EQ(r.size, size);
    for (u32 i = 0; i + 8 < size; ++i)
        ASSERT_EQ(r.bytes[i], static_cast<u8>(tag * 31 + i)) << "byte " << i << " of record " << tag;
}

void* as_pointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

class BlockingRingBufferTest : public ::testing::Test {
protected:
    test::CountingAllocator allocator;
};

TEST_F(BlockingRingBufferTest, PointerRingHoldsItsCapacityAndWrapsAfterTwoTakes) {
    // 32 pointer entries of a link word and a pointer each.
    BlockingRingBuffer ring(allocator, 32 * BlockingRingBuffer::pointer_entry_size);
    for (uintptr_t i = 1; i <= 32; ++i)
        ASSERT_TRUE(ring.post_pointer(as_pointer(i))) << i;
    EXPECT_FALSE(ring.post_pointer(as_pointer(33)));

    void* taken = nullptr;
    ASSERT_TRUE(ring.take_pointer(taken));
    EXPECT_EQ(taken, as_pointer(1));
    // The first take frees 12 bytes at the start, exactly one entry, and the post must still fail;
    // after the second, 24 bytes are free and it succeeds. A wrapped entry may not end right at
    // the reader's position.
    EXPECT_FALSE(ring.post_pointer(as_pointer(33))) << "the wrapped entry needs more room before the reader";
    ASSERT_TRUE(ring.take_pointer(taken));
    EXPECT_EQ(taken, as_pointer(2));
    ASSERT_TRUE(ring.post_pointer(as_pointer(33)));

    for (uintptr_t i = 3; i <= 33; ++i) {
        ASSERT_TRUE(ring.take_pointer(taken));
        EXPECT_EQ(taken, as_pointer(i));
    }
    EXPECT_FALSE(ring.take_pointer(taken));
}

TEST_F(BlockingRingBufferTest, RecordThatDoesNotFitAtTheEndIsPlacedAtTheStart) {
    BlockingRingBuffer ring(allocator, 64);
    Record a = make_record(1, 24), b = make_record(2, 24), c = make_record(3, 20), out{};
    ASSERT_TRUE(ring.post(&a));  // link 0, record 4..28
    ASSERT_TRUE(ring.post(&b));  // link 28, record 32..56
    ASSERT_TRUE(ring.take(&out, sizeof out));
    expect_record(out, 1, 24);
    // With its link word c needs 24 bytes: too many for 56..64, but 0..24 ends before the reader's
    // next entry at 28.
    ASSERT_TRUE(ring.post(&c)) << "8 bytes remain at the end, 28 before the reader";
    ASSERT_TRUE(ring.take(&out, sizeof out));
    expect_record(out, 2, 24);
    ASSERT_TRUE(ring.take(&out, sizeof out));
    expect_record(out, 3, 20);
    EXPECT_FALSE(ring.take(&out, sizeof out));
}

TEST_F(BlockingRingBufferTest, EventsTrackDataAndDraining) {
    BlockingRingBuffer ring(allocator, 64);
    EXPECT_TRUE(ring.drained().is_set());
    EXPECT_FALSE(ring.has_data().is_set());

    ASSERT_TRUE(ring.post_pointer(as_pointer(7)));
    EXPECT_TRUE(ring.has_data().is_set());
    EXPECT_FALSE(ring.drained().is_set());

    void* taken;
    ASSERT_TRUE(ring.take_pointer(taken));
    EXPECT_TRUE(ring.has_data().is_set()) << "cleared only when the consumer finds the ring empty";
    EXPECT_FALSE(ring.take_pointer(taken));
    EXPECT_FALSE(ring.has_data().is_set());
    EXPECT_TRUE(ring.drained().is_set());
}

TEST_F(BlockingRingBufferTest, ResetEmptiesTheRing) {
    BlockingRingBuffer ring(allocator, 64);
    ASSERT_TRUE(ring.post_pointer(as_pointer(1)));
    ring.reset();
    void* taken;
    EXPECT_FALSE(ring.take_pointer(taken));
    EXPECT_TRUE(ring.drained().is_set());
    EXPECT_FALSE(ring.has_data().is_set());
}

TEST_F(BlockingRingBufferTest, LargestRecordIsCapacityLessTheLinkWord) {
    BlockingRingBuffer ring(allocator, 64);
    // With a link word the first needs 68 bytes of the 64 and the second exactly 64. The second
    // therefore fits only if its post starts at offset 0, although the pointer entry taken before
    // it ended at 12.
    Record too_big = make_record(1, 64), largest = make_record(2, 60), out{};
    EXPECT_FALSE(ring.post(&too_big));
    // Empty rings start over at the beginning, wherever the last record ended.
    ASSERT_TRUE(ring.post_pointer(as_pointer(1)));
    void* taken;
    ASSERT_TRUE(ring.take_pointer(taken));
    ASSERT_TRUE(ring.post(&largest));
    ASSERT_TRUE(ring.take(&out, sizeof out));
    expect_record(out, 2, 60);
}

TEST_F(BlockingRingBufferTest, OddRecordSizesStayInsideTheStorage) {
    // 60 + 4 bytes of storage, exactly what the allocator hands out: a link
    // word placed past the end would be caught by the address checker.
    BlockingRingBuffer ring(allocator, 60);
    u32 next_post = 0, next_take = 0;
    Record out{};
    for (u32 step = 0; step < 2000; ++step) {
        // Sizes cycle through 9, 14 and 19, none of them a multiple of 4. The reading side works
        // out the same formula from its own count, so no list of posted sizes is needed.
        u32 size = 9 + (next_post * 5) % 15;
        Record r = make_record(next_post, size);
        if (ring.post(&r)) {
            ++next_post;
        } else {
            ASSERT_TRUE(ring.take(&out, sizeof out)) << "a ring that refuses must hold something";
            expect_record(out, next_take, 9 + (next_take * 5) % 15);
            ++next_take;
        }
    }
    while (ring.take(&out, sizeof out)) {
        expect_record(out, next_take, 9 + (next_take * 5) % 15);
        ++next_take;
    }
    EXPECT_EQ(next_take, next_post);
    // Each step posts or takes one record and takes cannot outnumber posts, so 2000 steps contain
    // at least 1000 posts.
    EXPECT_GT(next_post, 500u);
}

TEST_F(BlockingRingBufferTest, OneProducerOneConsumerSoak) {
    constexpr u32 count = 20000;
    BlockingRingBuffer ring(allocator, 100);
    // Gives sizes from 8 to 36, so an entry needs at most 40 of the 100 bytes and a refused post
    // can succeed once the consumer has emptied the ring.
    auto size_of = [](u32 tag) { return 8 + (tag * 7) % 29; };
    std::thread producer([&] {
        for (u32 tag = 0; tag < count; ++tag) {
            Record r = make_record(tag, size_of(tag));
            while (!ring.post(&r))
                ring.drained().wait();
        }
    });
    Record out{};
    for (u32 tag = 0; tag < count;) {
        if (!ring.take(&out, sizeof out)) {
            ring.has_data().wait();
            continue;
        }
        expect_record(out, tag, size_of(tag));
        ++tag;
    }
    producer.join();
}

TEST_F(BlockingRingBufferTest, PushBlockingWaitsForTheConsumer) {
    constexpr uintptr_t count = 20000;
    BlockingRingBuffer ring(allocator, 4 * BlockingRingBuffer::pointer_entry_size);
    std::thread producer([&] {
        for (uintptr_t i = 1; i <= count; ++i)
            ring.push_blocking(as_pointer(i));
    });
    for (uintptr_t expected = 1; expected <= count;) {
        void* taken;
        if (!ring.take_pointer(taken)) {
            ring.has_data().wait();
            continue;
        }
        EXPECT_EQ(taken, as_pointer(expected));
        ++expected;
    }
    producer.join();
}

// Misuse that would otherwise cut a record silently or wait for ever ends the
// program with a message.
TEST_F(BlockingRingBufferTest, MisuseIsAFatalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BlockingRingBuffer ring(allocator, 64);
            Record r = make_record(1, 40);
            ring.post(&r);
            u8 small[16];
            ring.take(small, sizeof small);
        },
        ::testing::ExitedWithCode(255), "record of 40 bytes was taken into a destination of 16 bytes");
    // A pointer entry needs 12 bytes, so at these capacities no take could ever make room for the
    // push.
    for (u32 capacity : {0u, 4u, 8u}) {
        EXPECT_EXIT(
            {
                BlockingRingBuffer ring(allocator, capacity);
                ring.push_blocking(as_pointer(1));
            },
            ::testing::ExitedWithCode(255), "cannot hold one pointer")
            << "capacity " << capacity;
    }
    // The smallest ring that holds a pointer still works.
    BlockingRingBuffer ring(allocator, 12);
    ring.push_blocking(as_pointer(7));
    void* taken = nullptr;
    ASSERT_TRUE(ring.take_pointer(taken));
    EXPECT_EQ(taken, as_pointer(7));
}

}  // namespace
}  // namespace torven
