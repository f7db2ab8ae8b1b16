// Units in a game world on the real physics: their actors fall, write their
// poses into the units' nodes and make the units physics-active.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "content/flow_graph_writer.h"
#include "content/level_writer.h"
#include "content/physics_properties_writer.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "support/memory_environment.h"
#include "world/level.h"
#include "world_fixture.h"

namespace torven {
namespace {

// A game world on a real physics SDK holder in place of the fixture's plain one. The global
// physics properties are brought in before the world exists and taken out after it is gone,
// because the actors spawned in between look up their templates there by id.
class PhysicsUnitsTest : public test::WorldFixture {
protected:
    PhysicsUnitsTest() {
        content::PhysicsPropertiesSource source;
        source.materials.push_back({1});
        // The ids given here, material 1, shape template 2 and actor templates 3 and 4, are what
        // the unit and trigger sources below refer to. Actor template 3 has flag 1 and is dynamic,
        // 4 is static.
        source.shape_templates.push_back({2, 0, {1, 1}});
        source.actor_templates.push_back({3, 1});
        source.actor_templates.push_back({4, 0});
        const std::vector<std::uint8_t> bytes = content::write_physics_properties(source);
        properties = load_physics_properties(bytes.data(), bytes.size(), default_allocator());
        bring_in_physics_properties(properties);
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&sdk, &animation, nullptr}, nullptr);
    }
    ~PhysicsUnitsTest() override {
        // The world must go first: its actors were built from the properties that the next two
        // calls take away. A test that has already reset the world does no harm, as resetting an
        // empty pointer does nothing.
        world.reset();
        bring_out_physics_properties();
        unload_physics_properties(properties, default_allocator());
    }

    // A unit whose node 1 follows one box actor of template 3 (dynamic) or 4.
    const UnitResource* box_unit(u32 actor_template, i32 contact_input = -1) {
        content::UnitSource source = test::three_node_unit();
        content::UnitActorSource actor;
        actor.name_id = 21;
        actor.template_id = actor_template;
        // The actor is tied to a node by name id, not by index. The tests find the same node again
        // with find_node(11).
        actor.node_name_id = 11;
        actor.flow_inputs[0] = contact_input;
        content::UnitShapeSource shape{1, 1, 2, content::identity_matrix(), {}, {}};
        // Sizes are half extents: a cube of 1 m for the dynamic actor, and a slab of 40 by 40 by 1
        // m for the static one to serve as ground.
        shape.size = actor_template == 3 ? std::vector<float>{0.5f, 0.5f, 0.5f} : std::vector<float>{20, 20, 0.5f};
        actor.shapes.push_back(shape);
        source.actors.push_back(actor);
        return make_resource(source);
    }

    PhysicsSDKHolder sdk{&jobs};
    PhysicsProperties* properties = nullptr;
};

TEST_F(PhysicsUnitsTest, AFallingBoxMovesItsUnitsNodeAndMakesTheUnitPhysicsActive) {
    // Half the slab's thickness below zero, so its top lies at z 0 and a box on it rests with its
    // centre at 0.5.
    const Matrix4x4 ground_pose = test::translation(-1, 0, -0.5f);
    spawn(&ground_pose, box_unit(4));
    const Matrix4x4 pose = test::translation(0, 0, 3);
    Unit* unit = spawn(&pose, box_unit(3));
    ASSERT_NE(unit->actors[0], nullptr);
    const i32 node = unit->scene_graph.find_node(11);
    // Ten frames are a sixth of a second, in which the box falls about 0.14 m: enough to see it
    // move, and far from landing.
    for (int i = 0; i < 10; ++i)
        world->update(1.0f / 60.0f);
    ASSERT_EQ(world->physics_active_units().size(), 1u) << "woken while it falls";
    EXPECT_EQ(world->physics_active_units()[0], unit);
    EXPECT_LT(unit->scene_graph.world[node].m[3][2], 3.0f);
    // Five more seconds, enough to land, settle and fall asleep. Without the sleep the unit would
    // stay on the active list.
    for (int i = 0; i < 300; ++i)
        world->update(1.0f / 60.0f);
    render.apply();
    EXPECT_NEAR(unit->scene_graph.world[node].m[3][2], 0.5f, 0.01f) << "rests on the ground unit";
    EXPECT_TRUE(world->physics_active_units().empty()) << "asleep: retired from the list";
    auto& physics = *static_cast<SimulatedPhysicsWorld*>(world->physics_world());
    // The way back from actor to unit: the physics world can name the owner of an actor by its
    // handle.
    EXPECT_EQ(physics.actor_unit(unit->actors[0]), unit->handle());
}

