// The Unit module's teleports and joints on the engine's physics world: a
// teleport flags only dynamic kinematic actors, and joints are made from the
// unit's joint records, plain or with options.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "content/content_ids.h"
#include "content/physics_properties_writer.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/script_test_support.h"
#include "script/unit_reference.h"
#include "support/memory_environment.h"
#include "world/world_fixture.h"

namespace torven::test {
namespace {

// Runs Lua calls against units whose actors and joints live in a simulated physics world, then
// reads the result back from the C++ objects. The fixture loads physics properties, replaces the
// inherited world with one that has a physics SDK, and spawns a unit that scripts reach as the
// global u. Each test changes something through run_lua or result_of and checks the actor, the
// joint slots or the recorded log. The properties are brought in before that world is made and
// taken out only after it is gone.
constexpr u32 body_name = 21;

class UnitPhysicsScriptTest : public WorldFixture {
protected:
    UnitPhysicsScriptTest() : environment(scripts.source()) {
        content::PhysicsPropertiesSource source;
        source.materials.push_back({1});
        source.shape_templates.push_back({2, 0, {1, 1}});
        source.actor_templates.push_back({3, 1});
        source.actor_templates.push_back({4, 0});  // static
        const std::vector<std::uint8_t> bytes = content::write_physics_properties(source);
        properties = load_physics_properties(bytes.data(), bytes.size(), default_allocator());
        bring_in_physics_properties(properties);
        // Replaces the base fixture's world with one that has the physics SDK. The new world is
        // built before the old one is destroyed, as assigning to a unique_ptr does.
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&sdk, &animation, nullptr}, nullptr);
        register_math_script_api(environment);
        register_unit_script_api(environment);

        // Node 1 follows a dynamic box; joint "pin" (not made at spawn) fixes
        // the box to the world.
        content::UnitSource unit = three_node_unit();
        content::UnitActorSource actor;
        actor.name_id = body_name;
        actor.template_id = 3;
        actor.node_name_id = 11;
        content::UnitShapeSource shape;
        shape.kind = 1;  // a box
        shape.material_id = 1;
        shape.template_id = 2;
        shape.size = {0.5f, 0.5f, 0.5f};
        actor.shapes.push_back(shape);
        unit.actors.push_back(actor);
        content::UnitJointSource joint;
        joint.name_id = static_cast<u32>(content::content_id("pin") >> 32);
        joint.enabled = 0;
        // Only the first actor word is set. The second, words[1], which the tether record further
        // down fills with its other body, keeps its default, so the box is joined to the world.
        joint.words[0] = body_name;
        const auto bits = [](f32 v) { return std::bit_cast<std::uint32_t>(v); };
        // Both sides get the same frame. Side 0 writes words 2 and 10 and side 1 words 5 and 13:
        // the x of a normal that starts at word 2 or 5, and the z of an axis that starts at word 8
        // or 11.
        for (u32 side = 0; side < 2; ++side) {
            joint.words[2 + 3 * side] = bits(1.0f);    // normal (1, 0, 0)
            joint.words[10 + 3 * side] = bits(1.0f);   // axis (0, 0, 1)
        }
        joint.words[26] = joint.words[27] = bits(3.4028235e38f);
        joint.words[29] = 4;
        unit.joints.push_back(joint);
        const Matrix4x4 pose = translation(0, 0, 3);
        box = spawn(&pose, make_resource(unit));
        lua_pushlightuserdata(environment.state(), UnitReference::from_handle(box->handle()));
        lua_setglobal(environment.state(), "u");
    }
    ~UnitPhysicsScriptTest() override {
        // The world is a member of the base fixture and would outlive sdk, which is destroyed with
        // this class's members, so it is reset here while the SDK still exists. The properties
        // follow once no world uses them.
        world.reset();
        bring_out_physics_properties();
        unload_physics_properties(properties, default_allocator());
    }

