// Billboard vertices: the back-to-front sort and gather of 10,000 vertices
// against std::sort of the same (key, index) pairs and the same gather, and
// fill_vertices (the visualise program into the vertex bytes, unsorted)
// against a hand-written loop writing the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "../goal_report.h"
#include "content/particles_writer.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/render_context.h"
#include "world/billboard_renderer.h"
#include "world/particle_resource.h"
#include "world/particle_system.h"

namespace torven {
namespace {

constexpr u32 vertex_count = 10000;
// Six 4-byte fields: position at byte 0, size at 12 and colour at 20. The element list in the
// particle source and the offsets in BM_FillByHand follow the same layout, so a change here has to
// reach both.
constexpr u32 stride = 24;  // position, size, packed colour

// Shared by the two sort benchmarks. Sorting happens in place in work, so original keeps the
// unsorted input that each iteration starts from; scratch is as large as the vertices because a
// full gather goes through it.
struct Vertices {
    std::vector<u8> original;
    std::vector<u8> work;
    std::vector<u8> scratch;
    Matrix4x4 camera;
};

// Built once, on first use. The fixed seed gives both sorts the same input order in every run.
Vertices& vertices() {
    static Vertices v = [] {
        Vertices made;
        made.original.resize(vertex_count * stride);
        std::mt19937 random(7);
        std::uniform_real_distribution<f32> coordinate(-50, 50);
        for (u32 i = 0; i < vertex_count; ++i) {
            // The last float merely fills the colour's four bytes, since the depth key is made
            // from the position alone.
            const f32 p[6] = {coordinate(random), coordinate(random), coordinate(random), 0.1f, 0.1f, 0};
            std::memcpy(made.original.data() + i * stride, p, stride);
        }
        made.work = made.original;
        made.scratch.resize(made.original.size());
        made.camera = matrix4x4_identity();
        // Row 3 is the eye position and row 1 the forward axis, here +y. With y between -50 and
        // 50, an eye at y = -80 puts every vertex in front of the camera, at depths from 30 to
        // 130.
        made.camera.m[3][1] = -80;
        return made;
    }();
    return v;
}

void BM_SortOurs(benchmark::State& state) {
    Vertices& v = vertices();
    for (auto _ : state) {
        // Restores the unsorted order; without it, every iteration after the first would sort data
        // already in order. BM_SortStd pays for the same copy inside its timed loop.
        std::memcpy(v.work.data(), v.original.data(), v.original.size());
        sort_billboard_vertices(v.work.data(), vertex_count, stride, 0, v.camera, v.scratch.data());
        benchmark::DoNotOptimize(v.work.data());
    }
    state.SetItemsProcessed(state.iterations() * vertex_count);
}

void BM_SortStd(benchmark::State& state) {
    Vertices& v = vertices();
    struct Keyed {
        f32 key;
        u32 index;
    };
    std::vector<Keyed> order(vertex_count);
    const f32* forward = v.camera.m[1];
    const f32* eye = v.camera.m[3];
    for (auto _ : state) {
        std::memcpy(v.work.data(), v.original.data(), v.original.size());
        for (u32 i = 0; i < vertex_count; ++i) {
            f32 p[3];
            std::memcpy(p, v.work.data() + i * stride, sizeof p);
            // Signed depth along the view direction: a vertex at y = 20 gets (20 + 80) * 1 = 100,
            // whatever its x and z.
            order[i] = {(p[0] - eye[0]) * forward[0] + (p[1] - eye[1]) * forward[1] + (p[2] - eye[2]) * forward[2], i};
        }
        // Larger depth first, which gives back to front. std::sort is not stable, so vertices of
        // equal depth may come out in either order.
        std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
        // The gather needs a second buffer: writing into work directly would overwrite vertices
        // that later entries of order still have to read. The copy after it leaves the result in
        // work.
        for (u32 i = 0; i < vertex_count; ++i)
            std::memcpy(v.scratch.data() + i * stride, v.work.data() + order[i].index * stride, stride);
        std::memcpy(v.work.data(), v.scratch.data(), v.scratch.size());
        benchmark::DoNotOptimize(v.work.data());
    }
    state.SetItemsProcessed(state.iterations() * vertex_count);
}

// A system of 10,000 live particles and one unsorted billboard writing
// position, size and a constant colour.
struct Filled {
    // Words instead of bytes, to give the resource 4-byte alignment. The view is opened on this
    // memory, so the two are kept together.
    std::vector<u32> block;
    ParticleResourceView view;
    ParticleSystem* system = nullptr;
    const BillboardDescription* description = nullptr;
};

Filled& filled() {
    static Filled f = [] {
        Filled made;
        const char* text = R"(
duration 10
system many
  capacity 10000
  channel position vector
  channel velocity vector
  spawn random_point_in_box position -50,-50,-50 50,50,50
  billboard
    element position float3 0 pos
    element texcoord float2 0 size
    element color 4 0 tint
    visualise copy_vector position pos
    visualise constant 1036831949 size
    visualise constant 1036831949 size+4
    visualise constant 4294967295 tint
)";
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!content::write_particles_source(text, bytes, &why)) {
            std::fprintf(stderr, "bench_billboards: %s\n", why.c_str());
            std::abort();
        }
        // Rounds up to whole words: 10 bytes take 3 words. The view is still given the exact byte
        // count, without the padding.
        made.block.resize((bytes.size() + 3) / 4);
        std::memcpy(made.block.data(), bytes.data(), bytes.size());
        if (!made.view.open(made.block.data(), static_cast<u32>(bytes.size())))
            std::abort();
        ParticleSystemView system;
        ParticleVisualiserView visualiser;
        made.view.system(0, system);
        made.view.visualiser(system, 0, visualiser);
        made.description = visualiser.description;
        made.system = ParticleSystem::create(default_allocator(), system);
        u32 seed = 1;
        // Spawns exactly the capacity written in the source. Items per second are counted with
        // vertex_count, so both numbers have to change together.
        made.system->spawn(matrix4x4_identity(), Vector3{0, 0, 0}, Vector3{0, 0, 0}, vertex_count, seed);
        return made;
    }();
    return f;
}

