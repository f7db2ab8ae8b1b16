// The thread pool's cost per empty job, and a parallel loop of 1,000,000
// small items through run_kernel against a serial loop and oneTBB's
// parallel_for on the same work, on 2 threads and on every processor.
//
// Thread counts count the caller: "2 threads" is one pool worker plus the
// main thread, and a TBB arena of concurrency 2.

#include <benchmark/benchmark.h>
#ifdef VANTOR_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "../goal_report.h"

namespace torven {
namespace {

constexpr u32 loop_items = 1000000;

// One small item: a few floating-point operations, read one array, write one.
inline float work(float x) { return std::sqrt(x * x + 1.0f) * 0.5f + x; }

struct LoopData {
    std::vector<float> in = std::vector<float>(loop_items);
    std::vector<float> out = std::vector<float>(loop_items);
    LoopData() {
        for (u32 i = 0; i < loop_items; ++i)
            in[i] = static_cast<float>(i % 1000) * 0.001f;
    }
};

LoopData& loop_data() {
    static LoopData data;
    return data;
}

void loop_kernel(KernelData* slice) {
    auto* in = static_cast<const float*>(slice->streams[0].pointer);
    auto* out = static_cast<float*>(slice->streams[1].pointer);
    u32 count = slice->item_count;
    for (u32 i = 0; i < count; ++i)
        out[i] = work(in[i]);
}

// A registry and a pool of threads - 1 workers plus the calling thread, kept
// for the whole run of one thread count. Job blocks come from the registry's
// allocator: the engine's "thread" allocator, or the C heap to show the
// pool's own cost apart from the engine allocators'.
struct PoolFixture {
    PoolFixture(u32 threads, Allocator& blocks)
        : registry(blocks, "main"), pool(default_allocator(), threads - 1, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
    }
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
};

u32 all_threads() { return PlatformInfo::processor_count(); }

void BM_Serial(benchmark::State& state) {
    LoopData& data = loop_data();
    for (auto _ : state) {
        for (u32 i = 0; i < loop_items; ++i)
            data.out[i] = work(data.in[i]);
        benchmark::DoNotOptimize(data.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * loop_items);
}

SystemAllocator& heap_blocks() {
    static SystemAllocator allocator(nullptr);
    return allocator;
}

// range(0): threads (0: every processor); range(1): 0 engine allocators, 1 C heap.
void BM_RunKernel(benchmark::State& state) {
    u32 threads = state.range(0) == 0 ? all_threads() : static_cast<u32>(state.range(0));
    PoolFixture fixture(threads, state.range(1) == 0 ? static_cast<Allocator&>(*thread_allocator()) : heap_blocks());
    LoopData& data = loop_data();
    KernelDescriptor kernel("bench_loop", 0);
    kernel.set_update_function(&loop_kernel);
    kernel.set_count(loop_items);
    KernelDescriptorWriter writer(&kernel);
    writer.set_stream(0, {data.in.data(), sizeof(float)}, 0);
    writer.set_stream(1, {data.out.data(), sizeof(float)}, 0);
    for (auto _ : state) {
        fixture.jobs.wait(fixture.jobs.run_kernel(kernel, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * loop_items);
    state.counters["threads"] = threads;
}

#ifdef VANTOR_HAVE_TBB
void BM_TbbParallelFor(benchmark::State& state) {
    u32 threads = state.range(0) == 0 ? all_threads() : static_cast<u32>(state.range(0));
    tbb::task_arena arena(static_cast<int>(threads));
    LoopData& data = loop_data();
    for (auto _ : state) {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<u32>(0, loop_items), [&](const tbb::blocked_range<u32>& r) {
                for (u32 i = r.begin(); i != r.end(); ++i)
                    data.out[i] = work(data.in[i]);
            });
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * loop_items);
    state.counters["threads"] = threads;
}

#endif

void empty_job(JobContext*) {}

// Cost per empty job: groups of 1000 empty jobs submitted in one call and
// waited for.
void BM_EmptyJobs(benchmark::State& state) {
    u32 threads = state.range(0) == 0 ? all_threads() : static_cast<u32>(state.range(0));
    PoolFixture fixture(threads, *thread_allocator());
    std::vector<JobDesc> descs(1000, JobDesc{&empty_job, nullptr, "empty", 0});
    for (auto _ : state) {
        u32 group = fixture.pool.create_group();
        fixture.pool.add_jobs(group, 1000, descs.data(), no_group);
        fixture.pool.finish_job(group);
        fixture.pool.wait(group);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["threads"] = threads;
}

#ifdef VANTOR_HAVE_TBB
void BM_TbbEmptyTasks(benchmark::State& state) {
    u32 threads = state.range(0) == 0 ? all_threads() : static_cast<u32>(state.range(0));
    tbb::task_arena arena(static_cast<int>(threads));
    for (auto _ : state) {
        arena.execute([] {
            tbb::task_group group;
            for (int i = 0; i < 1000; ++i)
                group.run([] {});
            group.wait();
        });
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["threads"] = threads;
}
#endif

// Thread counts: 1 (the caller alone), 2, and 0 meaning every processor.
BENCHMARK(BM_Serial)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunKernel)
    ->ArgsProduct({{1, 2, 0}, {0, 1}})
    ->ArgNames({"threads", "heap_blocks"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_EmptyJobs)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
#ifdef VANTOR_HAVE_TBB
BENCHMARK(BM_TbbParallelFor)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TbbEmptyTasks)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

void print_goals(const bench::GoalReporter& reporter) {
#ifdef VANTOR_HAVE_TBB
    std::string all = "every processor, " + std::to_string(all_threads()) + " threads";
    reporter.print_goal("empty job, 1 thread, pool / oneTBB task_group", "BM_EmptyJobs/1/real_time",
                        "BM_TbbEmptyTasks/1/real_time", 1.5);
    reporter.print_goal(("empty job, " + all + ", pool / oneTBB task_group").c_str(), "BM_EmptyJobs/0/real_time",
                        "BM_TbbEmptyTasks/0/real_time", 1.5);
    reporter.print_speedup_goal(("1M items speed-up, " + all + ", run_kernel / oneTBB parallel_for").c_str(),
                                "BM_RunKernel/threads:0/heap_blocks:0/real_time", "BM_TbbParallelFor/0/real_time",
                                0.9);
#else
    (void)reporter;
    std::printf("goal: thread pool against oneTBB skipped: oneTBB was not found at build time\n");
#endif
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    torven::create_thread_allocator(torven::application_static_allocator());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    torven::print_goals(reporter);
    benchmark::Shutdown();
    torven::destroy_thread_allocator(torven::application_static_allocator());
    torven::memory_shutdown();
    return 0;
}
