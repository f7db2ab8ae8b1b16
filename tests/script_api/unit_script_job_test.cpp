// Script jobs on a pool of three workers and the test's own thread, each in
// its own Lua state with the Unit module, editing the poses and data of the
// units they were given while the main thread waits.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/memory/memory.h"
#include "script/lua_environment.h"
#include "script/script_job_system.h"
#include "script/script_modules.h"
#include "script/script_test_support.h"
#include "support/memory_environment.h"
#include "script/script_thread_environment.h"
#include "world/world_fixture.h"

namespace torven::test {
namespace {

// Each job lifts its unit's root to y = 5 where it stands and names it in
// its data.
const char* const job_script = R"(
function lift(u)
  local p = Unit.world_position(u, 0)
  Unit.set_local_position(u, 0, Vector3(p.x, 5, Unit.num_scene_graph_items(u)))
  Unit.set_data(u, "name", Unit.debug_name(u))
  Unit.set_data(u, "lifted", Unit.alive(u))
end
)";

class UnitScriptJobTest : public WorldFixture {
protected:
    UnitScriptJobTest() {
        scripts.add("lift", job_script);
        run_on_all_threads(&make_environment);
    }
    ~UnitScriptJobTest() override { run_on_all_threads(&destroy_environment); }

    void run_on_all_threads(JobFunction function) {
        jobs.wait(jobs.run_on_all_threads(JobDesc{function, this, "unit_script_job_test", 0}));
    }
    static void make_environment(JobContext* context) {
        auto* test = static_cast<UnitScriptJobTest*>(context->data);
        LuaEnvironment* environment = default_allocator().make_new<LuaEnvironment>(test->scripts.source());
        register_script_modules_reduced(*environment);
        if (environment->require("lift").failed)
            test->failed_requires.fetch_add(1);
        lua_settop(environment->state(), 0);
        script_thread_environment = environment;
    }
    static void destroy_environment(JobContext*) {
        default_allocator().delete_object(script_thread_environment);
        script_thread_environment = nullptr;
    }

    FakeScripts scripts;
    std::atomic<int> failed_requires{0};
};

TEST_F(UnitScriptJobTest, JobsEditThePosesOfTheirUnitsOnPoolThreads) {
    ASSERT_EQ(failed_requires.load(), 0);
    std::vector<Unit*> units;
    for (int i = 0; i < 45; ++i) {
        const Matrix4x4 pose = translation(static_cast<f32>(i), 0, 0);
        units.push_back(spawn(&pose));
    }
    world->update(1.0f / 60.0f);

    ScriptJobSystem script_jobs(&jobs);
    for (Unit* unit : units)
        script_jobs.add_job("lift", unit->handle());
    script_jobs.run();

    for (int i = 0; i < 45; ++i) {
        const Matrix4x4& local = units[i]->scene_graph.local[0];
        EXPECT_EQ(local.m[3][0], static_cast<f32>(i)) << i;
        EXPECT_EQ(local.m[3][1], 5.0f) << i;
        EXPECT_EQ(local.m[3][2], 3.0f) << i;
        EXPECT_GE(units[i]->moving_index, 0) << i;
    }
    world->update(1.0f / 60.0f);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(units[i]->scene_graph.world[2].m[3][1], 6.0f) << "the leaf follows its lifted root, unit " << i;
}

}  // namespace
}  // namespace torven::test
