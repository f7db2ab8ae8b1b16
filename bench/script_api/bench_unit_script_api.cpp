// 10,000 Unit.set_local_position calls from Lua per frame against the same
// pose edits made directly in C++ on the same units: the node's local pose
// with its translation replaced, its changed bit, and five moving frames.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../goal_lines.h"
#include "content/unit_resource_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "support/world_doubles.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// Moves the root node of every unit in one shared world once per iteration, either through a Lua
// function or through a C++ loop, and prints the ratio of the two processor times. The world, its
// units and the Lua state are built on the first call of bench_world() and reused by both
// benchmarks. main sets up memory and the thread allocator before that call, and deletes the world
// before taking them down.
constexpr u32 unit_count = 10000;

// Finds no script for any id; the one chunk used here is loaded from a string instead.
const void* no_scripts(void*, Id64, u32&) { return nullptr; }

// One Vector3 serves all calls of a frame and the setter is looked up once, so the loop costs
// little beyond the calls themselves.
const char* const frame_script = R"(
function frame(x)
  local v = Vector3(x, 2, 3)
  local set = Unit.set_local_position
  for i = 1, #units do set(units[i], 0, v) end
end
)";

// A world of 10,000 three-node units and a state whose global units lists
// their references.
struct UnitBench {
    // Runs on the thread that later runs the benchmarks, since it registers that thread with the
    // pool.
    UnitBench() : registry(default_allocator(), "main"), pool(default_allocator(), 0, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
        proxy.exchange_frame(&frame);
        content::UnitSource source = content::minimal_unit_source();
        // Adds nodes 1 and 2 to the minimal source, each carrying the index before its own: 0 for
        // node 1 and 1 for node 2.
        for (u32 i = 1; i < 3; ++i)
            source.nodes.push_back(content::UnitNodeSource{content::identity_matrix(), content::identity_matrix(),
                                                           static_cast<std::int32_t>(i - 1), i});
        const std::vector<std::uint8_t> bytes = content::write_unit_resource(source);
        MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
        StreamReader reader(SharedBuffer::view(buffer));
        resource = load_unit_resource(Id64(1u), reader, default_allocator(), nullptr);
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{}, nullptr);
        for (u32 i = 0; i < unit_count; ++i)
            units.push_back(world->spawn_unit(resource, nullptr, nullptr));
        render.apply();

        environment = std::make_unique<LuaEnvironment>(ScriptSource{&no_scripts, nullptr});
        register_math_script_api(*environment);
        register_unit_script_api(*environment);
        lua_State* L = environment->state();
        // Sized for all units up front, so filling the table never has to grow it. Lua counts from
        // 1: units[0] goes to entry 1 and the last unit to entry 10000, without holes, which
        // #units relies on.
        lua_createtable(L, static_cast<int>(unit_count), 0);
        for (u32 i = 0; i < unit_count; ++i) {
            lua_pushlightuserdata(L, UnitReference::from_handle(units[i]->handle()));
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setglobal(L, "units");
        // Running the chunk only defines frame; Vector3 and Unit are looked up when frame is
        // called.
        luaL_loadbuffer(L, frame_script, std::strlen(frame_script), "bench");
        lua_pcall(L, 0, 0, 0);
    }
    // The script state goes before the world whose units it refers to, and the resource goes last
    // because the units were spawned from it.
    ~UnitBench() {
        environment.reset();
        world.reset();
        render.apply();  // frees the units' render objects
        unload_unit_resource(resource, default_allocator(), nullptr);
    }

    // Members are built from top to bottom and destroyed in reverse, so each must stay below those
    // it is constructed from: pool after registry, jobs after pool, frame after its two
    // allocators, render after proxy.
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::FrameConsumer render{proxy};
    UnitResource* resource = nullptr;
    std::unique_ptr<World> world;
    std::vector<Unit*> units;
    std::unique_ptr<LuaEnvironment> environment;
};

UnitBench* bench_world() {
    static UnitBench* shared = new UnitBench;
    return shared;
}

void BM_SetLocalPositionFromLua(benchmark::State& state) {
    UnitBench& b = *bench_world();
    lua_State* L = b.environment->state();
    f32 x = 0;
    for (auto _ : state) {
        b.environment->empty_temporaries();
        lua_getglobal(L, "frame");
        // A new x each frame makes every call write a changed position.
        lua_pushnumber(L, x += 1);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    benchmark::DoNotOptimize(b.units[0]->scene_graph.local[0].m[3][0]);
}
BENCHMARK(BM_SetLocalPositionFromLua)->Unit(benchmark::kMicrosecond);

void BM_SetLocalPositionDirect(benchmark::State& state) {
    UnitBench& b = *bench_world();
    f32 x = 0;
    for (auto _ : state) {
        const f32 v[3] = {x += 1, 2, 3};
        for (Unit* unit : b.units) {
            Matrix4x4 pose = unit->scene_graph.local[0];
            // Overwrites the first three floats of row 3, the translation; m[3][3] and the
            // rotation rows keep their values.
            std::memcpy(pose.m[3], v, sizeof v);
            unit->scene_graph.set_local_pose(0, &pose);
            b.world->set_unit_moving(unit, 5);
        }
        // Makes the compiler treat the written poses as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetLocalPositionDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    torven::create_thread_allocator(torven::application_static_allocator());
    benchmark::Initialize(&argc, argv);
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both medians must be above zero for a ratio; otherwise, as when a filter left one benchmark
    // out, -1 is passed on.
    const double lua = reporter.median_cpu("BM_SetLocalPositionFromLua");
    const double direct = reporter.median_cpu("BM_SetLocalPositionDirect");
    bench::print_goal("10,000 Unit.set_local_position from Lua per frame / the same pose edits in C++",
                      lua > 0 && direct > 0 ? lua / direct : -1.0, 10.0);
    delete torven::bench_world();
    benchmark::Shutdown();
    torven::destroy_thread_allocator(torven::application_static_allocator());
    torven::memory_shutdown();
    return 0;
}
