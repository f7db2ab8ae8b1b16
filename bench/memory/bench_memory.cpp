// The default (generic) allocator against glibc malloc and mimalloc.
//
// Size ranges: small 16-1023 B, medium 1-256 KiB, large 1-8 MiB. Workloads:
// "pairs" allocates a block and frees it at once; "set" keeps a working set of
// live blocks per thread and replaces a random one each iteration. Every block
// gets its first byte written. Sizes and slots come from fixed tables seeded per
// thread, so all three allocators see the same sequence. Runs on 1 and 4
// threads; compare medians over repetitions:
//   bench_memory --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// mimalloc is loaded with dlopen(RTLD_LOCAL) and called through mi_malloc and
// mi_free, so that it does not replace the process's malloc.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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
    for (const Range& r : ranges) {
        for (int threads : {1, 4}) {
            for (const Named& n : backends) {
                std::string suffix = std::string(r.name) + "/" + n.name;
                benchmark::RegisterBenchmark(("pairs/" + suffix).c_str(), pairs, n.backend, r)
                    ->Threads(threads)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("set/" + suffix).c_str(), working_set, n.backend, r)
                    ->Threads(threads)
                    ->UseRealTime();
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