    SimulatedPhysicsWorld& physics() { return *static_cast<SimulatedPhysicsWorld*>(world->physics_world()); }
    // The light userdata a call leaves in the global result (null for nil).
    void* result_of(const std::string& call) {
        // An empty text from run_lua means the chunk ran. If it raised instead, the global would
        // still hold the value of an earlier call, but this expectation has then already failed
        // with the call's text.
        EXPECT_EQ(run_lua(environment, "result = " + call), "") << call;
        lua_getglobal(environment.state(), "result");
        void* p = lua_touserdata(environment.state(), -1);
        lua_pop(environment.state(), 1);
        return p;
    }

    PhysicsSDKHolder sdk{&jobs};
    PhysicsProperties* properties = nullptr;
    Unit* box = nullptr;
    LogRecorder log;
    FakeScripts scripts;
    // Declared after scripts because the constructor builds it from scripts.source(): members are
    // initialised in declaration order and destroyed in reverse, so the source is there for the
    // environment's whole life.
    LuaEnvironment environment;
};

TEST_F(UnitPhysicsScriptTest, TeleportsFlagOnlyDynamicKinematicActors) {
    Actor* actor = box->actors[0];
    ASSERT_NE(actor, nullptr);
    const struct {
        bool kinematic;
        const char* call;
        u8 flagged;
    } cases[] = {
        {true, "Unit.teleport_local_position(u, 0, Vector3(4, 0, 3))", 1},
        {true, "Unit.teleport_local_rotation(u, 0, Quaternion.identity())", 1},
        {true, "Unit.teleport_local_pose(u, 0, Unit.local_pose(u, 0))", 1},
        {true, "Unit.set_local_position(u, 0, Vector3(5, 0, 3))", 0},
        {true, "Unit.set_local_pose(u, 0, Unit.local_pose(u, 0))", 0},
        {false, "Unit.teleport_local_position(u, 0, Vector3(6, 0, 3))", 0},
    };
    for (const auto& c : cases) {
        if (c.kinematic)
            physics().set_kinematic(actor);
        else
            physics().clear_kinematic(actor);
        // Cleared for each row, so that the flag read below can only come from this row's call and
        // not from a teleport in an earlier one.
        actor->teleport = 0;
        ASSERT_EQ(run_lua(environment, c.call), "") << c.call;
        EXPECT_EQ(actor->teleport, c.flagged) << c.call;
    }
    // The next step places the kinematic actor at its node.
    physics().set_kinematic(actor);
    // The root goes to x = 40 and the actor's node lies one further, so the actor is expected at
    // 41, with its flag back at 0 after the steps.
    ASSERT_EQ(run_lua(environment, "Unit.teleport_local_position(u, 0, Vector3(40, 0, 3))"), "");
    world->update(1.0f / 60.0f);
    world->update(1.0f / 60.0f);
    EXPECT_NEAR(physics().actor_pose(actor).m[3][0], 41.0f, 1e-3f) << "node 1 is one unit along x";
    EXPECT_EQ(actor->teleport, 0u);
    EXPECT_TRUE(LogRecorder::lines().empty());
}

