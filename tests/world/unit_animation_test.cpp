// A unit's animation state machine in a running world: made from the loaded
// "bones" and "state_machine" resources at spawn, its timed events reaching
// the unit's flow, flow events reaching the machine, and the unit's
// operations that disable, enable, replace and keep it across a reload.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/animation_blender.h"
#include "animation/animation_resources.h"
#include "animation/animation_state_machine.h"
#include "application/resources/resource_test_support.h"
#include "content/animation_writer.h"
#include "content/flow_graph_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

using content::flow_input;
using content::FlowPayload;

constexpr u32 footstep = 0xf00f;  // timed event of the walk state at 0.25 s
constexpr u32 jump = 0x1234;      // leaves walk for hop
constexpr u32 landed = 0x1a2d;    // timed event of the hop state at 0.1 s
constexpr u32 kick = 0x4b1c;      // flow event whose node triggers jump
constexpr u32 none = 0xffffffffu;

// Gives each bone two keys, at 0 and at length, with the same zero position and identity rotation.
// The pose never changes, so the tests depend on how time passes through a clip and not on what it
// looks like.
std::vector<u8> still_clip(u32 bones, f32 length) {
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

content::StateSource animation_state(const std::string& clip, u32 timed_event, f32 at) {
    content::StateSource state;
    state.type = 0;
    state.loop = 1;
    state.animations = {content::content_id(clip)};
    state.random_weights = {1.0f};
    state.timed_events = {{at, timed_event, 0}};
    f32 one = 1.0f;
    u32 bits;
    // The code is a list of 32-bit words, so 1.0f goes in as its raw bits; a plain conversion
    // would store the integer 1.
    std::memcpy(&bits, &one, 4);
    state.code = {2u << 24, bits, 4u << 24};  // speed 1
    return state;
}

// Flow: footstep and landed count into probes 0 and 1; kick triggers jump
// on the unit's machine (node 9), which counts into probe 2.
struct WalkerFlow {
    // Chains are built from their end backwards, because flow_input needs the node it leads to:
    // first the probes, then the trigger that fires probe 2, and after it the delay node that kick
    // enters by.
    WalkerFlow() {
        const u32 one = w.float_variable(0, 1.0f);
        for (u32 k = 0; k < 3; ++k)
            probe[k] = w.node(31, FlowPayload().f32(0).u32(one).u32(w.float_variable(0x100 + k, 0.0f)).list({}));
        // The spawn event runs node 7 on this variable and the trigger node is given the same one,
        // which ties kick to the unit that was spawned.
        const u32 self = w.u32_variable(0x200, 0);
        w.event(unit_spawn_event, w.node(7, FlowPayload().u32(self).list({})));
        // A delay node's event path fires its list.
        w.event(footstep, w.node(6, FlowPayload().u32(none).list({flow_input(probe[0])})));
        w.event(landed, w.node(6, FlowPayload().u32(none).list({flow_input(probe[1])})));
        const u32 trigger = w.node(9, FlowPayload().u32(jump).u32(self).list({flow_input(probe[2])}));
        w.event(kick, w.node(6, FlowPayload().u32(none).list({flow_input(trigger)})));
    }
    content::FlowGraphWriter w;
    u32 probe[3];
};

// Counters sit at 0x100 + probe, as WalkerFlow laid them out, so probe 2, the count of jumps
// triggered, is variable 0x102.
f32 count(Unit* unit, u32 probe) {
    f32 v;
    std::memcpy(&v, unit->flow_variable(0x100 + probe), 4);
    return v;
}

// Writes a small project to a temporary folder, loads its package and runs a world on it, so each
// test starts with fresh resources and zero counts. Members are declared in order of need: the
// frame refers to both allocators, the render consumer to the proxy, and the world holds plain
// pointers to the jobs and the proxy.
class UnitAnimationTest : public ::testing::Test {
protected:
    UnitAnimationTest() {
        reset_state_machine_seeds_for_tests();
        content::StateMachineSource machine;
        machine.layers.resize(1);
        machine.layers[0].default_state = 0;
        machine.layers[0].states = {animation_state("clips/walk", footstep, 0.25f),
                                    animation_state("clips/hop", landed, 0.1f)};
        machine.layers[0].states[0].transitions = {{jump, 1, 0.0f, 0, 0}};
        // Copied after the jump transition is set, so both machines have the same two states and
        // differ only in where they start: walker in walk, hopper in hop.
        content::StateMachineSource other = machine;
        other.layers[0].default_state = 1;

        content::UnitSource walker = test::three_node_unit();
        walker.bones = 1;
        walker.state_machine = "machines/walker";
        walker.flow_graph = flow.w.graph();
        walker.flow_variables = flow.w.variables();
        // This copy still names the walker's state machine and clears only bones, so the lack of
        // bones alone explains why it runs no machine.
        content::UnitSource unboned = walker;
        unboned.bones = 0;

        project.add("animation", "clips/walk", still_clip(3, 1.0f));
        project.add("animation", "clips/hop", still_clip(3, 2.0f));
        project.add("bones", "units/walker", content::write_bones({"root", "a", "b"}));
        project.add("state_machine", "machines/walker", content::write_state_machine(machine));
        project.add("state_machine", "machines/hopper", content::write_state_machine(other));
        project.add("unit", "units/walker", content::write_unit_resource(walker));
        project.add("unit", "units/unboned", content::write_unit_resource(unboned));
        project.packages.push_back({"walker",
                                    {{"animation", "clips/walk"},
                                     {"animation", "clips/hop"},
                                     {"bones", "units/walker"},
                                     {"state_machine", "machines/walker"},
                                     {"state_machine", "machines/hopper"},
                                     {"unit", "units/walker"},
                                     {"unit", "units/unboned"}}});
        std::string why;
        written = content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why);
        // The ASSERT macros return from the function and cannot be used in a constructor, so the
        // result is kept in written and each test asserts it first.
        EXPECT_TRUE(written) << why;
        system = std::make_unique<test::ResourceSystem>(folder.path(), content::ContentMode::loose);
        package = system->load_package("walker");
        proxy.exchange_frame(&frame);
        pool = std::make_unique<ThreadPool>(default_allocator(), 2, system->registry_);
        pool->add_thread(current_thread_id());
        jobs = std::make_unique<JobSystem>(*pool);
        world = std::make_unique<World>(system->manager, jobs.get(), &proxy, WorldSubsystems{}, nullptr);
    }
    ~UnitAnimationTest() override {
        // Teardown runs against the order of setup. The world goes first, since it uses the jobs
        // and the proxy, and render.apply runs while the proxy is still alive. The jobs go before
        // the pool they refer to, and the package is released once the world and its units are
        // gone.
        world.reset();
        render.apply();
        jobs.reset();
        pool.reset();
        system->release(package);
    }
    Unit* spawn(const char* name) {
        const Matrix4x4 pose = matrix4x4_identity();
        return world->spawn_unit(test::id(name), &pose);
    }
    // state_machine is an untyped pointer, so a caller must rule out null before this cast and
    // dereference.
    static AnimationStateMachine& machine(Unit* unit) {
        return *static_cast<AnimationStateMachine*>(unit->state_machine);
    }
    // Tests compare the addresses of states in this loaded resource with current_state, so they
    // rely on a machine pointing into the resource and not at a copy.
    const StateMachineResource* resource(const char* name) const {
        return static_cast<const StateMachineResource*>(
            system->manager->get(resource_type_id("state_machine"), test::id(name)));
    }

    test::TempDirectory folder;
    content::ContentProject project;
    WalkerFlow flow;
    bool written = false;
    std::unique_ptr<test::ResourceSystem> system;
    ResourcePackage* package = nullptr;
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::FrameConsumer render{proxy};
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<JobSystem> jobs;
    std::unique_ptr<World> world;
};