void BM_FillVertices(benchmark::State& state) {
    Filled& f = filled();
    BillboardRenderer renderer(default_allocator(), *f.description);
    renderer.init(*f.system, nullptr, nullptr, nullptr);
    RenderContext context(default_allocator());
    const Matrix4x4 camera = matrix4x4_identity();
    for (auto _ : state) {
        renderer.fill_vertices(context, *f.system, 0.5f, camera);
        benchmark::DoNotOptimize(renderer.vertices().data());
    }
    renderer.release_gpu_resources(nullptr);
    state.SetItemsProcessed(state.iterations() * vertex_count);
}

void BM_FillByHand(benchmark::State& state) {
    Filled& f = filled();
    std::vector<u8> out(vertex_count * stride);
    // Channel 0 is position, the first channel that the source declares.
    const u8* positions = f.system->channel(0);
    // The bits of 0.1f are 0x3DCCCCCD, or 1036831949 in decimal, the constant that the source's
    // visualise lines write to size and size+4.
    const f32 size = 0.1f;
    const u32 tint = 0xFFFFFFFFu;
    for (auto _ : state) {
        const u32 live = f.system->live_count;
        for (u32 i = 0; i < live; ++i) {
            u8* vertex = out.data() + i * stride;
            // Particles lie 16 bytes apart in the channel but 12 are copied: particle 2 is read at
            // byte 32 and written at byte 48.
            std::memcpy(vertex, positions + 16 * i, 12);
            std::memcpy(vertex + 12, &size, 4);
            std::memcpy(vertex + 16, &size, 4);
            std::memcpy(vertex + 20, &tint, 4);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * vertex_count);
}

BENCHMARK(BM_SortOurs);
BENCHMARK(BM_SortStd);
BENCHMARK(BM_FillVertices);
BENCHMARK(BM_FillByHand);

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Goals are looked up in the results the reporter gathered, so they come after the run, and
    // the names must match the registered benchmarks.
    reporter.print_goal("billboard sort and gather of 10k vertices vs std::sort of (key, index) plus the same gather",
                        "BM_SortOurs", "BM_SortStd", 1.1);
    reporter.print_goal("fill_vertices of 10k particles vs a hand-written loop writing the same bytes",
                        "BM_FillVertices", "BM_FillByHand", 3.0);
    std::fflush(stdout);
    // The system came from default_allocator and has to go back before memory_shutdown. If a
    // filter skipped both fill benchmarks, this call to filled() builds it first.
    torven::ParticleSystem::destroy(torven::default_allocator(), torven::filled().system);
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
