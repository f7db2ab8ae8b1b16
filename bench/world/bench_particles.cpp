// Particle simulation: 100 effects x 2 systems x 2,000 particles running
// age and kill, integrate, constant acceleration, turbulence and ground
// bounce, one pool job per effect, at 1 thread and on every processor,
// against a hand-written structure-of-arrays loop doing the same maths.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../engine_bench_main.h"
#include "../goal_lines.h"
#include "content/particles_writer.h"
#include "foundation/containers/random.h"
#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/thread_handle.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "world/particle_curve.h"
#include "world/particle_noise.h"
#include "world/particle_resource.h"
#include "world/particle_system.h"

namespace torven {
namespace {

// Times the engine's particle simulation against a plain loop over separate arrays, both filled by
// seed_particles with the same starting values. Effects turns the text program into resource
// bytes, opens a view on them and creates the live systems, which its update steps through jobs on
// a Pool; Baseline steps its own vectors on the calling thread. Nothing is reseeded between
// frames, so each update continues from the state the last one left. The two benchmark functions
// report rates, while print_goals builds fresh state and compares the fastest frames.
constexpr u32 effect_count = 100;
constexpr u32 systems_per_effect = 2;
// Must agree with the capacity line in system_text, because Effects writes this number straight
// into live_count.
constexpr u32 particles_per_system = 2000;
constexpr f32 dt = 1.0f / 60.0f;
constexpr u64 particles_per_frame = u64{effect_count} * systems_per_effect * particles_per_system;

// Both systems of an effect run the same program.
const char* const system_text = R"(
capacity 2000
channel position vector
channel velocity vector
channel age float
channel lifetime float
simulate age_and_kill age lifetime
simulate integrate position velocity
simulate constant_acceleration velocity 0,0,-9.8
simulate turbulence velocity age lifetime 4 0.5,0.25,0.125,0.0625 1,2,4,8 0.2 1,0,0 [0:1]
simulate ground_bounce position velocity 0 0.6 0.1
)";

// The raw string opens with a line break, which ends the "system s0" header line before the
// capacity line begins.
std::string effect_text() {
    std::string text = "duration 1000\n";
    for (u32 s = 0; s < systems_per_effect; ++s)
        text += "system s" + std::to_string(s) + system_text;
    return text;
}

struct Pool {
    // The calling thread counts as one of the threads and is registered below, so Pool(1) asks for
    // no workers. Passing 0 would wrap the unsigned subtraction.
    explicit Pool(u32 threads)
        : registry(default_allocator(), "main"), pool(default_allocator(), threads - 1, registry) {
        pool.add_thread(current_thread_id());
    }
    // Declared before pool because members are built in this order and destroyed in reverse: the
    // pool's constructor takes the registry.
    ThreadRegistry registry;
    ThreadPool pool;
};

// Particles start spread over a square, moving up, living far longer than
// any run (age and kill compares but never removes).
void seed_particles(f32* px, f32* py, f32* pz, f32* vx, f32* vy, f32* vz, f32* age, f32* life, u32 stride_vector) {
    for (u32 i = 0; i < particles_per_system; ++i) {
        // Only the vector components are strided: 4 floats for the engine's padded vectors, 1 for
        // separate arrays. Age and lifetime are packed in both layouts. Particle 123 starts at x
        // 2.3, y 0.2, z 0.9.
        const u32 v = i * stride_vector;
        px[v] = static_cast<f32>(i % 50) * 0.1f;
        py[v] = static_cast<f32>(i / 50) * 0.1f;
        pz[v] = 0.5f + static_cast<f32>(i % 7) * 0.1f;
        vx[v] = 0.1f;
        vy[v] = 0.0f;
        vz[v] = 3.0f;
        age[i] = 0.0f;
        life[i] = 1.0e9f;
    }
}

struct Effects {
    // Rounds the byte count up to whole words, so 10 bytes take 3 words; u32 storage also gives
    // the resource four-byte alignment.
    Effects() : words((bytes().size() + 3) / 4) {
        std::memcpy(words.data(), bytes().data(), bytes().size());
        if (!view.open(words.data(), static_cast<u32>(bytes().size())))
            std::fprintf(stderr, "bench_particles: %s\n", view.error());
        for (u32 e = 0; e < effect_count; ++e) {
            auto& effect = effects.emplace_back();
            for (u32 s = 0; s < systems_per_effect; ++s) {
                ParticleSystemView sv;
                view.system(s, sv);
                ParticleSystem* system = ParticleSystem::create(default_allocator(), sv);
                system->live_count = particles_per_system;
                // The channel arguments 0, 16, 32 and 36 follow the declaration order in
                // system_text, with 16 bytes for a vector and 4 for a float. Reordering or adding
                // channels there means changing them here.
                auto* position = reinterpret_cast<f32*>(system->channel(0));
                auto* velocity = reinterpret_cast<f32*>(system->channel(16));
                seed_particles(position, position + 1, position + 2, velocity, velocity + 1, velocity + 2,
                               reinterpret_cast<f32*>(system->channel(32)), reinterpret_cast<f32*>(system->channel(36)),
                               4);
                effect.systems[s] = system;
            }
        }
    }
    ~Effects() {
        for (Effect& e : effects)
            for (ParticleSystem* s : e.systems)
                ParticleSystem::destroy(default_allocator(), s);
    }
    // Built once, on the first call, so later Effects objects copy the same bytes without running
    // the writer again.
    static const std::vector<u8>& bytes() {
        static const std::vector<u8> b = [] {
            std::vector<u8> out;
            std::string why;
            if (!content::write_particles_source(effect_text(), out, &why))
                std::fprintf(stderr, "bench_particles: %s\n", why.c_str());
            return out;
        }();
        return b;
    }

