// The culling kernel over 10k and 100k records in slices of 300 on 1, 4 and 8
// pool threads, against a brute-force loop on one thread (eight corners moved
// into clip space and tested against the six half-spaces).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "goal_lines.h"
#include "job_corvel/cull_kernel.h"
#include "render/render_culling.h"
#include "bench/engine_bench_main.h"

namespace torven {
namespace {

// Times one box-culling job three ways: a scalar loop over box corners, a direct call of
// cull_records on one big slice, and the same kernel submitted as jobs to a thread pool. All of
// them read a Scene's inputs and matrix and are given its outputs array, sized once so that no
// allocation falls inside a timed run. The registered benchmarks cover the two single-threaded
// ways. print_goals, which main passes to the shared runner, times the pooled way and divides it
// by the scalar loop's time.
struct Scene {
    std::vector<CullObject> inputs;
    std::vector<CullObject> outputs;
    alignas(16) f32 view_projection[16];
};

// Unit-scaled boxes scattered round a camera at the origin looking along +z
// through a 90-degree perspective (depth 0 to 1): about a quarter visible.
Scene make_scene(u32 count) {
    Scene scene;
    scene.inputs.resize(count);
    scene.outputs.resize(count);
    // The fixed seed makes runs comparable, and the first 10,000 records of the 100,000 scene
    // equal the smaller scene.
    std::mt19937 random(3);
    std::uniform_real_distribution<f32> place(-100.0f, 100.0f);
    for (u32 i = 0; i < count; ++i) {
        CullObject& record = scene.inputs[i];
        record = CullObject{};
        // Identity rotation with the translation in elements 12 to 14, so points are row vectors
        // multiplied from the left.
        record.world[0] = record.world[5] = record.world[10] = record.world[15] = 1.0f;
        record.world[12] = place(random);
        record.world[13] = place(random);
        record.world[14] = place(random);
        for (int j = 0; j < 3; ++j) {
            record.box_min[j] = -1.0f;
            record.box_max[j] = 1.0f;
        }
        record.type_id = 2;
        record.object_index = i;
        record.flags = 1;
    }
    // Clip w equals view z, and clip z is 0 at z = 0.1 and equals w at z = 1000. Boxes reach z =
    // 101 at most, so the far plane rejects none of them.
    const f32 near = 0.1f, far = 1000.0f;
    const f32 vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, far / (far - near), 1, 0, 0, -near * far / (far - near), 0};
    std::copy(vp, vp + 16, scene.view_projection);
    return scene;
}

void brute_force(Scene& scene) {
    const f32* vp = scene.view_projection;
    for (std::size_t n = 0; n < scene.inputs.size(); ++n) {
        const CullObject& in = scene.inputs[n];
        // World and view-projection are combined once per record, leaving one matrix transform per
        // corner.
        f32 m[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[r * 4 + c] = in.world[r * 4] * vp[c] + in.world[r * 4 + 1] * vp[4 + c] +
                               in.world[r * 4 + 2] * vp[8 + c] + in.world[r * 4 + 3] * vp[12 + c];
        // Counts, per half-space, the corners outside it. A box is rejected only when all eight
        // fall outside the same one, so a large box whose corners miss different planes is kept.
        int outside[6] = {};
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of corner choose max over min for x, y and z: corner 5 is max x, min
            // y, max z.
            const f32 p[3] = {corner & 1 ? in.box_max[0] : in.box_min[0], corner & 2 ? in.box_max[1] : in.box_min[1],
                              corner & 4 ? in.box_max[2] : in.box_min[2]};
            f32 clip[4];
            for (int c = 0; c < 4; ++c)
                clip[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
            // Comparing against w avoids a division that would fail or flip signs for corners at
            // or behind the camera.
            outside[0] += clip[0] + clip[3] < 0;
            outside[1] += clip[3] - clip[0] < 0;
            outside[2] += clip[1] + clip[3] < 0;
            outside[3] += clip[3] - clip[1] < 0;
            outside[4] += clip[2] < 0;
            outside[5] += clip[3] - clip[2] < 0;
        }
        CullObject out = in;
        if (std::none_of(outside, outside + 6, [](int k) { return k == 8; }))
            out.flags |= cull_flag_inside;
        scene.outputs[n] = out;
    }
}

// Keeps the minimum, because interruptions can only lengthen a run.
double best_seconds(auto&& f, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The kernel through the pool: threads - 1 workers and the calling thread.
double pooled_seconds(Scene& scene, u32 threads, u32 kernel_index) {
    // Threads must be at least 1, since the unsigned threads - 1 would wrap at 0. Setup stays
    // outside the timing, while submitting, releasing and waiting are inside it.
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), threads - 1, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    const u32 count = static_cast<u32>(scene.inputs.size());
    return best_seconds([&] {
        const u32 group = submit_culling_job(scene.outputs.data(), scene.inputs.data(), count,
                                             scene.view_projection, jobs, kernel_index);
        jobs.release_group(group);
        jobs.wait(group);
        benchmark::ClobberMemory();
    }, 20);
}

void BM_CullingBruteForce(benchmark::State& state) {
    Scene scene = make_scene(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        brute_force(scene);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CullingBruteForce)->Arg(10000)->Arg(100000);

void BM_CullingKernelOneSlice(benchmark::State& state) {
    Scene scene = make_scene(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        KernelData data{};
        data.streams[0] = {scene.inputs.data(), sizeof(CullObject), 0};
        data.streams[1] = {scene.outputs.data(), sizeof(CullObject), 1};
        // One matrix serves the whole batch, hence 0 where the record streams give their element
        // size.
        data.streams[2] = {scene.view_projection, 0, 3};
        data.stream_count = 3;
        data.item_count = static_cast<u32>(scene.inputs.size());
        cull_records(&data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CullingKernelOneSlice)->Arg(10000)->Arg(100000);

void print_goals() {
    const u32 kernel_index = kernel_registry().find_or_add("job_corvel", &cull_records);
    const u32 sizes[] = {10000, 100000};
    const u32 thread_counts[] = {1, 4, 8};
    // Paired by index with thread_counts, as ratios to the scalar loop: 0.5 is half its time.
    const double targets[] = {1.5, 0.5, 0.35};
    for (u32 size : sizes) {
        Scene scene = make_scene(size);
        const double baseline = best_seconds([&] {
            brute_force(scene);
            benchmark::ClobberMemory();
        }, 20);
        for (int t = 0; t < 3; ++t) {
            const double ours = pooled_seconds(scene, thread_counts[t], kernel_index);
            std::printf("culling %u records on %u threads: %.1f us, brute force on one thread %.1f us\n", size,
                        thread_counts[t], ours * 1e6, baseline * 1e6);
            char what[160];
            std::snprintf(what, sizeof what, "culling %uk records on %u threads vs brute-force loop on one thread",
                          size / 1000, thread_counts[t]);
            bench::print_goal(what, ours / baseline, targets[t]);
        }
    }
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
