// Blending 500 units of 64 bones, two layers of two crossfading entries each,
// plain and with blend sets, on one thread and on the whole pool, writing the
// poses into the units' scene graphs. Baselines: the same nlerp loop over the
// same poses on one thread, and memcpy of the pose bytes as the floor.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "../goal_lines.h"
#include "animation/animation_blender.h"
#include "animation/animation_player.h"
#include "animation/animation_resources.h"
#include "content/animation_writer.h"
#include "foundation/memory/memory.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_handle.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "world/scene_graph.h"

namespace torven {
namespace {

// Measures how long a blend update takes for a fixed crowd of units. Scene builds the whole setup
// untimed: clips, scene graphs, one blender per unit and four running crossfades, and then each
// timed iteration is one blenders.update(). FlatPoses holds poses of the same count and size in
// plain arrays for the two baselines, which use neither the blender nor the scene graphs. main
// runs everything and prints ratios from the medians, with processor time for single-thread
// comparisons and real time for the pool.
constexpr u32 units = 500;
constexpr u32 bones = 64;
constexpr u32 entries_per_unit = 4;
constexpr f32 frame = 1.0f / 60;
// Long enough that no fade completes while timing: at 1/60 s per update it would take 60 million
// updates. The entries thus stay in mid-fade, and the work per update does not fall off during the
// run.
constexpr f32 endless_fade = 1.0e6f;

std::vector<u8> swinging(u32 variant) {
    content::AnimationSource source;
    source.length = 2.0f;
    source.bones.resize(bones);
    // 21 keys, 0.1 s apart, from 0 to 2.0 s, matching the length set above.
    for (u32 b = 0; b < bones; ++b)
        for (int i = 0; i <= 20; ++i) {
            const f32 t = 0.1f * f32(i);
            // The variant shifts the phase as one bone does, so bone 5 of variant 1 swings like
            // bone 6 of variant 0. The clips differ on each bone, and the blend has real
            // differences to work through.
            const f32 a = 0.4f * std::sin(1.3f * t + 0.1f * f32(b + variant));
            const f32 n = std::sqrt(a * a + 1.0f);
            source.bones[b].positions.push_back({t, {a, 0.1f * f32(b), f32(variant)}});
            // (a, 0, 0, 1) normalised, a turn about x with w above zero, so the keys stay on one
            // hemisphere.
            source.bones[b].rotations.push_back({t, {a / n, 0, 0, 1.0f / n}});
        }
    return content::write_animation(source);
}

// One world's worth of blenders over its own pool.
struct Scene {
    Scene(u32 threads, bool masked)
        : registry(default_allocator(), "main"),
          pool(default_allocator(), threads - 1, registry),
          jobs(pool),
          player(jobs),
          blenders(jobs, player),
          names(default_allocator()),
          mask(bones, 1.0f) {
        // The constructing thread works in the pool too, which is why the pool above is asked for
        // threads - 1.
        pool.add_thread(current_thread_id());
        for (u32 b = 0; b < bones; ++b)
            names.names.push_back(String(("bone" + std::to_string(b)).c_str(), default_allocator()));
        for (u32 v = 0; v < entries_per_unit; ++v)
            clips.push_back(swinging(v));
        for (u32 u = 0; u < units; ++u) {
            // Each graph is allocated on its own, so the reference given to its blender stays
            // valid when the vector grows and moves its pointers.
            graphs.push_back(std::make_unique<SceneGraph>(bones));
            SceneGraph& graph = *graphs.back();
            for (u32 b = 0; b < bones; ++b) {
                // Hashes the same names that the bones resource holds, so graph node b and bone b
                // carry the same name.
                graph.names[b] = Id64(names.names[b]).id32();
                // Bone 0 gets parent -1 and each other bone hangs from the one before it, a single
                // chain 64 deep.
                graph.parents[b] = i32(b) - 1;
                graph.local[b] = matrix4x4_identity();
            }
            AnimationBlender* blender = blenders.create(graph, names);
            // All mask weights are 1.0, so the masked run weighs the bones equally and its extra
            // time comes from handling the set, not from a different selection of bones.
            const f32* set = masked ? mask.data() : nullptr;
            // Halving the index puts entries 0 and 1 on layer 0 and entries 2 and 3 on layer 1, so
            // each layer has one clip fading into another.
            for (u32 e = 0; e < entries_per_unit; ++e)
                blender->crossfade({clips[e].data(), u32(clips[e].size())}, i32(e / 2), endless_fade, true,
                                   blend_normal, set);
        }
        // One update of each, player first, is done here so that first-time work stays out of the
        // measured loop.
        player.update();
        blenders.update(frame);
    }
    // Members are built in this order, each from ones above it: the pool from the registry, the
    // jobs from the pool, the player from the jobs, the blenders from both.
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
    AnimationPlayer player;
    AnimationBlenders blenders;
    BonesResource names;
    std::vector<f32> mask;
    std::vector<std::vector<u8>> clips;
    std::vector<std::unique_ptr<SceneGraph>> graphs;
};

u32 threads_of(int64_t arg) { return arg == 0 ? PlatformInfo::processor_count() : u32(arg); }

void blend(benchmark::State& state, bool masked) {
    Scene scene(threads_of(state.range(0)), masked);
    for (auto _ : state)
        scene.blenders.update(frame);
    // Counts a bone once per entry: 500 units of 4 entries and 64 bones make 128,000 per update.
    // The figure is therefore the cost of blending one bone of one entry, not of one finished
    // bone.
    state.counters["ns_per_bone"] = benchmark::Counter(f64(units) * entries_per_unit * bones * f64(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void plain(benchmark::State& state) { blend(state, false); }
void masked(benchmark::State& state) { blend(state, true); }

// The same poses laid out flat: per unit, entries_per_unit sources and one
// output of bones x {rotation, position}.
struct FlatPoses {
    FlatPoses() : sources(size_t(units) * entries_per_unit * bones * 7), output(size_t(units) * bones * 7) {
        // Fills the sources with values from 0.5 to 0.596. None is zero, so the normalising in
        // nlerp_loop does not divide by zero.
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i] = 0.5f + 0.001f * f32(i % 97);
    }
    std::vector<f32> sources;
    std::vector<f32> output;
};

void nlerp_loop(benchmark::State& state) {
    FlatPoses poses;
    const f32 weights[entries_per_unit] = {0.3f, 0.7f, 0.4f, 0.6f};
    for (auto _ : state) {
        for (u32 u = 0; u < units; ++u) {
            f32* out = &poses.output[size_t(u) * bones * 7];
            f32 accumulated = 0.0f;
            for (u32 e = 0; e < entries_per_unit; ++e) {
                const f32* in = &poses.sources[(size_t(u) * entries_per_unit + e) * bones * 7];
                // The first entry has nothing to blend with and is copied. The exact comparison
                // holds because the sum starts at a literal zero and the weights are all positive.
                if (accumulated == 0.0f) {
                    std::memcpy(out, in, bones * 7 * sizeof(f32));
                    accumulated = weights[e];
                    continue;
                }
                // The new entry's share of the weight so far. The four weights give shares of 0.7,
                // 0.4 / 1.4 = 0.29 and 0.6 / 2.0 = 0.3 for entries 1 to 3, so the running result
                // remains a weighted mean.
                const f32 t = weights[e] / (accumulated + weights[e]);
                accumulated += weights[e];
                for (u32 b = 0; b < bones; ++b) {
                    f32* q = out + 7 * b;
                    const f32* s = in + 7 * b;
                    const f32 dot = q[0] * s[0] + q[1] * s[1] + q[2] * s[2] + q[3] * s[3];
                    // Flips the source when it lies on the other hemisphere, so the blend takes
                    // the shorter way between the two rotations.
                    const f32 sign = dot < 0.0f ? -1.0f : 1.0f;
                    f32 n = 0.0f;
                    for (int i = 0; i < 4; ++i) {
                        q[i] += t * (sign * s[i] - q[i]);
                        n += q[i] * q[i];
                    }
                    // Mixing components shortens a quaternion, so it is brought back to unit
                    // length after each entry. The positions below need no such step.
                    const f32 inverse = 1.0f / std::sqrt(n);
                    for (int i = 0; i < 4; ++i)
                        q[i] *= inverse;
                    for (int i = 4; i < 7; ++i)
                        q[i] += t * (s[i] - q[i]);
                }
            }
        }
        benchmark::DoNotOptimize(poses.output.data());
        benchmark::ClobberMemory();
    }
}

void pose_memcpy(benchmark::State& state) {
    FlatPoses poses;
    for (auto _ : state) {
        // Copies all four sources over the same output, so it reads as many bytes as the blend
        // does: 500 * 4 * 64 * 28 = 3,584,000 per iteration.
        for (u32 u = 0; u < units; ++u)
            for (u32 e = 0; e < entries_per_unit; ++e)
                std::memcpy(&poses.output[size_t(u) * bones * 7],
                            &poses.sources[(size_t(u) * entries_per_unit + e) * bones * 7], bones * 7 * sizeof(f32));
        benchmark::DoNotOptimize(poses.output.data());
        benchmark::ClobberMemory();
    }
}

void register_all() {
    benchmark::RegisterBenchmark("plain_1", plain)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("masked_1", masked)->Arg(1)->Unit(benchmark::kMillisecond);
    // The argument 0 makes threads_of pick the processor count, where the runs above use one
    // thread.
    benchmark::RegisterBenchmark("plain_pool", plain)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("masked_pool", masked)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("nlerp", nlerp_loop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy", pose_memcpy)->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    using namespace torven;
    memory_init();
    create_thread_allocator(application_static_allocator());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        register_all();
        bench::KeepingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // Returns -1 when either time is missing, as after a filtered run, so a gap shows as a
        // negative figure and not as a division by zero.
        const auto ratio = [](double x, double y) { return x > 0 && y > 0 ? x / y : -1.0; };
        // One-thread runs compare processor time, steadier on a shared machine;
        // the pool's speed-up compares real time.
        bench::print_goal("blend 500x64 bones x4 entries, plain 1 thread / nlerp loop (processor time)",
                          ratio(reporter.median_cpu("plain_1"), reporter.median_cpu("nlerp")), 1.5);
        // One-thread time over pool time, so larger is better: 8 ms against 2 ms prints 4.00. The
        // other ratios here are costs, where smaller is better.
        std::printf("speed-up: full pool over 1 thread, plain %.2f, masked %.2f\n",
                    ratio(reporter.median("plain_1"), reporter.median("plain_pool")),
                    ratio(reporter.median("masked_1"), reporter.median("masked_pool")));
        std::printf("ratio: masked / plain on 1 thread %.2f\n",
                    ratio(reporter.median_cpu("masked_1"), reporter.median_cpu("plain_1")));
        std::printf("floor: plain 1 thread / memcpy of the pose bytes %.2f\n",
                    ratio(reporter.median_cpu("plain_1"), reporter.median_cpu("memcpy")));
        std::fflush(stdout);
    }
    // Runs after the block above has destroyed the reporter, and then releases the thread
    // allocator before the memory system under it.
    benchmark::Shutdown();
    destroy_thread_allocator(application_static_allocator());
    memory_shutdown();
    return 0;
}
