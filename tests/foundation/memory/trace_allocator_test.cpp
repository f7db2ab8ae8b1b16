/*
 * Tests an allocator that forwards to a parent while counting live blocks, requested bytes and
 * their peaks. The parent is a counting allocator, so the tests can compare both sides and make
 * the parent fail on demand. The last test swaps the global log sink for one that collects
 * messages, to see what is logged when an allocator is destroyed with blocks still live.
 */
#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/array.h"
#include "foundation/core/log.h"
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
    // The peaks keep the highest values reached, 3 blocks and 10 + 20 + 30 = 60 bytes, however
    // much is freed later.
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
    // A request for zero bytes is answered without asking the parent.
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
    // The list has its own allocator, so its storage does not pass through the parent being
    // examined.
    test::CountingAllocator scratch;
    Array<Allocator*> backing(scratch);
    trace.append_backing_allocators(backing);
    ASSERT_EQ(backing.size(), 1u);
    EXPECT_EQ(backing[0], &parent);
    void* p = trace.allocate(33, 8);
    EXPECT_EQ(trace.allocated_size(p), 33u);
    trace.deallocate(p);
}

// Global because the sink is a plain function and carries no state of its own; the test clears it
// before use.
std::vector<std::string> g_messages;
void record_message(const char* system, const char* message) {
    g_messages.push_back(std::string(system) + ": " + message);
}

// A named allocator that goes with blocks still live names itself; one that
// got everything back, or has no name, says nothing.
TEST(TraceAllocator, NamesItselfWhenItGoesHoldingBlocks) {
    test::CountingAllocator parent;
    void* kept = nullptr;
    g_messages.clear();
    const LogSink previous = set_log_sink(&record_message);
    {
        TraceAllocator leaking("leaking_owner", parent);
        kept = leaking.allocate(24, 8);
        // Not counted, so the message below speaks of 1 block and not 2.
        leaking.allocate(0, 8);
        TraceAllocator tidy("tidy_owner", parent);
        tidy.deallocate(tidy.allocate(16, 8));
        TraceAllocator unnamed(nullptr, parent);
        unnamed.allocate(8, 8);
    }
    // Restored before the assertion, which would otherwise leave the test early with the recording
    // sink still installed.
    set_log_sink(previous);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Memory: leaking_owner still holds 1 blocks (24 bytes) as it goes");
    // The tracing allocator is gone by now, so the block goes straight back to the parent that
    // supplied it.
    parent.deallocate(kept);
}

}  // namespace
}  // namespace torven