TEST_F(UnitAnimationTest, ASpawnedUnitRunsItsMachineAndItsEventsReachTheFlow) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->blender, nullptr);
    ASSERT_NE(unit->state_machine, nullptr);
    const StateMachineResource* walker = resource("machines/walker");
    EXPECT_EQ(machine(unit).current_state(0), &walker->layers[0].states[0]);
    EXPECT_EQ(static_cast<AnimationBlender*>(unit->blender)->layers().size(), 1u) << "the walk state plays";

    // Two steps reach 0.2 s, short of the footstep at 0.25 s; the third reaches 0.3 s and passes
    // it.
    world->update(0.1f);
    world->update(0.1f);
    EXPECT_EQ(count(unit, 0), 0.0f);
    world->update(0.1f);
    EXPECT_EQ(count(unit, 0), 1.0f) << "the footstep at 0.25 s reaches the flow in the update that passed it";

    // The flow's trigger node reaches the machine: jump enters hop.
    unit->flow_event(kick);
    // No update lies between flow_event and these checks: the trigger, its count and the change of
    // state all finish inside the call.
    EXPECT_EQ(count(unit, 2), 1.0f);
    EXPECT_EQ(machine(unit).current_state(0), &walker->layers[0].states[1]);
    // This step ends right on hop's event at 0.1 s, so an event at the very end of a step belongs
    // to that step. The footstep count stays at 1 because walk has been left.
    world->update(0.1f);
    EXPECT_EQ(count(unit, 1), 1.0f) << "hop's own timed event";
    EXPECT_EQ(count(unit, 0), 1.0f);
}