// Builds a level from scratch with one trigger volume wired to a small flow graph, and reads the
// graph's variables to see which outputs ran. The wiring goes backwards, because the trigger node
// needs the ids of the nodes it starts.
TEST_F(PhysicsUnitsTest, ALevelsTriggerVolumeRunsItsNodeAsABoxFallsThroughAndGoesWithTheLevel) {
    content::FlowGraphWriter flow;
    // The calls return byte offsets into the level's variable block. Both results start at 0 and
    // receive the value of the first variable, 1, when their node runs.
    const u32 one = flow.float_variable(0, 1), entered = flow.float_variable(0, 0), left = flow.float_variable(0, 0);
    const u32 enter = flow.node(31, content::FlowPayload().f32(0).u32(one).u32(entered).list({}));
    const u32 leave = flow.node(31, content::FlowPayload().f32(0).u32(one).u32(left).list({}));
    // The first list is started on entering the volume, the second on leaving it.
    const u32 trigger = flow.node(
        12, content::FlowPayload().u32(0xffffffffu).list({content::flow_input(enter)}).list({content::flow_input(leave)}));
    content::LevelSource source;
    // Words 0 to 15 are the pose, 16 to 18 the half extents, 19 the flow node to run, 20 the actor
    // template and 21 the shape template.
    std::array<u32, 22> record{};
    for (u32 i = 0; i < 4; ++i)
        record[5 * i] = std::bit_cast<u32>(1.0f);
    for (u32 i = 16; i < 19; ++i)
        record[i] = std::bit_cast<u32>(1.0f);  // a 2 m cube about the origin
    record[19] = trigger;
    record[20] = 4;  // static
    record[21] = 2;
    source.triggers.push_back(record);
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    const std::vector<u8> blob = content::write_level(source);
    LevelResource* resource = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(resource, nullptr);
    Level* level = world->load_level(resource, -2);
    ASSERT_EQ(level->trigger_actor_count(), 1u);
    // Reads the variable afresh at each call, at a byte offset. The captured level pointer is good
    // until the level is loaded again below.
    const auto var = [level](u32 offset) {
        f32 v;
        std::memcpy(&v, level->flow_variables().data() + offset, 4);
        return v;
    };
    const Matrix4x4 pose = test::translation(0, 0, 3);
    spawn(&pose, box_unit(3));
    // The box touches the volume from z 1.5 down to -1.5. It leaves after falling 4.5 m, about one
    // second into these two.
    for (int i = 0; i < 120; ++i)
        world->update(1.0f / 60.0f);
    EXPECT_EQ(var(entered), 1.0f) << "the falling box entered the volume";
    EXPECT_EQ(var(left), 1.0f) << "and left it below";
    auto& physics = *static_cast<SimulatedPhysicsWorld*>(world->physics_world());
    // Taken just before the reload, so the difference counts what the reload itself destroys.
    const u32 destroyed = physics.destroyed_actor_counter();
    world->load_level(resource, -2);  // the same content again: a new volume
    EXPECT_EQ(physics.destroyed_actor_counter(), destroyed + 1) << "the old level's volume went with it";
    // The loaded level was made from the resource, so the world is dropped before the resource is
    // unloaded.
    world.reset();
    unload_level_resource(resource, default_allocator(), nullptr);
}

}  // namespace
}  // namespace torven
