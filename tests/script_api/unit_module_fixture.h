#pragma once
// A world with the engine's own animation over loaded content (a boned
// three-node unit with a mesh, two actor records and a simple animation; a
// bare one-node unit; an animation clip; a two-node unit whose bones name
// its nodes, with a state machine and a simple animation of a swaying
// clip), recording physics, and a main state with the math and Unit modules.
// Units reach scripts as globals.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_test_support.h"
#include "content/animation_writer.h"
#include "content/scene_source.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/script_test_support.h"
#include "script/unit_reference.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "world/unit.h"
#include "world/unit_fixture.h"
#include "world/world.h"

namespace torven::test {

inline std::vector<u8> still_clip(u32 bones, f32 length) {
    content::AnimationSource source;
    source.length = length;
    source.bones.resize(bones);
    for (auto& bone : source.bones)
        for (f32 t : {0.0f, length}) {
            bone.positions.push_back({t, {0, 0, 0}});
            bone.rotations.push_back({t, {0, 0, 0, 1}});
        }
    return content::write_animation(source);
}

// Bone 0 stays; bone 1 slides out along x and back, turning about z, over
// one second.
inline std::vector<u8> sway_clip() {
    content::AnimationSource source;
    source.bones.resize(2);
    for (f32 t : {0.0f, 1.0f}) {
        source.bones[0].positions.push_back({t, {0, 0, 0}});
        source.bones[0].rotations.push_back({t, {0, 0, 0, 1}});
    }
    for (f32 t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const f32 out = t <= 0.5f ? t : 1.0f - t;
        source.bones[1].positions.push_back({t, {out, 1, 0}});
        source.bones[1].rotations.push_back({t, {0, 0, std::sin(out), std::cos(out)}});
    }
    return content::write_animation(source);
}

inline u32 name32(const char* text) { return static_cast<u32>(content::content_id(text) >> 32); }

// Lua helpers of every state: s(v) is a Vector3 as "x y z"; count(...) the
// number of values a call returned.
constexpr const char* unit_test_helpers = R"(
function s(v) return string.format("%g %g %g", v.x, v.y, v.z) end
function count(...) return select("#", ...) end
)";

class UnitModuleTest : public ::testing::Test {
protected:
    UnitModuleTest() : environment(scripts.source()) {
        content::UnitSource walker = three_node_unit();
        walker.nodes[2].name_id = name32("leaf");
        walker.meshes[0].name_id = name32("hull");
        walker.bones = 1;
        content::UnitActorSource first;
        first.name_id = name32("first");
        content::UnitActorSource second;
        second.name_id = name32("second");
        second.enabled = 0;
        walker.actors = {first, second};
        walker.simple_animation = still_clip(2, 1.0f);
        walker.simple_animation_groups = {{0, {1, 2}}};

        content::UnitSource dancer = content::minimal_unit_source();
        dancer.nodes[0].name_id = name32("root");
        dancer.nodes.push_back(content::UnitNodeSource{content::translation_matrix(0, 1, 0),
                                                       content::translation_matrix(0, 1, 0), 0, name32("arm")});
        dancer.bones = 1;
        dancer.simple_animation = sway_clip();
        dancer.simple_animation_groups = {{0, {0, 1}}};
        dancer.state_machine = "machines/dancer";
        content::StateMachineSource machine;
        std::string machine_why;
        EXPECT_TRUE(content::parse_state_machine_source(
            "variables = { pace = 1 }\n"
            "layers = [ { default = \"sway\" states = [ { name = \"sway\" animations = [\"clips/sway\"] "
            "speed = \"pace\" } ] } ]",
            machine, &machine_why))
            << machine_why;

        project.add("animation", "clips/walk", still_clip(3, 1.0f));
        project.add("animation", "clips/sway", sway_clip());
        project.add("bones", "units/dancer", content::write_bones({"root", "arm"}));
        project.add("state_machine", "machines/dancer", content::write_state_machine(machine));
        project.add("unit", "units/dancer", content::write_unit_resource(dancer));
        project.add("bones", "units/walker", content::write_bones({"root", "a", "b"}));
        project.add("unit", "units/walker", content::write_unit_resource(walker));
        project.add("unit", "units/bare", content::write_unit_resource(content::minimal_unit_source()));
        project.packages.push_back(
            {"units", {{"animation", "clips/walk"}, {"bones", "units/walker"}, {"unit", "units/walker"}, {"unit", "units/bare"},
                       {"animation", "clips/sway"}, {"bones", "units/dancer"}, {"state_machine", "machines/dancer"},
                       {"unit", "units/dancer"}}});
        std::string why;
        written = content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why);
        EXPECT_TRUE(written) << why;
        system = std::make_unique<ResourceSystem>(folder.path(), content::ContentMode::loose);
        package = system->load_package("units");
        proxy.exchange_frame(&frame);
        pool = std::make_unique<ThreadPool>(default_allocator(), 2, system->registry_);
        pool->add_thread(current_thread_id());
        jobs = std::make_unique<JobSystem>(*pool);
        world = std::make_unique<World>(system->manager, jobs.get(), &proxy, WorldSubsystems{&physics}, nullptr);

        register_math_script_api(environment);
        register_unit_script_api(environment);
        EXPECT_EQ(run(unit_test_helpers), "");
    }
    ~UnitModuleTest() override {
        world.reset();
        render.apply();
        jobs.reset();
        pool.reset();
        system->release(package);
    }

    // Spawned without a material resource, and without the line a spawn by
    // name gives for one its meshes need: these tests draw nothing.
    Unit* spawn(const char* name, const Matrix4x4& pose = matrix4x4_identity()) {
        const auto* resource = static_cast<const UnitResource*>(system->manager->get(resource_type_id("unit"), id(name)));
        return resource ? world->spawn_unit(resource, nullptr, &pose) : nullptr;
    }
    // The unit's reference as the global name of a state.
    static void set_unit_global(LuaEnvironment& in, const char* name, const Unit* unit) {
        lua_pushlightuserdata(in.state(), UnitReference::from_handle(unit->handle()));
        lua_setglobal(in.state(), name);
    }
    void set_unit_global(const char* name, const Unit* unit) { set_unit_global(environment, name, unit); }

    std::string eval(const std::string& expression) { return eval_lua(environment, expression); }
    std::string run(const std::string& code) { return run_lua(environment, code); }

    TempDirectory folder;
    content::ContentProject project;
    bool written = false;
    std::unique_ptr<ResourceSystem> system;
    ResourcePackage* package = nullptr;
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    FrameConsumer render{proxy};
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<JobSystem> jobs;
    RecordingPhysicsSDK physics;
    std::unique_ptr<World> world;
    LogRecorder log;
    FakeScripts scripts;
    LuaEnvironment environment;
};

}  // namespace torven::test
