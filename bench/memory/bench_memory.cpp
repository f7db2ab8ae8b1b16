// The default (generic) allocator against glibc malloc and mimalloc.
//
// Size ranges: small 16-1023 B, medium 1-256 KiB, large 1-8 MiB. Workloads:
// "pairs" allocates a block and frees it at once; "set" keeps a working set of
// live blocks per thread and replaces a random one each iteration. Every block
// gets its first byte written. Sizes and slots come from fixed tables seeded per
// thread, so all three allocators see the same sequence. Runs on 1 and 4
// threads, the allocators taking turns (rounds of interleaved runs); the goal
// lines compare medians of the small-block runs with glibc. The quick run
// takes only the small blocks, three rounds; VANTOR_BENCH_FULL=1 every range,
// five rounds.
//
// A second part measures what freed page blocks cost and hold: a 64 KiB and
// a 1 MiB block allocated, written and freed in turn, and the resident memory
// that a freed block leaves behind (it goes back to the system).
//
// mimalloc is loaded with dlopen(RTLD_LOCAL) and called through mi_malloc and
// mi_free, so that it does not replace the process's malloc.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../goal_lines.h"
#include "foundation/memory/memory.h"

namespace {

using torven::u32;

enum class Backend { vantor, glibc, mimalloc };

struct Mimalloc {
    void* (*malloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
} g_mi;

torven::Allocator* g_default = nullptr;

inline void* allocate(Backend b, u32 size) {
    switch (b) {
    case Backend::vantor:
        return g_default->allocate(size, 8);
    case Backend::glibc:
        return std::malloc(size);
    case Backend::mimalloc:
        return g_mi.malloc(size);
    }
    return nullptr;
}

inline void release(Backend b, void* p) {
    switch (b) {
    case Backend::vantor:
        g_default->deallocate(p);
        break;
    case Backend::glibc:
        std::free(p);
        break;
    case Backend::mimalloc:
        g_mi.free(p);
        break;
    }
}

struct Range {
    const char* name;
    u32 low;
    u32 high;
    u32 working_set;  // live blocks per thread in the "set" workload
};

constexpr Range ranges[] = {
    {"small", 16, 1023, 2000},
    {"medium", 1024, 262144, 200},
    {"large", 1048576, 8388608, 8},
};

constexpr u32 table_size = 4096;

struct Tables {
    std::vector<u32> sizes;
    std::vector<u32> slots;
};

Tables make_tables(const Range& r, int thread) {
    std::mt19937 rng(7919u * static_cast<unsigned>(thread + 1));
    std::uniform_int_distribution<u32> size(r.low, r.high);
    std::uniform_int_distribution<u32> slot(0, r.working_set - 1);
    Tables t;
    for (u32 i = 0; i < table_size; ++i) {
        t.sizes.push_back(size(rng));
        t.slots.push_back(slot(rng));
    }
    return t;
}

void pairs(benchmark::State& state, Backend b, Range r) {
    Tables t = make_tables(r, state.thread_index());
    u32 i = 0;
    for (auto _ : state) {
        auto* p = static_cast<char*>(allocate(b, t.sizes[i++ % table_size]));
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        release(b, p);
    }
    state.SetItemsProcessed(state.iterations());
}

void working_set(benchmark::State& state, Backend b, Range r) {
    Tables t = make_tables(r, state.thread_index());
    std::vector<char*> live(r.working_set);
    for (u32 k = 0; k < r.working_set; ++k) {
        live[k] = static_cast<char*>(allocate(b, t.sizes[k % table_size]));
        live[k][0] = 1;
    }
    u32 i = 0;
    for (auto _ : state) {
        u32 k = t.slots[i % table_size];
        release(b, live[k]);
        live[k] = static_cast<char*>(allocate(b, t.sizes[i++ % table_size]));
        live[k][0] = 1;
        benchmark::DoNotOptimize(live[k]);
    }
    for (char* p : live)
        release(b, p);
    state.SetItemsProcessed(state.iterations());
}

// Allocates, writes every page of and frees a page-served block of size
// bytes, as a large scratch buffer is used.
void page_blocks(benchmark::State& state, u32 size) {
    for (auto _ : state) {
        auto* p = static_cast<char*>(g_default->allocate(size, 16));
        for (u32 at = 0; at < size; at += 4096)
            p[at] = 1;
        benchmark::DoNotOptimize(p);
        g_default->deallocate(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The pages of a freed 1 MiB block still resident afterwards (0 when its
// memory went back to the system).
double resident_after_free() {
    const u32 size = 1u << 20;
    auto* p = static_cast<unsigned char*>(g_default->allocate(size, 16));
    std::memset(p, 1, size);
    g_default->deallocate(p);
    std::vector<unsigned char> pages(size / 4096);
    if (mincore(p, size, pages.data()) != 0)
        return 0;  // no longer mapped
    double resident = 0;
    for (unsigned char r : pages)
        resident += r & 1;
    return resident / double(pages.size());
}

bool load_mimalloc() {
    void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    g_mi.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
    g_mi.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    return g_mi.malloc && g_mi.free;
}

// Confirms that the process's malloc is still glibc's.
void report_malloc_origin() {
    Dl_info info{};
    void* (*m)(size_t) = &std::malloc;
    if (dladdr(reinterpret_cast<void*>(m), &info) && info.dli_fname)
        std::fprintf(stderr, "malloc comes from %s\n", info.dli_fname);
}

}  // namespace

int main(int argc, char** argv) {
    g_default = torven::memory_init();
    bool have_mimalloc = load_mimalloc();
    if (!have_mimalloc)
        std::fprintf(stderr, "libmimalloc.so.2 not found: the mimalloc baseline is skipped\n");
    report_malloc_origin();
    struct Named {
        Backend backend;
        const char* name;
    };
    std::vector<Named> backends = {{Backend::vantor, "vantor"}, {Backend::glibc, "glibc"}};
    if (have_mimalloc)
        backends.push_back({Backend::mimalloc, "mimalloc"});
    const bool full = bench::full_run();
    const int rounds = full ? 5 : 3;
    const double min_time = full ? 0.5 : 0.1;
    for (int round = 0; round < rounds; ++round) {
        for (const Range& r : ranges) {
            if (!full && std::string(r.name) != "small")
                continue;
            for (int threads : {1, 4}) {
                for (const char* workload : {"pairs", "set"}) {
                    for (const Named& n : backends) {
                        std::string name = std::string(workload) + "/" + r.name + "/" + n.name;
                        auto* b = std::string(workload) == "pairs"
                                      ? benchmark::RegisterBenchmark(name.c_str(), pairs, n.backend, r)
                                      : benchmark::RegisterBenchmark(name.c_str(), working_set, n.backend, r);
                        b->Threads(threads)->UseRealTime()->MinTime(min_time);
                    }
                }
            }
        }
        for (u32 size : {65536u, 1u << 20})
            benchmark::RegisterBenchmark(("page_block/" + std::to_string(size)).c_str(), page_blocks, size)
                ->MinTime(min_time);
    }
    benchmark::Initialize(&argc, argv);
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* workload : {"pairs", "set"}) {
        for (int threads : {1, 4}) {
            std::string ours = std::string(workload) + "/small/vantor";
            std::string theirs = std::string(workload) + "/small/glibc";
            // One thread: processor time (steadier on a busy machine); four:
            // real time, what the threads achieve together.
            double glibc = threads == 1 ? reporter.median_cpu(theirs) : reporter.median(theirs, threads);
            double vantor = threads == 1 ? reporter.median_cpu(ours) : reporter.median(ours, threads);
            if (glibc <= 0 || vantor <= 0)
                continue;  // filtered out
            bench::print_goal("allocator small " + std::string(workload) + " on " + std::to_string(threads) +
                                  " thread" + (threads > 1 ? "s" : "") + " vantor over glibc",
                              vantor / glibc, threads == 1 ? 1.5 : 2.0);
        }
    }
    double resident = resident_after_free();
    std::printf("a freed 1 MiB page block leaves %.0f%% of its pages resident\n", resident * 100);
    bench::print_goal("allocator resident pages of a freed 1 MiB block over its pages", resident, 0.0);
    torven::memory_shutdown();
    return 0;
}