    struct Effect {
        ParticleSystem* systems[systems_per_effect];
    };

    // Both systems of an effect run in turn within one job. The events array is local, so
    // concurrent jobs share no output buffer.
    static void update_job(JobContext* context) {
        auto* effect = static_cast<Effect*>(context->data);
        Array<u8> events(default_allocator());
        const Matrix4x4 pose = matrix4x4_identity();
        for (ParticleSystem* s : effect->systems)
            s->simulate(dt, 0.5f, pose, Vector3{0, 0, 0}, events);
    }

    // Each job holds a pointer into effects, so that vector must not grow until wait returns.
    // Waiting here also makes a timed call cover the whole frame.
    void update(ThreadPool& pool) {
        const u32 group = pool.create_group();
        std::vector<JobDesc> jobs;
        for (Effect& e : effects)
            jobs.push_back(JobDesc{&update_job, &e, "particle_world_job", 0});
        pool.add_jobs(group, static_cast<u32>(jobs.size()), jobs.data(), no_group);
        pool.finish_job(group);
        pool.wait(group);
    }

    std::vector<u32> words;
    ParticleResourceView view;
    std::vector<Effect> effects;
};

// The same maths over plain arrays, one system at a time.
struct Baseline {
    struct System {
        std::vector<f32> px, py, pz, vx, vy, vz, age, life;
        // time and key carry over from frame to frame; a time of zero marks a system that has not
        // yet drawn its key.
        f32 time = 0.0f;
        u32 key = 0;
    };
    Baseline() : systems(effect_count * systems_per_effect) {
        for (System& s : systems) {
            for (auto* a : {&s.px, &s.py, &s.pz, &s.vx, &s.vy, &s.vz, &s.age, &s.life})
                a->resize(particles_per_system);
            seed_particles(s.px.data(), s.py.data(), s.pz.data(), s.vx.data(), s.vy.data(), s.vz.data(), s.age.data(),
                           s.life.data(), 1);
        }
        // All ten keys get the value 1, the counterpart of the [0:1] curve in the turbulence line.
        for (int i = 0; i < 10; ++i) {
            curve.times[i] = 0.0f;
            curve.values[i] = 1.0f;
        }
    }