TEST_F(UnitPhysicsScriptTest, JointsComeFromTheUnitsRecords) {
    ASSERT_EQ(box->joints.size(), 1u);
    ASSERT_EQ(box->joints[0], nullptr) << "the record is not made at spawn";

    void* made = result_of("Unit.create_joint(u, 'pin')");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, box->joints[0]);
    EXPECT_EQ(result_of("Unit.create_joint(u, 'pin')"), made) << "the existing joint";
    ASSERT_EQ(run_lua(environment, "Unit.destroy_joint(u, 'pin')"), "");
    EXPECT_EQ(box->joints[0], nullptr);

    void* custom = result_of(
        "Unit.create_custom_joint(u, 'pin', 'global_anchor', Vector3(0, 0, 3), 'unknown', 1, 'actor_1', Unit.actor(u, 0))");
    EXPECT_NE(custom, nullptr);
    EXPECT_EQ(box->joints[0], nullptr) << "a custom joint is the caller's";
    // The unit's joint slot stayed null, so nothing on the unit would destroy this joint; the test
    // does it itself.
    physics().destroy_joint(static_cast<Joint*>(custom));

    // Without its actor the record cannot be joined.
    box->destroy_actor(0);
    EXPECT_EQ(result_of("Unit.create_joint(u, 'pin')"), nullptr);
    // A single line for the whole test also shows that the option 'unknown' and its value were
    // passed over without a message.
    ASSERT_EQ(LogRecorder::lines().size(), 1u);
    EXPECT_NE(LogRecorder::lines()[0].find("Unit.create_joint: an actor of the joint does not exist"), std::string::npos);
}

// A body held by a joint to a static slab comes to rest and sleeps; once a
// script destroys the joint, the body wakes and falls.
TEST_F(UnitPhysicsScriptTest, ABodyWhoseJointIsDestroyedWakesAndFalls) {
    const auto box_actor = [](u32 name, u32 template_id, u32 node, f32 half) {
        content::UnitActorSource actor;
        actor.name_id = name;
        actor.template_id = template_id;
        actor.node_name_id = node;
        content::UnitShapeSource shape;
        shape.kind = 1;
        shape.material_id = 1;
        shape.template_id = 2;
        shape.size = {half, half, half};
        actor.shapes.push_back(shape);
        return actor;
    };
    constexpr u32 slab_name = 31, bob_name = 32;
    content::UnitSource rig = three_node_unit();
    rig.actors = {box_actor(slab_name, 4, 0, 0.5f), box_actor(bob_name, 3, 11, 0.25f)};
    content::UnitJointSource tether;
    tether.name_id = static_cast<u32>(content::content_id("tether") >> 32);
    tether.words[0] = slab_name;
    tether.words[1] = bob_name;
    const auto bits = [](f32 v) { return std::bit_cast<std::uint32_t>(v); };
    tether.words[16] = bits(1.0f);  // global axis (0, 0, 1)
    tether.words[23] = bits(10.5f);  // global anchor (10.5, 0, 3), between the two
    tether.words[25] = bits(3.0f);
    tether.words[26] = tether.words[27] = bits(3.4028235e38f);
    tether.words[28] = 3;  // global anchor and axis
    tether.words[29] = 4;  // fixed
    rig.joints.push_back(tether);
    const Matrix4x4 pose = translation(10, 0, 3);
    Unit* unit = spawn(&pose, make_resource(rig));
    ASSERT_NE(unit->joints[0], nullptr) << "made at spawn";
    lua_pushlightuserdata(environment.state(), UnitReference::from_handle(unit->handle()));
    lua_setglobal(environment.state(), "rig");
    Actor* bob = unit->actors[1];

    // Stops at the first step that finds the body asleep, and after 600 steps, ten simulated
    // seconds, in any case; the assertion below tells the two apart.
    for (int i = 0; i < 600 && physics().is_awake_dynamic(bob); ++i)
        world->update(1.0f / 60.0f);
    ASSERT_FALSE(physics().is_awake_dynamic(bob));
    const f32 rest = physics().actor_pose(bob).m[3][2];
    EXPECT_NEAR(rest, 3.0f, 0.05f) << "held up by the joint";

    ASSERT_EQ(run_lua(environment, "Unit.destroy_joint(rig, 'tether')"), "");
    for (int i = 0; i < 60; ++i)
        world->update(1.0f / 60.0f);
    EXPECT_TRUE(physics().is_awake_dynamic(bob));
    EXPECT_LT(physics().actor_pose(bob).m[3][2], rest - 4.0f) << "a free fall drops 4.9 m in a second";
    EXPECT_TRUE(LogRecorder::lines().empty());
}

}  // namespace
}  // namespace torven::test
