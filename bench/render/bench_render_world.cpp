// Reflection into a render world: 5,000 scene graphs of 20 nodes, every node
// changed each frame. One frame is the proxy-side writes of every matrix
// message plus RenderWorld::update; the baseline is a memcpy of the frame's
// bytes. After the warm-up frame, no allocation may happen.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/threads/thread_allocator.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/counting_allocator.h"
#include "bench/engine_bench_main.h"

namespace torven {
namespace {

// Measures how fast changed node matrices travel from the proxy into the render world. A
// Reflection creates the graphs once; each frame call then writes a message per graph into the
// proxy's frame, swaps that frame for a fresh one and lets the world apply it. The world and the
// proxy share a counting allocator, so print_goals can report time against a memcpy as well as
// allocations after the warm-up.
constexpr u32 node_count = 20;

// Only the presence of the variable counts, so setting it to 0 also selects 20,000 graphs.
u32 unit_count() { return std::getenv("VANTOR_BENCH_FULL") ? 20000 : 5000; }

struct Reflection {
    Reflection() {
        proxy.exchange_frame(world.take_frame());
        std::vector<Matrix4x4> nodes(node_count, matrix4x4_identity());
        handles.resize(unit_count());
        for (RenderObjectOwner& owner : handles)
            proxy.create_scene_graph(owner, node_count, nodes.data());
        apply();
    }
    // Takes back the frame the proxy still holds and returns it to the world before either is
    // destroyed.
    ~Reflection() { world.return_frame(proxy.exchange_frame(nullptr)); }

    // Writes every graph's matrices, as the reflection job does.
    void write(f32 t) {
        CommandStream& block = proxy.frame()->block(0);
        // One message per graph: a header followed by 20 entries, each a matrix with its 16-bit
        // node index. The loop advances by the entry size constant, not by the bytes copied.
        const u32 size = matrix_update_header_size + node_count * matrix_update_entry_size;
        for (const RenderObjectOwner& owner : handles) {
            u8* payload = static_cast<u8*>(block.write_message(matrix_update_message_kind, size));
            const u32 header[4] = {render_object_type_scene_graph, owner.render_handle, node_count,
                                   matrix_update_header_size};
            std::memcpy(payload, header, sizeof header);
            u8* entry = payload + matrix_update_header_size;
            for (u32 n = 0; n < node_count; ++n, entry += matrix_update_entry_size) {
                Matrix4x4 m = matrix4x4_identity();
                // t differs from frame to frame, so every matrix really changes.
                m.m[3][0] = t;
                m.m[3][1] = static_cast<f32>(n);
                const i16 node = static_cast<i16>(n);
                std::memcpy(entry, &m, sizeof m);
                std::memcpy(entry + sizeof m, &node, sizeof node);
            }
        }
    }
    u32 apply() {
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        // The size is read while the filled frame is still held, before the world gets it back.
        // write uses block 0 alone, so no other block is added.
        const u32 bytes = filled->first_stream.end() + filled->block(0).end() + filled->late_stream.end();
        world.update(*filled, nullptr);
        world.return_frame(filled);
        // Part of the measured frame too, as both callers time the whole of frame.
        world.update_matrices();
        return bytes;
    }
    u32 frame(f32 t) {
        write(t);
        return apply();
    }

    // Declared first so that it outlives the world and the proxy, which allocate through it.
    test::CountingAllocator counting;
    RenderWorld world{counting};
    RenderWorldProxy proxy{counting, nullptr};
    std::vector<RenderObjectOwner> handles;
};

void BM_ReflectionToRenderWorld(benchmark::State& state) {
    Reflection r;
    r.frame(0);
    f32 t = 1;
    for (auto _ : state)
        r.frame(t += 1);
    // Counts nodes, not graphs: 5,000 * 20 = 100,000 per iteration by default.
    state.SetItemsProcessed(state.iterations() * unit_count() * node_count);
}
BENCHMARK(BM_ReflectionToRenderWorld)->Unit(benchmark::kMicrosecond)->UseRealTime();

template <class F>
double best_seconds(F f, int runs) {
    // One untimed call warms caches and storage before the fastest of the timed runs is picked.
    f();
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void print_goals() {
    Reflection r;
    f32 t = 0;
    // Two frames alternate between the proxy and the render world: both
    // reach their full size in the warm-up.
    r.frame(t += 1);
    u32 bytes = r.frame(t += 1);
    const u64 allocations = r.counting.allocations;
    const double ours = best_seconds([&] { bytes = r.frame(t += 1); }, 20);
    // best_seconds calls the frame 1 + 20 times, so this is the total of 21 frames, and a single
    // allocation misses the goal.
    const u64 after = r.counting.allocations - allocations;
    std::vector<u8> from(bytes), to(bytes);
    const double copy = best_seconds([&] {
        std::memcpy(to.data(), from.data(), bytes);
        // Makes the copied bytes count as used, so the compiler cannot drop the memcpy.
        benchmark::ClobberMemory();
    }, 100);
    std::printf("reflection to render world: %u units x %u nodes, %u bytes per frame, %.1f us, memcpy %.1f us, "
                "%llu allocations after warm-up\n",
                unit_count(), node_count, bytes, ours * 1e6, copy * 1e6, static_cast<unsigned long long>(after));
    // A frame of 300 us against a copy of 20 us gives 15, within the target of 30.
    const double ratio = ours / copy;
    std::printf("goal: proxy writes and RenderWorld::update (all nodes changed) vs memcpy of the frame bytes ratio "
                "%.2f target <= 30.00 %s\n",
                ratio, ratio <= 30.0 ? "met" : "NOT met");
    std::printf("goal: allocations per frame after warm-up ratio %.2f target <= 0.00 %s\n",
                static_cast<double>(after), after == 0 ? "met" : "NOT met");
    std::fflush(stdout);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