TEST_F(UnitAnimationTest, DisableEnableReplaceAndReloadKeepTheMachineState) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    ASSERT_NE(unit->state_machine, nullptr);
    auto* blender = static_cast<AnimationBlender*>(unit->blender);

    unit->disable_animation_state_machine();
    EXPECT_EQ(unit->state_machine, nullptr);
    EXPECT_EQ(blender->layers().size(), 0u) << "disabling stops every animation of the blender";
    // Four steps make 0.4 s, which would have carried a running walk state past its event at 0.25
    // s.
    for (int i = 0; i < 4; ++i)
        world->update(0.1f);
    EXPECT_EQ(count(unit, 0), 0.0f) << "no machine, no events";
    // Kick still enters the flow, but the trigger node does not fire its output without a machine,
    // so probe 2 stays at 0.
    unit->flow_event(kick);
    EXPECT_EQ(count(unit, 2), 0.0f) << "the trigger node needs a machine";

    // A reload keeps a disabled machine disabled...
    unit->reload(unit->resource());
    EXPECT_EQ(unit->state_machine, nullptr);
    EXPECT_NE(unit->blender, nullptr);

    // ...and an enabled one enabled.
    unit->enable_animation_state_machine();
    ASSERT_NE(unit->state_machine, nullptr);
    void* running = unit->state_machine;
    unit->enable_animation_state_machine();
    EXPECT_EQ(unit->state_machine, running) << "enable keeps a running machine";
    unit->reload(unit->resource());
    ASSERT_NE(unit->state_machine, nullptr);
    // No footstep has counted before this, so 0.3 s of walk must give exactly one.
    for (int i = 0; i < 3; ++i)
        world->update(0.1f);
    EXPECT_EQ(count(unit, 0), 1.0f);

    // Replacing: the named machine starts in its own default state.
    void* hopper = unit->set_animation_state_machine(test::id("machines/hopper"));
    ASSERT_NE(hopper, nullptr);
    EXPECT_EQ(unit->state_machine, hopper);
    EXPECT_EQ(machine(unit).current_state(0), &resource("machines/hopper")->layers[0].states[1]);
    world->update(0.1f);
    EXPECT_EQ(count(unit, 1), 1.0f);

    // A machine that is not loaded: none runs.
    EXPECT_EQ(unit->set_animation_state_machine(test::id("machines/missing")), nullptr);
    EXPECT_EQ(unit->state_machine, nullptr);
    world->destroy_unit(unit);
}

TEST_F(UnitAnimationTest, AUnitWithoutBonesRunsNoMachine) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/unboned");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->blender, nullptr);
    EXPECT_EQ(unit->state_machine, nullptr);
    // Enabling cannot bring in a machine while the bones are missing, and the 0.5 s step below
    // would otherwise pass the footstep at 0.25 s.
    unit->enable_animation_state_machine();
    EXPECT_EQ(unit->state_machine, nullptr);
    world->update(0.5f);
    EXPECT_EQ(count(unit, 0), 0.0f);
}

}  // namespace
}  // namespace torven
