/*
 * Checks the process-wide allocators from memory_init() to memory_shutdown(): their names and
 * order in the registry, the blocks still live near the end, and what shutdown logs about them.
 * The allocators, the registry and the log sink are global, so each test shuts down and puts back
 * any sink it replaced before the next one starts. Live counts are read through the generic
 * allocator's traces, before the shutdown that ends it.
 */
#include "foundation/memory/memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/allocator_registry.h"
#include "foundation/core/log.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/thread_memory_stack.h"
#include "foundation/memory/trace_allocator.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

// Works only between memory_init() and memory_shutdown(), since the registry is null after
// shutdown. The list is built on a scratch allocator of its own, apart from the allocators being
// tested.
std::vector<std::string> registered_names() {
    test::CountingAllocator scratch;
    Array<const char*> names(scratch);
    allocator_registry()->names(names);
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> g_log;
void record_log(const char* system, const char* message) { g_log.push_back(std::string(system) + ": " + message); }

TEST(Memory, RegistryListsTheProcessAllocatorsInCreationOrder) {
    ASSERT_FALSE(memory_initialized());
    Allocator* allocator = memory_init();
    EXPECT_EQ(allocator, &default_allocator());
    EXPECT_EQ(registered_names(),
              (std::vector<std::string>{"page_allocator", "system_allocator", "slot_allocator", "heap_allocator",
                                        "application_static_allocator", "generic_allocator", "generic_page",
                                        "generic_heap", "generic_slot"}));
    EXPECT_STREQ(default_allocator().name(), "generic_allocator");
    EXPECT_STREQ(page_allocator().name(), "page_allocator");
    EXPECT_STREQ(application_static_allocator().name(), "application_static_allocator");
    {
        TraceAllocator trace("test_trace", default_allocator());
        EXPECT_EQ(registered_names().back(), "test_trace");
        // An allocator without a name is not listed, so the count is the nine of the process plus
        // test_trace.
        TempAllocator unnamed;
        EXPECT_EQ(registered_names().size(), 10u);
    }
    EXPECT_EQ(registered_names().size(), 9u);
    memory_shutdown();
    EXPECT_EQ(allocator_registry(), nullptr);
    EXPECT_FALSE(memory_initialized());
    memory_shutdown();  // a second shutdown does nothing
}

// A world registers a trace allocator per unit: ten thousand named
// allocators must fit in the registry, beyond what the bootstrap buffer holds.
TEST(Memory, RegistryHoldsTenThousandNamedAllocators) {
    memory_init();
    {
        // The units end with this scope, which must bring the registry back from 10009 entries to
        // nine before shutdown.
        std::vector<std::unique_ptr<TraceAllocator>> units;
        for (int i = 0; i < 10000; ++i)
            units.push_back(std::make_unique<TraceAllocator>("unit", default_allocator()));
        EXPECT_EQ(registered_names().size(), 10009u);
        EXPECT_EQ(registered_names().back(), "unit");
    }
    EXPECT_EQ(registered_names().size(), 9u);
    memory_shutdown();
}

TEST(Memory, ShutdownLeavesEveryTraceWithoutLiveBlocks) {
    memory_init();
    auto& generic = static_cast<GenericAllocator&>(default_allocator());
    // Thread memory stacks on this thread and on others live on the default
    // allocator until shutdown.
    {
        TempAllocator ta;
        ta.allocate(100, 8);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([] {
            TempAllocator ta;
            ta.allocate(5000, 16);
        });
    for (auto& t : threads)
        t.join();
    // This block is not given back, yet the log must stay empty: shutdown does not report it.
    void* arena_block = application_static_allocator().allocate(64, 8);
    EXPECT_NE(arena_block, nullptr);
    void* page_block = default_allocator().allocate(8192, 8);
    default_allocator().deallocate(page_block);
    // The TempAllocators are gone and page_block is freed, so what still counts here is the thread
    // memory stacks.
    EXPECT_GT(generic.slot_trace().live_blocks(), 0u);

    g_log.clear();
    LogSink previous = set_log_sink(&record_log);
    shutdown_thread_memory_stacks();
    EXPECT_EQ(generic.slot_trace().live_blocks(), 0u);
    EXPECT_EQ(generic.heap_trace().live_blocks(), 0u);
    EXPECT_EQ(generic.page_trace().live_blocks(), 0u);
    memory_shutdown();
    set_log_sink(previous);
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST(Memory, ShutdownReportsBlocksThatWereNotGivenBack) {
    memory_init();
    default_allocator().allocate(48, 8);  // never freed
    g_log.clear();
    LogSink previous = set_log_sink(&record_log);
    memory_shutdown();
    set_log_sink(previous);
    // Checked after the shutdown and with the old sink back in place, so stopping here leaves no
    // global state behind.
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("generic_slot still holds 1 blocks"), std::string::npos) << g_log[0];
}

TEST(Memory, StartsAgainAfterShutdownWithFreshStacks) {
    for (int round = 0; round < 3; ++round) {
        memory_init();
        ThreadMemoryStack* stack = thread_memory_stack();
        ASSERT_NE(stack, nullptr);
        // A frame id of zero shows that the stack is new in each round and not carried over from
        // the last one.
        EXPECT_EQ(stack->next_frame_id(), 0u);
        EXPECT_EQ(&stack->backing(), &page_allocator());
        {
            TempAllocator ta;
            EXPECT_NE(ta.allocate(64, 8), nullptr);
        }
        EXPECT_EQ(stack->open_frame_count(), 0u);
        memory_shutdown();
    }
}

TEST(Memory, DefaultAllocatorServesEveryRouteAfterInit) {
    memory_init();
    Allocator& a = default_allocator();
    // 1023 and 1024 lie on either side of the limit for slots; the larger sizes go to the heap or
    // to pages.
    for (u32 size : {1u, 500u, 1023u, 1024u, 3000u, 4096u, 100000u, 300000u, 3000000u}) {
        auto* p = static_cast<u8*>(a.allocate(size, 16));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<u64>(p) % 16, 0u);
        p[0] = 1;
        p[size - 1] = 2;
        EXPECT_GE(a.allocated_size(p), size);
        a.deallocate(p);
    }
    EXPECT_EQ(a.total_allocated(), 0u);
    memory_shutdown();
}

}  // namespace
}  // namespace torven
