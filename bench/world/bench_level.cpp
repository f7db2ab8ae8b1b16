// Level::spawn of 2,000 placed units against 2,000 World::spawn_unit calls of
// the same unit resource by name at the same poses. Both sides find the unit
// through the resource manager, as a game does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "../engine_bench_main.h"
#include "../goal_lines.h"
#include "application/resources/exploded_database.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "content/content_ids.h"
#include "content/content_project.h"
#include "content/level_writer.h"
#include "content/unit_resource_writer.h"
#include "foundation/containers/string.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/world_doubles.h"
#include "world/flow_graph.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// The grid in LevelBench is 50 wide, so 2000 units fill 40 rows.
constexpr u32 level_units = 2000;

// A three-node unit, placed on a grid with a turn about z.
struct LevelBench {
    // The process id in the folder name keeps two runs at the same time out of each other's
    // content. The pool gets no workers, and the calling thread is added to it instead.
    LevelBench()
        : folder(std::filesystem::temp_directory_path() / ("vantor_bench_level_" + std::to_string(::getpid()))),
          registry(default_allocator(), "main"), pool(default_allocator(), 0, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
        content::UnitSource unit = content::minimal_unit_source();
        // Each node gives its local matrix, its matrix relative to the unit, its parent and an id.
        // They have to agree: the next node sits at (0, 1, 0) under this one at (1, 0, 0), hence
        // its (1, 1, 0).
        unit.nodes.push_back(content::UnitNodeSource{content::translation_matrix(1, 0, 0),
                                                     content::translation_matrix(1, 0, 0), 0, 11});
        unit.nodes.push_back(content::UnitNodeSource{content::translation_matrix(0, 1, 0),
                                                     content::translation_matrix(1, 1, 0), 1, 12});
        content::ContentProject project;
        project.add("unit", "units/box", content::write_unit_resource(unit));
        std::string why;
        if (!content::write_project(project, folder.string(), content::ContentMode::loose, {}, &why))
            std::fprintf(stderr, "content: %s\n", why.c_str());
        database = std::make_unique<ExplodedDatabase>(folder.string().c_str(), default_allocator());
        database->set_preference_order(order);
        loader = std::make_unique<ResourceLoader>(registry, database.get());
        manager = std::make_unique<ResourceManager>(loader.get());
        // The types have to be known to the manager before the unit is loaded, and the load is
        // flushed before a spawn looks the unit up by name.
        register_resource_types(*manager, nullptr);
        manager->load(resource_type_id("unit"), box, nullptr, default_allocator());
        manager->flush();

        content::LevelSource level;
        for (u32 i = 0; i < level_units; ++i) {
            // Unit 137 stands at x = 37, y = 2, turned by 0.137 radians. A quaternion for a turn
            // about z holds the sine and cosine of half the angle, hence angle / 2.
            const f32 angle = 0.001f * static_cast<f32>(i);
            level.units.push_back({box.to_u64(), 0, {static_cast<f32>(i % 50), static_cast<f32>(i / 50), 0},
                                   {0, 0, std::sin(angle / 2), std::cos(angle / 2)}, {}});
            // Repeats the position and rotation given to the level, so that spawn_units places its
            // units exactly where the level does. Change both together.
            const f32 q[4] = {0, 0, std::sin(angle / 2), std::cos(angle / 2)};
            const f32 t[3] = {static_cast<f32>(i % 50), static_cast<f32>(i / 50), 0};
            poses.push_back(flow_pose(q, t));
        }
        const std::vector<u8> blob = content::write_level(level);
        resource = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
        proxy.exchange_frame(&frame);
        world = std::make_unique<World>(manager.get(), &jobs, &proxy, WorldSubsystems{}, nullptr);
    }
    // The world goes first, and render.apply() then works through what its destruction sent to the
    // render side. The resources follow, before the manager that holds the unit; manager, loader
    // and database go in the reverse of the order they were made, as each was given a pointer to
    // the next.
    ~LevelBench() {
        world.reset();
        render.apply();
        unload_level_resource(resource, default_allocator(), nullptr);
        manager->unload(resource_type_id("unit"), box, default_allocator());
        manager.reset();
        loader.reset();
        database.reset();
        // With an error code, remove_all reports a failure instead of throwing, which matters
        // inside a destructor. The folder goes last, once the database that reads it is closed.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Destroys every unit and empties the frame: untimed between runs.
    void clear() {
        // Takes the last unit each time and reads the size again, so the loop relies on
        // destroy_unit shrinking the list at once.
        while (world->units().size() > 0)
            world->destroy_unit(world->units()[world->units().size() - 1]);
        world->update(1 / 60.0f);
        render.apply();  // frees the destroyed units' render objects
    }
    // The Level lives just for this call, so its construction and destruction are timed along with
    // spawn(). The units it leaves in the world are removed by clear().
    void spawn_level() {
        Level level(world.get(), resource, nullptr, -2);
        level.spawn();
    }
    void spawn_units() {
        for (const Matrix4x4& pose : poses)
            world->spawn_unit(box, &pose);
    }

    std::filesystem::path folder;
    // Has to match the name the project stores the unit under. The level's entries, spawn_units,
    // the load and the unload all use this id.
    const Id64 box = Id64(String("units/box"));
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
    Array<Id64> order{default_allocator()};
    std::unique_ptr<ExplodedDatabase> database;
    std::unique_ptr<ResourceLoader> loader;
    std::unique_ptr<ResourceManager> manager;
    LevelResource* resource = nullptr;
    std::vector<Matrix4x4> poses;
    // Members are initialised in declaration order, and the next ones depend on it: frame takes
    // both allocators, and render takes proxy. Keep the order when adding members.
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::FrameConsumer render{proxy};
    std::unique_ptr<World> world;
};

// One fixture serves all iterations. Clearing happens with the timer paused, so every timed spawn
// starts from an empty world and the cost of destroying units stays out of the result.
template <class F>
void run_spawns(benchmark::State& state, F spawn) {
    LevelBench b;
    for (auto _ : state) {
        spawn(b);
        state.PauseTiming();
        b.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * level_units);
}

void BM_LevelSpawn(benchmark::State& state) {
    run_spawns(state, [](LevelBench& b) { b.spawn_level(); });
}
void BM_WorldSpawnUnits(benchmark::State& state) {
    run_spawns(state, [](LevelBench& b) { b.spawn_units(); });
}
BENCHMARK(BM_LevelSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorldSpawnUnits)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fastest of runs timed spawns after a warm-up (the machine is shared).
template <class F>
double best_seconds(LevelBench& b, F spawn, int runs) {
    // The untimed first round takes the one-off costs, such as memory growing to the size that
    // 2000 units need.
    spawn();
    b.clear();
    // Larger than a real spawn time, so the first run replaces it. The minimum is kept because
    // other load on the machine makes a run slower, not faster.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        spawn();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = took < best ? took : best;
        b.clear();
    }
    return best;
}

// Measures on its own instead of reading the benchmark results. Both sides share one fixture, and
// each gets its own warm-up inside best_seconds.
void print_goals() {
    LevelBench b;
    const double level = best_seconds(b, [&] { b.spawn_level(); }, 10);
    const double units = best_seconds(b, [&] { b.spawn_units(); }, 10);
    std::printf("level spawn: %.2f ms for %u units, spawn_unit calls %.2f ms\n", level * 1e3, level_units,
                units * 1e3);
    // The ratio is level time over spawn_unit time: 5 ms against 4 ms would give 1.25, the figure
    // passed beside it.
    bench::print_goal("Level::spawn of 2000 units vs 2000 World::spawn_unit calls", level / units, 1.25);
    std::fflush(stdout);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