    void update() {
        const f32 weights[4] = {0.5f, 0.25f, 0.125f, 0.0625f}, frequencies[4] = {1, 2, 4, 8};
        for (System& s : systems) {
            u32 n = particles_per_system;
            // An expired particle is overwritten by the last live one and i stays put, since the
            // moved particle has not been aged yet. With i 3 and n 10, slot 9 is copied into slot
            // 3, n becomes 9 and slot 3 is examined next.
            for (u32 i = 0; i < n;) {
                s.age[i] += dt;
                if (s.age[i] > s.life[i]) {
                    --n;
                    for (auto* a : {&s.px, &s.py, &s.pz, &s.vx, &s.vy, &s.vz, &s.age, &s.life})
                        (*a)[i] = (*a)[n];
                } else {
                    ++i;
                }
            }
            for (u32 i = 0; i < n; ++i) {
                s.px[i] += s.vx[i] * dt;
                s.py[i] += s.vy[i] * dt;
                s.pz[i] += s.vz[i] * dt;
            }
            for (u32 i = 0; i < n; ++i)
                s.vz[i] += -9.8f * dt;
            if (s.time == 0.0f)
                s.key = next_random();
            s.time += dt;
            const Vector3 noise = fractal_noise(s.time, 4, weights, frequencies, s.key);
            // The shared target velocity is 1 along x plus noise in x and y; the z target is 0, so
            // turbulence only damps vertical motion.
            const f32 gx = 1.0f + noise.x, gy = noise.y, gz = 0.0f;
            // The cap at 1 keeps a long step from overshooting the target. Here 4/60 gives about
            // 0.067, so a vx of 0.1 with a target of 1 moves to about 0.16 when the curve yields
            // 1.
            const f32 f = std::fmin(4.0f * dt, 1.0f);
            // Truncating to whole seconds keeps a particle's hash input, and so its jitter,
            // unchanged for about 60 frames.
            const u32 tick = static_cast<u32>(s.time);
            for (u32 i = 0; i < n; ++i) {
                const Vector3 j = noise_hash(tick, i ^ s.key);
                const f32 k = evaluate_curve(curve, s.age[i] / s.life[i]) * f;
                s.vx[i] += (j.x * 0.2f + gx - s.vx[i]) * k;
                s.vy[i] += (j.y * 0.2f + gy - s.vy[i]) * k;
                s.vz[i] += (gz - s.vz[i]) * k;
            }
            for (u32 i = 0; i < n; ++i) {
                // Testing the velocity as well leaves a particle that is below ground but already
                // rising alone; otherwise it would be turned downward again.
                if (s.pz[i] < 0.0f && s.vz[i] < 0.0f) {
                    s.vx[i] *= 0.9f;
                    s.vy[i] *= 0.9f;
                    // Restitution 0.6 and the 0.9 left after friction 0.1 both apply, so a vz of
                    // -5 becomes 2.7.
                    s.vz[i] = -s.vz[i] * 0.6f * 0.9f;
                }
            }
        }
    }

    std::vector<System> systems;
    ParticleCurve curve{};
};

u32 threads_of(int64_t arg) { return arg == 0 ? PlatformInfo::processor_count() : static_cast<u32>(arg); }

void BM_ParticleSimulate(benchmark::State& state) {
    Pool pool(threads_of(state.range(0)));
    Effects effects;
    for (auto _ : state) {
        effects.update(pool.pool);
        benchmark::ClobberMemory();
    }
    // The library multiplies this by the iteration count and divides by elapsed time: 400,000
    // particles at 2 ms a frame read as 200 million per second.
    state.counters["particles_per_s"] =
        benchmark::Counter(static_cast<double>(particles_per_frame), benchmark::Counter::kIsIterationInvariantRate);
}
// Argument 0 selects every processor through threads_of. Wall-clock time is used because the main
// thread's CPU time would leave out work done on pool threads.
BENCHMARK(BM_ParticleSimulate)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParticleBaseline(benchmark::State& state) {
    Baseline baseline;
    for (auto _ : state) {
        baseline.update();
        benchmark::ClobberMemory();
    }
    state.counters["particles_per_s"] =
        benchmark::Counter(static_cast<double>(particles_per_frame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParticleBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class F>
double seconds_per_run(F f, int runs) {
    // An untimed first call warms the caches and, for the baseline, draws the noise keys. The
    // minimum of the timed runs is returned, which discards runs slowed by interruptions.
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

void print_goals() {
    Baseline baseline;
    const double soa = seconds_per_run([&] { baseline.update(); }, 20);
    const u32 all = PlatformInfo::processor_count();
    double one_thread = 0.0, full = 0.0;
    {
        // Each scope tears down its effects and then its pool before the next measurement, so no
        // earlier workers remain during the full-pool run.
        Pool pool(1);
        Effects effects;
        one_thread = seconds_per_run([&] { effects.update(pool.pool); }, 20);
    }
    {
        Pool pool(all);
        Effects effects;
        full = seconds_per_run([&] { effects.update(pool.pool); }, 20);
    }
    const double rate = static_cast<double>(particles_per_frame);
    std::printf("particles: %.1f M/s on 1 thread, %.1f M/s on %u threads, structure-of-arrays loop %.1f M/s\n",
                rate / one_thread * 1e-6, rate / full * 1e-6, all, rate / soa * 1e-6);
    // Ratios divide engine time by baseline time, so lower is faster: 3 ms against 2 ms gives
    // exactly 1.5.
    bench::print_goal("particle simulate (age/kill, integrate, acceleration, turbulence, bounce), 1 thread, "
                      "vs hand-written structure-of-arrays loop",
                      one_thread / soa, 1.5);
    // The baseline stays single-threaded here, so half its time is asked for only with at least
    // four processors; smaller machines keep the 1.5 limit.
    bench::print_goal("particle simulate on the full pool vs the structure-of-arrays loop on 1 thread", full / soa,
                      all >= 4 ? 0.5 : 1.5);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
