#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include "foundation/core/array.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(TraceAllocator, CountsLiveBlocksBytesAndPeaks) {
    test::CountingAllocator parent;
    TraceAllocator trace(nullptr, parent);
    void* a = trace.allocate(10, 4);
    void* b = trace.allocate(20, 4);
    void* c = trace.allocate(30, 4);
    EXPECT_EQ(trace.live_blocks(), 3u);
    EXPECT_EQ(trace.live_bytes(), 60u);
    trace.deallocate(a);
    trace.deallocate(c);
    EXPECT_EQ(trace.live_blocks(), 1u);
    EXPECT_EQ(trace.live_bytes(), 20u);
    EXPECT_EQ(trace.total_allocated(), 20u);
    EXPECT_EQ(trace.peak_blocks(), 3u);
    EXPECT_EQ(trace.peak_bytes(), 60u);
    trace.deallocate(b);
    trace.deallocate(nullptr);
    EXPECT_EQ(trace.live_blocks(), 0u);
    EXPECT_EQ(trace.peak_blocks(), 3u);
    EXPECT_EQ(parent.live_blocks(), 0u);
}

TEST(TraceAllocator, ZeroBytesAndParentFailuresCountNothing) {
    test::CountingAllocator parent;
    TraceAllocator trace(nullptr, parent);
    EXPECT_EQ(trace.allocate(0, 4), nullptr);
    EXPECT_EQ(parent.allocations, 0u);
    parent.fail_next = 1;
    EXPECT_EQ(trace.allocate(16, 4), nullptr);
    EXPECT_EQ(trace.live_blocks(), 0u);
    EXPECT_EQ(trace.peak_blocks(), 0u);
}

TEST(TraceAllocator, ReportsItsParentAsBacking) {
    test::CountingAllocator parent;
    TraceAllocator trace(nullptr, parent, false);
    test::CountingAllocator scratch;
    Array<Allocator*> backing(scratch);
    trace.append_backing_allocators(backing);
    ASSERT_EQ(backing.size(), 1u);
    EXPECT_EQ(backing[0], &parent);
    void* p = trace.allocate(33, 8);
    EXPECT_EQ(trace.allocated_size(p), 33u);
    trace.deallocate(p);
}

}  // namespace
}  // namespace torven
