// Scene graphs: 5,000 units of 32 nodes updated by the scene-graph job with
// (a) one dirty leaf per unit and (b) every root dirty, at 1 thread and the
// full pool, against the same dirty-bit walk written with Eigen Matrix4f
// products on one thread. Reflection: a world of units with 5% moving
// and 4 dirty nodes each, per frame, against a memcpy of the bytes the frame
// holds.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if VANTOR_HAVE_EIGEN
#include <Eigen/Dense>
#endif

#include "content/unit_resource_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_world_proxy.h"
#include "world/unit.h"
#include "world/world.h"
#include "bench/engine_bench_main.h"
#include "bench/goal_lines.h"

namespace torven {
namespace {

constexpr u32 graph_units = 5000;
constexpr u32 graph_nodes = 32;
constexpr u32 world_units = 10000;

struct Pool {
    explicit Pool(u32 threads)
        : registry(default_allocator(), "main"), pool(default_allocator(), threads - 1, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
    }
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
};

u32 threads_of(int64_t arg) { return arg == 0 ? PlatformInfo::processor_count() : static_cast<u32>(arg); }

Matrix4x4 small_turn(f32 t) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[0][0] = m.m[1][1] = 0.99995f;
    m.m[0][1] = t;
    m.m[1][0] = -t;
    m.m[3][0] = 0.1f;
    return m;
}

// A binary tree of 32 nodes per unit.
struct Graphs {
    Graphs() {
        graphs.reserve(graph_units);
        for (u32 u = 0; u < graph_units; ++u) {
            auto graph = std::make_unique<SceneGraph>(graph_nodes);
            for (u32 i = 0; i < graph_nodes; ++i) {
                graph->local[i] = small_turn(0.001f * static_cast<f32>(i));
                graph->parents[i] = i == 0 ? -1 : static_cast<i32>((i - 1) / 2);
                graph->names[i] = i;
                graph->mark_dirty(static_cast<i32>(i));
            }
            graph->update_world_transforms(nullptr);
            pointers.push_back(graph.get());
            graphs.push_back(std::move(graph));
        }
        masks.resize(graph_units * 64);
    }
    void dirty(bool roots) {
        const Matrix4x4 pose = small_turn(0.002f);
        for (SceneGraph* g : pointers)
            g->set_local_pose(roots ? 0 : static_cast<i32>(graph_nodes - 1), &pose);
    }
    std::vector<std::unique_ptr<SceneGraph>> graphs;
    std::vector<SceneGraph*> pointers;
    std::vector<u8> masks;
};

// Made on first use, freed before the allocators shut down.
std::unique_ptr<Graphs> g_graphs;
Graphs& graphs() {
    if (!g_graphs)
        g_graphs = std::make_unique<Graphs>();
    return *g_graphs;
}

void run_scene_graph_job(JobSystem& jobs, Graphs& g) {
    KernelDescriptor kernel("scene_graph_update_job", 0);
    kernel.set_update_function(&scene_graph_update_kernel);
    KernelDescriptorWriter writer(&kernel);
    writer.set_stream(0, {g.pointers.data(), sizeof(SceneGraph*)}, 0);
    writer.set_stream(1, {g.masks.data(), 64}, 1);
    kernel.set_count(graph_units);
    KernelSplit split(&kernel);
    split.alignment = 4;
    jobs.wait(jobs.run_kernel(kernel, &split));
}

#if VANTOR_HAVE_EIGEN
using EigenMatrix = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

EigenMatrix to_eigen(const Matrix4x4& m) { return Eigen::Map<const EigenMatrix>(&m.m[0][0]); }

// The same graphs as plain Eigen arrays and the same dirty-bit walk.
struct EigenGraphs {
    EigenGraphs()
        : local(graph_units * graph_nodes), world(graph_units * graph_nodes), parents(graph_nodes),
          dirty(graph_units, 0) {
        for (u32 i = 0; i < graph_nodes; ++i)
            parents[i] = i == 0 ? -1 : static_cast<i32>((i - 1) / 2);
        for (u32 u = 0; u < graph_units; ++u)
            for (u32 i = 0; i < graph_nodes; ++i)
                local[u * graph_nodes + i] = to_eigen(small_turn(0.001f * i));
    }
    void dirty_all(bool roots) {
        const EigenMatrix pose = to_eigen(small_turn(0.002f));
        for (u32 u = 0; u < graph_units; ++u) {
            const u32 node = roots ? 0 : graph_nodes - 1;
            local[u * graph_nodes + node] = pose;
            dirty[u] = 1ull << node;
        }
    }
    void update() {
        for (u32 u = 0; u < graph_units; ++u) {
            u64 bits = dirty[u];
            EigenMatrix* l = &local[u * graph_nodes];
            EigenMatrix* w = &world[u * graph_nodes];
            for (u32 i = 0; i < graph_nodes; ++i) {
                const i32 parent = parents[i];
                const bool is_dirty = (bits >> i) & 1u;
                if (!is_dirty && (parent < 0 || !((bits >> parent) & 1u)))
                    continue;
                bits |= 1ull << i;
                w[i] = parent < 0 ? l[i] : EigenMatrix(l[i] * w[parent]);
            }
            dirty[u] = 0;
        }
    }
    std::vector<EigenMatrix, Eigen::aligned_allocator<EigenMatrix>> local, world;
    std::vector<i32> parents;
    std::vector<u64> dirty;
};

EigenGraphs& eigen_graphs() {
    static EigenGraphs g;
    return g;
}
#endif

// range(0): 0 one leaf per unit, 1 every root; range(1): threads (0 = all).
void BM_SceneGraphJob(benchmark::State& state) {
    Pool pool(threads_of(state.range(1)));
    Graphs& g = graphs();
    for (auto _ : state) {
        g.dirty(state.range(0) == 1);
        run_scene_graph_job(pool.jobs, g);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(graph_units * graph_nodes),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

#if VANTOR_HAVE_EIGEN
void BM_SceneGraphEigen(benchmark::State& state) {
    EigenGraphs& g = eigen_graphs();
    for (auto _ : state) {
        g.dirty_all(state.range(0) == 1);
        g.update();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(graph_units * graph_nodes),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_SceneGraphEigen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif
BENCHMARK(BM_SceneGraphJob)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"roots", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A world of world_units units of 8 nodes; 5% are set moving each frame with 4
// dirty nodes. The render side only resets the frame.
struct ReflectionWorld {
    explicit ReflectionWorld(u32 threads) : pool(threads) {
        proxy.exchange_frame(&frame);
        content::UnitSource source = content::minimal_unit_source();
        for (u32 i = 1; i < 8; ++i)
            source.nodes.push_back(content::UnitNodeSource{content::identity_matrix(), content::identity_matrix(),
                                                           static_cast<std::int32_t>(i - 1), i});
        const std::vector<std::uint8_t> bytes = content::write_unit_resource(source);
        MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
        StreamReader reader(SharedBuffer::view(buffer));
        resource = load_unit_resource(Id64(1u), reader, default_allocator(), nullptr);
        world = std::make_unique<World>(nullptr, &pool.jobs, &proxy, WorldSubsystems{}, nullptr);
        for (u32 i = 0; i < world_units; ++i)
            world->spawn_unit(resource, nullptr, nullptr);
        frame.reset();
    }
    ~ReflectionWorld() {
        world.reset();
        unload_unit_resource(resource, default_allocator(), nullptr);
    }
    // One frame; returns the bytes of its matrix blocks.
    u32 step() {
        const Matrix4x4 pose = small_turn(0.001f);
        const Array<Unit*>& units = world->units();
        for (u32 i = 0; i < world_units / 20; ++i) {
            Unit* unit = units[i * 20];
            world->set_unit_moving(unit);
            for (i32 node = 4; node < 8; ++node)
                unit->scene_graph.set_local_pose(node, &pose);
        }
        world->update(1 / 60.0f);
        u32 bytes = 0;
        for (u32 b = 1; b < frame.blocks_in_use; ++b)
            bytes += frame.block(b).end();
        frame.reset();
        return bytes;
    }
    Pool pool;
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    UnitResource* resource = nullptr;
    std::unique_ptr<World> world;
};

void BM_Reflection(benchmark::State& state) {
    ReflectionWorld w(threads_of(state.range(0)));
    u32 bytes = 0;
    for (auto _ : state)
        bytes = w.step();
    state.counters["bytes_per_frame"] = bytes;
}
BENCHMARK(BM_Reflection)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The fastest of runs timed runs (after one warm-up): the machine is shared,
// so the minimum is the steadiest estimate of the cost itself.
template <class F>
double seconds_per_run(F f, int runs) {
    f();
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = took < best ? took : best;
    }
    return best;
}

void print_goal(const char* what, double ratio, double target) {
    std::printf("goal: %s ratio %.2f target <= %.2f %s\n", what, ratio, target, ratio <= target ? "met" : "NOT met");
}

// The goal lines, measured side by side after the benchmarks.
void print_goals() {
#if VANTOR_HAVE_EIGEN
    Graphs& g = graphs();
    EigenGraphs& e = eigen_graphs();
    for (int roots = 1; roots >= 0; --roots) {
        Pool one(1);
        const double ours = seconds_per_run([&] { g.dirty(roots); run_scene_graph_job(one.jobs, g); }, 50);
        const double eigen = seconds_per_run([&] { e.dirty_all(roots); e.update(); }, 50);
        std::printf("scene graph %s: %.2f ns per node (1 thread), Eigen %.2f\n", roots ? "all roots dirty" : "one leaf",
                    ours * 1e9 / (graph_units * graph_nodes), eigen * 1e9 / (graph_units * graph_nodes));
        print_goal(roots ? "scene graph job, every root dirty, 1 thread, vs Eigen Matrix4f walk"
                         : "scene graph job, one dirty leaf per unit, 1 thread, vs Eigen Matrix4f walk",
                   ours / eigen, 1.50);
    }
#else
    std::printf("Eigen (libeigen3-dev) not found: scene-graph baseline skipped\n");
#endif
    // The frame against a copy of its bytes, in interleaved rounds on one
    // processor (the first this program may run on: a thread that moves
    // finds cold caches, and either side may be the one moved). Each round
    // times 40 frames and 40 runs of 64 copies (one copy, a few
    // microseconds, is too short to time alone: the timer and any
    // interruption weigh on it). The goal is the fastest frame of all rounds
    // over the fastest copy: on a shared machine the fastest is the
    // steadiest estimate of the cost itself, and the rounds give each side
    // the same moments of the machine. Its spread is that of the same ratio
    // taken over each fifth of the rounds alone (rounds 1, 6, 11, ...; 2, 7,
    // ...), each a fifth as many samples. The copy goes between two buffers
    // of fixed alignment: page-aligned, the destination half a page further
    // on than the source, so that no run copies between addresses a
    // multiple of 4 KiB apart (loads then wait on stores to unrelated lines)
    // and another not. Unpinned, with buffers wherever the heap put them,
    // this ratio read 38.7 to 55.3 between runs of this program.
    cpu_set_t allowed, one;
    const bool pinned = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    if (pinned) {
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ReflectionWorld w(1);
    u32 bytes = w.step();
    // Where the copy's pages lie in physical memory decides how well they
    // share the caches, and that stays for a buffer's life: one pair of
    // buffers copied 3.7 us in one run of this program and 6.8 in the next
    // on a quiet machine. The copy goes between each of eight pairs made
    // apart, and the fastest pair counts.
    constexpr size_t page = 4096;
    constexpr int pairs = 8;
    std::vector<u8> storage[pairs];
    u8* from[pairs] = {};
    u8* to[pairs] = {};
    auto place_buffers = [&](u32 size) {
        const size_t span = (size + page - 1) / page * page + page / 2;
        for (int p = 0; p < pairs; ++p) {
            storage[p].assign(2 * span + page, 1);
            u8* base = storage[p].data() + (page - reinterpret_cast<uintptr_t>(storage[p].data()) % page) % page;
            from[p] = base;
            to[p] = base + span;
        }
    };
    place_buffers(bytes);
    u32 placed = bytes;
    constexpr int copies_per_run = 64, runs_per_round = 40, parts = 5;
    const int rounds = std::max(bench::rounds(35), parts);
    double frame = 1e30, copy = 1e30;
    double part_frame[parts], part_copy[parts];
    std::fill(part_frame, part_frame + parts, 1e30);
    std::fill(part_copy, part_copy + parts, 1e30);
    for (int round = 0; round < rounds; ++round) {
        const double round_frame = seconds_per_run([&] { bytes = w.step(); }, runs_per_round);
        if (bytes > placed) {
            place_buffers(bytes);
            placed = bytes;
        }
        double round_copy = 1e30;
        for (int p = 0; p < pairs; ++p)
            round_copy = std::min(round_copy, seconds_per_run([&] {
                for (int c = 0; c < copies_per_run; ++c) {
                    std::memcpy(to[p], from[p], bytes);
                    benchmark::ClobberMemory();
                }
            }, runs_per_round / 4) / copies_per_run);
        frame = std::min(frame, round_frame);
        copy = std::min(copy, round_copy);
        part_frame[round % parts] = std::min(part_frame[round % parts], round_frame);
        part_copy[round % parts] = std::min(part_copy[round % parts], round_copy);
    }
    if (pinned)
        sched_setaffinity(0, sizeof allowed, &allowed);
    double lowest = 1e30, highest = 0;
    for (int p = 0; p < parts; ++p) {
        lowest = std::min(lowest, part_frame[p] / part_copy[p]);
        highest = std::max(highest, part_frame[p] / part_copy[p]);
    }
    std::printf("reflection: %u bytes per frame, %.1f us per frame (1 thread), memcpy %.2f us; %d rounds, ratio %.1f, "
                "over each fifth of the rounds %.1f-%.1f\n",
                bytes, frame * 1e6, copy * 1e6, rounds, frame / copy, lowest, highest);
    print_goal("world update with reflection (10000 units, 5% moving, 1 thread) vs memcpy of its bytes", frame / copy,
               50.0);
    std::fflush(stdout);
    g_graphs.reset();
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
