// Several threads allocate, free and reallocate patterned blocks of every size
// range through the default allocator at once; every block must keep its
// pattern (no overlap, no corruption) and everything must come back.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/light_lock.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {
namespace {

struct Block {
    u8* p;
    u32 size;
    u8 pattern;
};

// Looks at about 32 bytes spread over the block and at the last one, which the stride can miss:
// 1023 bytes give a stride of 32, samples at 0 to 992, then byte 1022. The size must not be zero,
// and random_size() does not return zero.
bool intact(const Block& b) {
    for (u32 i = 0; i < b.size; i += 1 + b.size / 32)
        if (b.p[i] != b.pattern)
            return false;
    return b.p[b.size - 1] == b.pattern;
}

void fill(Block& b) { std::memset(b.p, b.pattern, b.size); }

// The ranges by case are 1024 to 41023; 4033 to 32768, as page multiples less up to 63 bytes; 1 to
// 1023, or one time in sixteen 300000 to 399999; and 1 to 1023 for the other seven draws in ten.
u32 random_size(std::mt19937& rng) {
    switch (rng() % 10) {
    case 0:
        return 1024 + rng() % 40000;  // heap or pages
    case 1:
        return 4096 * (1 + rng() % 8) - rng() % 64;  // mostly pages
    case 2:
        return rng() % 16 == 0 ? 300000 + rng() % 100000 : 1 + rng() % 1023;
    default:
        return 1 + rng() % 1023;  // slots
    }
}

// Each thread has its own generator and block list, so the threads meet only in the allocators.
// Failure goes out through ok, which is only ever set to false here. An early return leaves the
// blocks in live allocated.
void worker(unsigned seed, int steps, bool* ok) {
    Allocator& a = default_allocator();
    std::mt19937 rng(seed);
    std::vector<Block> live;
    for (int step = 0; step < steps; ++step) {
        // Until 20 blocks are live each step allocates. After that, out of ten draws four
        // allocate, four free, one reallocates and one uses a TempAllocator.
        u32 action = rng() % 10;
        if (live.size() < 20 || action < 4) {
            u32 size = random_size(rng);
            auto* p = static_cast<u8*>(a.allocate(size, 1u << (rng() % 5)));
            if (!p) {
                *ok = false;
                return;
            }
            // Setting the low bit keeps the pattern from being zero, so cleared memory cannot pass
            // for an intact block.
            live.push_back({p, size, static_cast<u8>(rng() | 1)});
            fill(live.back());
        } else if (action < 8) {
            size_t i = rng() % live.size();
            if (!intact(live[i])) {
                *ok = false;
                return;
            }
            a.deallocate(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else if (action < 9) {
            size_t i = rng() % live.size();
            Block& b = live[i];
            if (!intact(b)) {
                *ok = false;
                return;
            }
            u32 size = random_size(rng);
            auto* p = static_cast<u8*>(Allocator::reallocate(a, b.p, b.size, size, 8));
            if (!p) {
                *ok = false;
                return;
            }
            // Only the shorter of the two sizes must survive: 1000 bytes cut to 300 are compared
            // over 300, and so are 300 grown to 1000. This has to come before fill() writes the
            // new pattern.
            u32 kept = size < b.size ? size : b.size;
            for (u32 k = 0; k < kept; k += 1 + kept / 16)
                if (p[k] != b.pattern) {
                    *ok = false;
                    return;
                }
            b = {p, size, static_cast<u8>(rng() | 1)};
            fill(b);
        } else {
            TempAllocator ta;
            auto* t = static_cast<u8*>(ta.allocate(1 + rng() % 6000, 8));
            std::memset(t, 0x7F, 16);
        }
    }
    for (const Block& b : live) {
        if (!intact(b))
            *ok = false;
        a.deallocate(b.p);
    }
}

TEST(MemoryStress, ThreadsShareTheDefaultAllocatorWithoutOverlap) {
    memory_init();
    constexpr int thread_count = 4;
    bool ok[thread_count] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back(worker, 1000u + t, 1500, &ok[t]);
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < thread_count; ++t)
        EXPECT_TRUE(ok[t]) << "thread " << t;
    auto& generic = static_cast<GenericAllocator&>(default_allocator());
    // The workers' TempAllocators leave thread memory stacks on the default allocator, and these
    // must go before the live counts can reach zero.
    shutdown_thread_memory_stacks();
    EXPECT_EQ(generic.slot_trace().live_blocks(), 0u);
    EXPECT_EQ(generic.heap_trace().live_blocks(), 0u);
    EXPECT_EQ(generic.page_trace().live_blocks(), 0u);
    EXPECT_EQ(generic.total_allocated(), 0u);
    memory_shutdown();
}

// The allocators' lock: threads that enter it (some of them again while they
// hold it) never overlap, so plain counters under it add up exactly.
TEST(MemoryStress, LightLockExcludesAndReenters) {
    LightLock lock;
    u64 counter = 0;
    u32 inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                OptionalLightGuard outer(&lock, true);
                // The plain variables inside and counter have no guard but the lock. A nonzero
                // value here means another thread is in the section at the same time.
                if (inside++ != 0)
                    overlapped = true;
                {
                    // One pass in three enters the lock again while already holding it. The
                    // counter goes up once per pass either way, so the total is 4 * 20000 = 80000.
                    OptionalLightGuard inner(&lock, (i + t) % 3 == 0);
                    ++counter;
                }
                --inside;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 80000u);
}

// Threads map and free page blocks of a few sizes at once (kept address
// ranges passing between them): every block comes out zeroed, the size table
// keeps every live block, and all of it goes back.
TEST(MemoryStress, PageBlocksPassBetweenThreadsZeroed) {
    PageAllocator pages(nullptr, true);
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pages, &ok, t] {
            std::mt19937 rng(77 + t);
            std::vector<std::pair<u8*, u32>> live;
            for (int step = 0; step < 3000; ++step) {
                if (live.size() < 8 && rng() % 2 == 0) {
                    u32 size = 4096u << (rng() % 5);
                    auto* p = static_cast<u8*>(pages.allocate(size, 16));
                    // The null test comes first so that a failed allocation is not read. The sizes
                    // are whole pages from 4096 to 65536, and allocated_size() must match them
                    // exactly.
                    if (!p || p[0] != 0 || p[size - 1] != 0 || pages.allocated_size(p) != size) {
                        ok[t] = false;
                        return;
                    }
                    // Dirties the whole block, so a range handed out again without being cleared
                    // would show a nonzero first or last byte.
                    std::memset(p, 0xA5, size);
                    live.emplace_back(p, size);
                } else if (!live.empty()) {
                    size_t i = rng() % live.size();
                    pages.deallocate(live[i].first);
                    live[i] = live.back();
                    live.pop_back();
                }
            }
            for (auto& [p, size] : live)
                pages.deallocate(p);
        });
    }
    for (auto& t : threads)
        t.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
    EXPECT_EQ(pages.live_block_count(), 0u);
    EXPECT_EQ(pages.total_allocated(), 0u);
}

}  // namespace
}  // namespace torven
