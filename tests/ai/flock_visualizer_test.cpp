// The flock visualiser over a world with loaded units: unit types follow the
// camera-distance rank, roots take the scaled agent pose, nodes the
// template's, holding agents are hidden, speed levels keep hysteresis.

#include "ai/flock_visualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/flock.h"
#include "unit_module_fixture.h"

namespace torven {
namespace {

// Shows a small flock through units spawned in a test world and inspects the units after a
// visualize call. The visualiser ranks agents by distance from the camera, hands out unit
// instances in that rank, and then writes poses into them. Slots follow agent indexes while
// instances follow the order in which units were added, so the tests go through instance_of_slot
// to get from an agent to its unit. The flock itself is not updated here, so agents stay where
// they were placed.
constexpr f32 dt = 1.0f / 60.0f;

// The flock is a member of the fixture, so it outlives the visualisers, which are locals of the
// tests and hold a pointer to it.
class FlockVisualizerTest : public test::UnitModuleTest {
protected:
    Id64 id(const char* name) { return Id64(String(name)); }
    // Agents walking along x at the given distances from the origin camera.
    void add_agents(std::initializer_list<f32> xs) {
        for (f32 x : xs) {
            const i32 a = flock.add_agent(Vector3{x, 0, 0}, 0.5f, 2.0f);
            // The mode matters, since a holding agent would be retired by the first visualize
            // call. The goal keeps the agent's x and lies at y = 50.
            flock.agent(a).goal_mode = FlockGoalMode::go_to;
            flock.agent(a).goal_a.f = x;
            flock.agent(a).goal_b.f = 50.0f;
        }
    }
    // 15 walker templates; node 1 of template i is translated to x = i.
    void add_templates(FlockVisualizer& v) {
        std::vector<Unit*> units;
        for (int i = 0; i < 15; ++i) {
            units.push_back(spawn("units/walker"));
            // Row 3 holds the translation, so this number tells which template a unit's pose was
            // copied from.
            units.back()->scene_graph.local[1].m[3][0] = static_cast<f32>(i);
        }
        v.set_templates(units.data(), static_cast<u32>(units.size()));
        templates = units;
    }
    static std::vector<std::string> log_lines_holding(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : test::LogRecorder::lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // The id is cut to its low 32 bits, so expected values must be cut the same way. A retired
    // slot has instance -1 and must not be passed here.
    u32 type_of(const FlockVisualizer& v, u32 slot) {
        return static_cast<u32>(v.unit_id(static_cast<u32>(v.instance_of_slot(slot))));
    }

    Flock flock{nullptr};
    std::vector<Unit*> templates;
};

TEST_F(FlockVisualizerTest, NearestAgentsGetTheFirstTypesAndRootsTakeTheScaledPose) {
    // Slot 2 is the nearest and slot 0 the farthest, the reverse of the order in which the units
    // are added. The bare unit therefore has to change hands from slot 2 to slot 0.
    add_agents({30, 20, 5});
    FlockVisualizer v(&flock, world.get(), 0);
    v.add_unit(id("units/walker"), id("looks/a"));
    v.add_unit(id("units/walker"), id("looks/a"));
    v.add_unit(id("units/bare"), id("looks/a"));
    add_templates(v);
    v.set_camera(Vector3{0, 0, 0}, Vector3{1, 0, 0});
    v.visualize(dt);

    EXPECT_EQ(v.order()[0], 2);
    EXPECT_EQ(v.order()[2], 0);
    const u32 a = static_cast<u32>(id("units/walker").to_u64()), b = static_cast<u32>(id("units/bare").to_u64());
    EXPECT_EQ(type_of(v, 2), a) << "the nearest agent gets an A";
    EXPECT_EQ(type_of(v, 1), a);
    EXPECT_EQ(type_of(v, 0), b) << "the farthest gets the B";

    for (u32 slot = 0; slot < 3; ++slot) {
        const Unit* unit = v.instance_unit(v.instance_of_slot(slot));
        ASSERT_TRUE(unit);
        const Matrix4x4 pose = flock.agent_pose(static_cast<i32>(slot));
        // Sizes vary by slot in steps of 0.02 from 0.90 to 1.10: slot 0 gets 0.90, slot 1 0.92 and
        // slot 2 0.94. The factor applies to the rotation part alone; scaling the translation row
        // would shift the agent.
        const f32 size = 1.0f + (static_cast<f32>(slot % 11) - 5.0f) * 0.02f;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(unit->scene_graph.local[0].m[r][c], r < 3 && c < 3 ? pose.m[r][c] * size : pose.m[r][c])
                    << slot << " " << r << " " << c;
        EXPECT_TRUE(unit->scene_graph.is_dirty(0));
    }

    // Once the cross-fades end, nodes take the template's matrices whole.
    for (int i = 0; i < 20; ++i)
        v.visualize(dt);
    // Slots 1 and 2 have the walkers. Their agents stand still, so they use templates 1 and 2, and
    // node 1 must sit at x = 1 and x = 2.
    for (u32 slot : {1u, 2u}) {
        const Unit* unit = v.instance_unit(v.instance_of_slot(slot));
        EXPECT_EQ(v.template_index(slot), static_cast<i32>(slot % 5));
        EXPECT_GE(v.blend(slot), 1.0f);
        EXPECT_EQ(unit->scene_graph.local[1].m[3][0], static_cast<f32>(v.template_index(slot)));
        EXPECT_TRUE(unit->scene_graph.is_dirty(2));
    }
}

TEST_F(FlockVisualizerTest, AnExchangeBetweenMaterialsRespawnsSoEachAgentKeepsItsMaterial) {
    add_agents({30, 5});
    FlockVisualizer v(&flock, world.get(), 0);
    v.add_unit(id("units/walker"), id("looks/a"));
    v.add_unit(id("units/bare"), id("looks/b"));
    // The handle is noted before the exchange, because a respawned unit is told from the old one
    // by its new handle.
    const u32 first_handle = v.instance_unit(0)->handle();
    v.set_camera(Vector3{0, 0, 0}, Vector3{1, 0, 0});
    v.visualize(dt);
    EXPECT_EQ(v.instance_of_slot(1), 0) << "the nearest agent took the walker";
    EXPECT_EQ(v.material_id(0), id("looks/b").to_u64()) << "with the material its agent had";
    EXPECT_EQ(v.material_id(1), id("looks/a").to_u64());
    EXPECT_NE(v.instance_unit(0)->handle(), first_handle) << "respawned";
    // Still two units: the respawn replaces the old ones and leaves none behind in the world.
    EXPECT_EQ(world->units().size(), 2u);
}

TEST_F(FlockVisualizerTest, AgentsBehindTheCameraSortAfterThoseInFront) {
    add_agents({-1, 10});  // keys 2 x 1 + 100 = 102 and 100
    FlockVisualizer v(&flock, world.get(), 0);
    v.add_unit(id("units/bare"), id("looks/a"));
    v.add_unit(id("units/bare"), id("looks/a"));
    // Looking along +x puts the agent at -1 behind the camera. By distance alone it would come
    // first, 1 against 10.
    v.set_camera(Vector3{0, 0, 0}, Vector3{1, 0, 0});
    v.visualize(dt);
    EXPECT_EQ(v.order()[0], 1);
    EXPECT_EQ(v.order()[1], 0);
}

TEST_F(FlockVisualizerTest, HoldingAgentsAreRetiredAndHidden) {
    add_agents({5, 10, 15});
    FlockVisualizer v(&flock, world.get(), 0);
    for (int i = 0; i < 3; ++i)
        v.add_unit(id("units/walker"), id("looks/a"));
    flock.agent(1).goal_mode = FlockGoalMode::hold;
    flock.agent(2).goal_mode = FlockGoalMode::hold;
    // Fetched before the call, since afterwards the slot no longer leads to its unit.
    Unit* shown = v.instance_unit(v.instance_of_slot(1));
    v.visualize(dt);
    v.visualize(dt);
    const std::vector<std::string> said = log_lines_holding("FlockVisualizer.visualize");
    EXPECT_EQ(said, std::vector<std::string>{"AI: FlockVisualizer.visualize: 2 holding agents were retired for good and hidden"})
        << "one line for the call that retired them, none for the next";
    EXPECT_EQ(v.instance_of_slot(1), -1);
    // The visualiser writes the retirement back into the flock, so the second call finds no
    // holding agents and logs nothing.
    EXPECT_EQ(flock.agent(1).goal_mode, FlockGoalMode::removed);
    ASSERT_GT(shown->meshes.size(), 0u);
    EXPECT_EQ(shown->meshes[0]->visible, 0);
    EXPECT_NE(v.instance_unit(v.instance_of_slot(0))->meshes[0]->visible, 0);
    // A visualiser showing more agents than the flock has skips the rest.
    FlockVisualizer beyond(&flock, world.get(), 2);
    beyond.add_unit(id("units/bare"), id("looks/a"));
    beyond.add_unit(id("units/bare"), id("looks/a"));
    beyond.visualize(dt);
    v.clear_units();
    beyond.clear_units();
    EXPECT_EQ(v.instance_count(), 0u);
}

TEST(FlockVisualizerLevels, SpeedLevelsKeepHysteresis) {
    // The level depends on where it comes from. Going up from 1, 0.3 is not yet enough for level 2
    // and 0.41 is; coming down, 0.35 still keeps level 2 and 0.25 drops to 1. A large change may
    // skip a level, as 0.8 does from 0. NaN leaves the level as it was.
    struct Row {
        u32 from;
        f32 s;  // |velocity| x 0.2
        u32 to;
    } rows[] = {{0, 0.1f, 0}, {0, 0.2f, 1}, {0, 0.8f, 2}, {1, 0.04f, 0}, {1, 0.3f, 1},
                {1, 0.41f, 2}, {2, 0.35f, 2}, {2, 0.25f, 1}, {2, 0.05f, 0}, {2, NAN, 2}};
    // The table holds scaled speeds, so dividing by 0.2 recovers the speed the function takes: 0.8
    // stands for 4 units a second.
    for (const Row& row : rows)
        EXPECT_EQ(FlockVisualizer::next_speed_level(row.from, row.s / 0.2f), row.to) << row.from << " " << row.s;
}

}  // namespace
}  // namespace torven
