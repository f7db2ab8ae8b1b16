/*
 * Follows share counting on input buffers: handles built from a buffer and its heap count their
 * copies, and the release that drops the last share destroys the buffer and frees its memory.
 * Handles made by view neither count nor destroy. A recording buffer adds to a counter in its
 * destructor, so a test can tell exactly when destruction happens, and a counting heap shows
 * blocks left behind.
 */
#include "foundation/io/shared_buffer.h"

#include <gtest/gtest.h>

#include "support/counting_allocator.h"

namespace torven {
namespace {

// Records its own destruction.
class RecordingInput final : public InputBuffer {
public:
    explicit RecordingInput(int& destroyed) : destroyed_(destroyed) {}
    ~RecordingInput() override { ++destroyed_; }
    void refill() override {}

private:
    int& destroyed_;
};

TEST(SharedBufferTest, LastReleaseDestroysAndFreesBufferAndCount) {
    test::CountingAllocator heap;
    int destroyed = 0;
    {
        SharedBuffer first(heap.make_new<RecordingInput>(destroyed), heap);
        EXPECT_EQ(first.share_count(), 1);
        SharedBuffer second(first);
        SharedBuffer third;
        third = second;
        EXPECT_EQ(first.share_count(), 3);
        // Three handles share the buffer here; this release leaves two, so the buffer lives until
        // first and third go out of scope.
        second.release();
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(first.share_count(), 2);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(heap.live_blocks(), 0u);
}

TEST(SharedBufferTest, AssigningOverTheOnlyShareOfTheSameBufferKeepsIt) {
    test::CountingAllocator heap;
    int destroyed = 0;
    SharedBuffer a(heap.make_new<RecordingInput>(destroyed), heap);
    SharedBuffer& alias = a;
    // The only share is assigned to itself through a reference: dropping the old share before
    // taking the new one would reach zero and destroy the buffer.
    a = alias;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a.share_count(), 1);
    SharedBuffer b(a);
    // Both handles already share this buffer, so one share given up and one taken leave the count
    // at 2.
    a = b;
    EXPECT_EQ(a.share_count(), 2);
}

TEST(SharedBufferTest, ViewNeverDeletes) {
    int destroyed = 0;
    {
        RecordingInput buffer(destroyed);
        {
            SharedBuffer view = SharedBuffer::view(buffer);
            SharedBuffer copy(view);
            EXPECT_EQ(copy.input(), &buffer);
            // A view keeps no count, so this is 0 even with two handles on the buffer.
            EXPECT_EQ(copy.share_count(), 0);
        }
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedBufferTest, KindIsKept) {
    int destroyed = 0;
    RecordingInput buffer(destroyed);
    SharedBuffer view = SharedBuffer::view(buffer);
    EXPECT_FALSE(view.is_output());
    EXPECT_EQ(view.output(), nullptr);
    EXPECT_TRUE(SharedBuffer().empty());
}

}  // namespace
}  // namespace torven
