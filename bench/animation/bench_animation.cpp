// Animation decoding: 1,000 players x 64 bones of 10 s packed animations
// keyed at 30 Hz, advanced 1/60 s a frame on 1, 2, 4 and all pool threads.
// Baseline: a plain sampler over uncompressed keys (binary search for the
// segment and the same spline) on one thread; floor: memcpy of the pose
// bytes. Both decoders are checked to give the same poses (within the
// packing error) before anything is timed. Backward and seek play rewind
// every frame and are timed for reference.
//
// Quick by default (one animation per player, shared); VANTOR_BENCH_FULL=1
// also times 4,000 players.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../goal_report.h"
#include "animation/animation_player.h"
#include "content/animation_writer.h"
#include "foundation/memory/memory.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_handle.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_tarn/key_stream.h"

namespace torven {
namespace {

// Builds one synthetic animation and holds it in two forms: the packed block that AnimationPlayer
// decodes, and plain float tracks for a simple sampler. Fixture owns both, and the benchmarks
// reach it through g_fixture, so main must set that pointer before any of them runs. A player
// advances in two steps: set_time or add_time for each id, then one update() for all. main
// compares the two decoders first and registers the benchmarks only if they agree, since a ratio
// between different results would mean nothing.
constexpr u32 bones = 64;
constexpr f32 seconds = 10.0f;
constexpr u32 key_rate = 30;
// Half a key interval at 30 Hz, so on average two frames fall in each segment between keys.
constexpr f32 frame = 1.0f / 60;

struct Pool {
    explicit Pool(u32 threads)
        : registry(default_allocator(), "main"), pool(default_allocator(), threads - 1, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
    }
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
};

// A sine of amplitude 2. The channel sets the speed (0.7, 1.4 and 2.1 radians a second for x, y
// and z) and the bone shifts the phase, so neighbouring tracks do not hold equal keys.
f32 wave(u32 bone, u32 channel, f32 t) { return std::sin(0.7f * t * f32(channel + 1) + 0.3f * f32(bone)) * 2.0f; }

// Normalises (a, b, 0, 1) to a unit quaternion. With a at most 0.4 and b at most 0.3, the length
// before normalising is at most about 1.12, so w stays above 0.89 and the source keys do not
// change sign.
std::array<f32, 4> turn(u32 bone, f32 t) {
    const f32 a = 0.4f * std::sin(1.3f * t + 0.1f * f32(bone));
    const f32 b = 0.3f * std::cos(0.9f * t + 0.2f * f32(bone));
    const f32 n = std::sqrt(a * a + b * b + 1.0f);
    return {a / n, b / n, 0.0f, 1.0f / n};
}

content::AnimationSource source() {
    content::AnimationSource s;
    s.length = seconds;
    s.packed = true;
    s.bones.resize(bones);
    // The key loop includes its end, giving 301 keys per track with the last at exactly 10 s, so
    // the keys cover the whole length.
    for (u32 b = 0; b < bones; ++b)
        for (u32 k = 0; k <= u32(seconds * key_rate); ++k) {
            const f32 t = f32(k) / key_rate;
            s.bones[b].positions.push_back({t, {wave(b, 0, t), wave(b, 1, t), wave(b, 2, t)}});
            s.bones[b].rotations.push_back({t, turn(b, t)});
        }
    // The header pose is the first key, as exported animations have it.
    for (content::AnimationBoneSource& bone : s.bones) {
        bone.position = bone.positions[0].value;
        bone.rotation = bone.rotations[0].value;
    }
    return s;
}

// The uncompressed form of the same keys, sampled by binary search.
struct PlainTrack {
    std::vector<f32> times;
    std::vector<f32> values;  // components per key
};

struct PlainAnimation {
    std::vector<PlainTrack> positions, rotations;
};

// The values as stored (packed), so both decoders start from the same keys;
// rotations kept on one hemisphere as the decoder keeps them.
PlainAnimation plain_of(const content::AnimationSource& s) {
    PlainAnimation a;
    for (const content::AnimationBoneSource& bone : s.bones) {
        PlainTrack p, r;
        for (const auto& k : bone.positions) {
            // Times go through whole milliseconds, as the stored form has them: key 1, at 1/30 s,
            // is rounded to 33 before decoding. Using the exact time would put the two decoders on
            // slightly different segments.
            p.times.push_back(decode_packed_time(u32(std::lround(k.time * 1000))));
            for (f32 v : k.value)
                p.values.push_back(decode_packed_position(content::encode_packed_position(v)));
        }
        for (const auto& k : bone.rotations) {
            r.times.push_back(decode_packed_time(u32(std::lround(k.time * 1000))));
            f32 q[4];
            decode_packed_quaternion(content::encode_packed_quaternion(k.value), q);
            // q and -q are the same rotation, but blending their components from one sign to the
            // other would pass near zero. A negative dot product with the previous key, itself
            // already flipped if needed, means the new key has to be negated.
            if (!r.values.empty()) {
                const f32* previous = &r.values[r.values.size() - 4];
                if (previous[0] * q[0] + previous[1] * q[1] + previous[2] * q[2] + previous[3] * q[3] < 0)
                    for (f32& c : q)
                        c = -c;
            }
            r.values.insert(r.values.end(), q, q + 4);
        }
        a.positions.push_back(std::move(p));
        a.rotations.push_back(std::move(r));
    }
    return a;
}

void sample_plain(const PlainTrack& track, u32 n, f32 t, f32* out) {
    const std::vector<f32>& ts = track.times;
    const u32 count = u32(ts.size());
    // At or past the last key the pose holds that key. The return also guarantees that key i + 1
    // exists in the code below.
    if (t >= ts.back()) {
        std::memcpy(out, &track.values[(count - 1) * n], n * 4);
        return;
    }
    // The last key at or before t, so a time exactly on a key starts that segment with u = 0. The
    // caller must not pass a time before the first key, since the subtraction would then wrap.
    const u32 i = u32(std::upper_bound(ts.begin(), ts.end(), t) - ts.begin()) - 1;
    // The outer neighbours used for the slopes, clamped at both ends of the track. In the first
    // segment ip equals i, and m0 comes out as the plain difference p1 - p0.
    const u32 ip = i == 0 ? 0 : i - 1, in = std::min(i + 2, count - 1);
    const f32 t0 = ts[i], t1 = ts[i + 1], tp = ts[ip], tn = ts[in];
    const f32 d = t1 - t0, u = (t - t0) / d, u2 = u * u, u3 = u2 * u;
    // Cubic Hermite weights. At u = 0.5 they are 0.5, 0.5, 0.125 and -0.125, and h00 + h01 is 1
    // throughout, so a constant track stays constant.
    const f32 h00 = 2 * u3 - 3 * u2 + 1, h01 = 3 * u2 - 2 * u3, h10 = u3 - 2 * u2 + u, h11 = u3 - u2;
    const f32* p0 = &track.values[i * n];
    const f32* p1 = &track.values[(i + 1) * n];
    const f32* pp = &track.values[ip * n];
    const f32* pn = &track.values[in * n];
    for (u32 c = 0; c < n; ++c) {
        // The slope at p0 is taken across its two neighbours and scaled by the segment length d.
        // Dividing by real time spans keeps it right when rounding to milliseconds makes the
        // segments 33 or 34 long.
        const f32 m0 = d * (p1[c] - pp[c]) / (t1 - tp);
        const f32 m1 = d * (pn[c] - p0[c]) / (tn - t0);
        out[c] = p0[c] * h00 + p1[c] * h01 + m0 * h10 + m1 * h11;
    }
}

struct Fixture {
    Fixture() : animation(source()), block(content::write_animation(animation)), plain(plain_of(animation)) {}
    // The animation is declared first because the other two members are built from it in the
    // initialiser list.
    content::AnimationSource animation;
    std::vector<u8> block;
    PlainAnimation plain;
};
Fixture* g_fixture = nullptr;

// An argument of 0 stands for all the machine's processors, so the name stays the same on every
// machine.
u32 threads_of(int64_t arg) { return arg == 0 ? PlatformInfo::processor_count() : u32(arg); }

std::unique_ptr<AnimationPlayer> make_player(JobSystem& jobs, u32 count) {
    auto player = std::make_unique<AnimationPlayer>(jobs);
    for (u32 i = 0; i < count; ++i) {
        const u32 id = player->create_player(g_fixture->block.data(), u32(g_fixture->block.size()), true);
        // Spreads the players over the animation, so they do not all decode the same keys in one
        // frame. Player 1 starts at 0.37 s, and player 28 wraps from 10.36 to 0.36 s.
        player->set_time(id, std::fmod(0.37f * f32(i), seconds));
    }
    // The first update after the seek happens here, outside the timed loops.
    player->update();
    return player;
}

// Bone 1 and up of the packed decode against the plain sampler.
bool same_poses() {
    Pool pool(1);
    auto player = make_player(pool.jobs, 1);
    // 190 steps of 0.05 s end at 9.5 s, short of the animation's end, so looping does not enter
    // the comparison. A step is one and a half key intervals, so the samples fall at varying
    // places within segments.
    for (u32 step = 0; step < 190; ++step) {
        player->add_time(0, 0.05f);
        player->update();
        f32 t;
        i32 loops;
        // The sampler uses the player's own time, not a separately added one, so rounding in the
        // sum cannot show up as a difference in poses.
        player->time_and_loop_count(0, &t, &loops);
        const AnimationPlayerPose* pose = player->pose(0);
        for (u32 b = 1; b < bones; ++b) {
            f32 p[3], r[4];
            sample_plain(g_fixture->plain.positions[b], 3, t, p);
            sample_plain(g_fixture->plain.rotations[b], 4, t, r);
            for (u32 c = 0; c < 3; ++c)
                if (std::fabs(p[c] - pose->positions[3 * b + c]) > 2e-3f)
                    return false;
            f32 dot = 0;
            for (u32 c = 0; c < 4; ++c)
                dot += r[c] * pose->rotations[4 * b + c];
            // The absolute value accepts q and -q as the same rotation. The plain sampler does not
            // normalise its result, so the tolerance also covers its small loss of length between
            // keys.
            if (std::fabs(std::fabs(dot) - 1.0f) > 5e-3f)
                return false;
        }
    }
    return true;
}

void decode(benchmark::State& state) {
    const u32 threads = threads_of(state.range(0));
    const u32 count = u32(state.range(1));
    Pool pool(threads);
    auto player = make_player(pool.jobs, count);
    for (auto _ : state) {
        for (u32 id = 0; id < count; ++id)
            player->add_time(id, frame);
        player->update();
    }
    // Rate and invert together give time per bone. One iteration over 1,000 players covers 64,000
    // bones, so 6.4 ms would show as 100 ns.
    state.counters["ns_per_bone"] = benchmark::Counter(f64(count) * bones * f64(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

void plain_sampler(benchmark::State& state) {
    const u32 count = u32(state.range(0));
    std::vector<f32> times(count), rotations(size_t(count) * bones * 4), positions(size_t(count) * bones * 3);
    // The same starting times as make_player gives, so both sides work on the same spread of
    // segments.
    for (u32 i = 0; i < count; ++i)
        times[i] = std::fmod(0.37f * f32(i), seconds);
    for (auto _ : state) {
        for (u32 i = 0; i < count; ++i) {
            f32& t = times[i];
            t += frame;
            // Starts again at zero and drops the overshoot, which is less than one frame.
            if (t > seconds)
                t = 0.0f;
            for (u32 b = 0; b < bones; ++b) {
                // Output is laid out by player, then bone: player 2, bone 5 writes positions from
                // (2 * 64 + 5) * 3 = 399. The cast to size_t keeps the product from being computed
                // in 32 bits.
                sample_plain(g_fixture->plain.positions[b], 3, t, &positions[(size_t(i) * bones + b) * 3]);
                sample_plain(g_fixture->plain.rotations[b], 4, t, &rotations[(size_t(i) * bones + b) * 4]);
            }
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(rotations.data());
    }
    state.counters["ns_per_bone"] = benchmark::Counter(f64(count) * bones * f64(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void pose_memcpy(benchmark::State& state) {
    // 28 bytes per bone: four rotation and three position floats. 1,000 players come to 1,792,000
    // bytes.
    const size_t bytes = size_t(state.range(0)) * bones * 28;
    std::vector<u8> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as used, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
}

// Every frame steps back (backward play) or jumps (seek): each rewinds the
// stream and decodes from the start.
void rewinding(benchmark::State& state) {
    const bool seek = state.range(0) == 1;
    const u32 count = 100;
    Pool pool(1);
    auto player = make_player(pool.jobs, count);
    u32 frame_index = 0;
    for (auto _ : state) {
        // Advanced before use, and the id is added to it, so each player seeks to a different
        // time. From one frame to the next a player's target moves on by 0.61 s, wrapping at 10 s.
        ++frame_index;
        for (u32 id = 0; id < count; ++id) {
            if (seek)
                player->set_time(id, std::fmod(0.61f * f32(frame_index + id), seconds));
            else
                player->add_time(id, -frame);
        }
        player->update();
    }
    state.counters["ns_per_bone"] = benchmark::Counter(f64(count) * bones * f64(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_all() {
    const int64_t counts[] = {1000, 4000};
    // Tests just whether the variable is set, so any value, even 0 or an empty one, turns on the
    // larger run.
    const int n = std::getenv("VANTOR_BENCH_FULL") ? 2 : 1;
    for (int c = 0; c < n; ++c) {
        // The arguments become part of the name, as in decode/1/1000, and main looks the results
        // up by those names. 0 means all processors.
        for (int64_t threads : {1, 2, 4, 0})
            benchmark::RegisterBenchmark("decode", decode)->Args({threads, counts[c]})->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("plain", plain_sampler)->Arg(counts[c])->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("memcpy", pose_memcpy)->Arg(counts[c])->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("rewind/backward", rewinding)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rewind/seek", rewinding)->Arg(1)->Unit(benchmark::kMillisecond);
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
        // The inner scope destroys the fixture and reporter before the allocators are shut down
        // below.
        Fixture fixture;
        g_fixture = &fixture;
        if (!same_poses()) {
            std::printf("animation decode: the decoded poses differ from the plain sampler's\n");
            // A negative ratio reports the goal as not measured, and the run ends before any
            // timing.
            bench::print_goal("animation decode 1000x64 bones, 1 thread / plain sampler", -1.0, 1.5);
            return 1;
        }
        register_all();
        bench::GoalReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_goal("animation decode 1000x64 bones, 1 thread / plain sampler", "decode/1/1000", "plain/1000",
                            1.5);
        const double floor = reporter.seconds("memcpy/1000");
        // Zero or less means there is no usable memcpy result to divide by, as when a filter on
        // the command line left it out.
        if (floor > 0)
            std::printf("floor: decode 1 thread / memcpy of the pose bytes %.2f\n",
                        reporter.seconds("decode/1/1000") / floor);
        std::fflush(stdout);
    }
    benchmark::Shutdown();
    destroy_thread_allocator(application_static_allocator());
    memory_shutdown();
    return 0;
}
