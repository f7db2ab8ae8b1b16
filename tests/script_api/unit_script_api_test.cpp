// The Unit module on units of a running world: poses and their edits, node,
// camera, mesh, light and actor lookups, liveness, animation, boxes, and the
// one logged line (with no results) for every argument it cannot use.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "animation/animation_blender.h"
#include "script/id_debug_string.h"
#include "unit_module_fixture.h"

namespace torven::test {
namespace {

// The test follows a script edit through both copies of a node's pose. The local pose changes
// inside the call, while the world pose is recomputed only in World's update. Script code that
// reads a world position straight after setting a local one therefore gets the old value.
TEST_F(UnitModuleTest, ALocalPositionReadsBackAtOnceAndItsWorldPositionAfterTheWorldUpdate) {
    ASSERT_TRUE(written);
    Matrix4x4 pose = matrix4x4_identity();
    // Row 3 of a Matrix4x4 holds the translation, so these three writes place the unit at 1 2 3.
    pose.m[3][0] = 1;
    pose.m[3][1] = 2;
    pose.m[3][2] = 3;
    Unit* unit = spawn("units/walker", pose);
    set_unit_global("u", unit);
    world->update(1.0f / 60.0f);
    ASSERT_EQ(eval("s(Unit.world_position(u, 0))"), "1 2 3");

    ASSERT_EQ(run("Unit.set_local_position(u, 0, Vector3(4, 5, 6))"), "");
    EXPECT_EQ(eval("s(Unit.local_position(u, 0))"), "4 5 6");
    EXPECT_EQ(eval("s(Unit.world_position(u, 0))"), "1 2 3") << "the world pose waits for the scene-graph update";
    // The dirty flag and the place in the moving list are the edit's two marks on the unit. They
    // are checked before the next update, while the edit is still pending.
    EXPECT_TRUE(unit->scene_graph.is_dirty(0));
    EXPECT_GE(unit->moving_index, 0) << "the edit puts the unit in the moving list";

    world->update(1.0f / 60.0f);
    EXPECT_EQ(eval("s(Unit.world_position(u, 0))"), "4 5 6");
    // Node 2 sits 1 1 0 from the root once its parents' offsets are added, so a root at 4 5 6 puts
    // it at 5 6 6.
    EXPECT_EQ(eval("s(Unit.world_position(u, 2))"), "5 6 6") << "children follow the edited root";
    EXPECT_TRUE(LogRecorder::lines().empty());
}

// Setting a rotation rebuilds the upper three rows of the local pose, so the old scale is lost,
// and only the translation row survives. A script that wants to keep a scale has to set it again
// afterwards.
TEST_F(UnitModuleTest, ANewRotationReplacesAScaledBlockAndKeepsTheTranslation) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    Matrix4x4 scaled = matrix4x4_identity();
    scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 3.0f;
    scaled.m[0][3] = 0.5f;  // a stray fourth column is cleared too
    scaled.m[3][0] = 7;
    scaled.m[3][1] = 8;
    scaled.m[3][2] = 9;
    // The pose goes straight into the scene graph, because a scale and a stray fourth column are
    // the starting state that the script call has to replace.
    unit->scene_graph.set_local_pose(1, &scaled);

    // A quarter turn about z: x goes to y.
    ASSERT_EQ(run("Unit.set_local_rotation(u, 1, Quaternion.from_elements(0, 0, math.sqrt(0.5), math.sqrt(0.5)))"),
              "");
    // This is a reference to the node's live matrix, read after the script call has changed it.
    const Matrix4x4& m = unit->scene_graph.local[1];
    // The rows are the images of the axes. The quaternion's z and w are both sqrt(0.5), the sine
    // and cosine of 45 degrees, which is half of the 90 degree turn. Row 0 is therefore 0 1 0 and
    // row 1 is -1 0 0, each of length 1 where the scaled block had 3.
    const f32 expected[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m.m[r][c], expected[r][c], 1e-6f) << r << "," << c;
    // Reading the rotation directly must agree with converting the whole local pose, so that
    // scripts may use either way.
    EXPECT_EQ(eval("Quaternion.to_string(Unit.local_rotation(u, 1))"),
              eval("Quaternion.to_string(Quaternion.from_matrix4x4(Unit.local_pose(u, 1)))"));
}

TEST_F(UnitModuleTest, NodesParentsAndCounts) {
    ASSERT_TRUE(written);
    set_unit_global("u", spawn("units/walker"));
    // A failed lookup has two forms here: a missing node name gives the number -1, while the
    // root's parent gives nil. An index may also come as text that reads as a number, so '2' finds
    // the same parent as 2.
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"Unit.node(u, 'leaf')", "2"},
        {"Unit.node(u, 'missing')", "-1"},
        {"Unit.num_scene_graph_items(u)", "3"},
        {"Unit.scene_graph_parent(u, 0)", "nil"},
        {"Unit.scene_graph_parent(u, 2)", "1"},
        {"Unit.scene_graph_parent(u, '2')", "1"},
        {"Unit.num_lights(u)", "0"},
        {"type(Unit.mesh(u, 'hull'))", "userdata"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.result) << c.expression;
}

// Each call gets a value it cannot use: it returns no values, raises no
// script error, and logs one line naming itself.
TEST_F(UnitModuleTest, ValuesTheFunctionsCannotUseLogOneLineAndReturnNothing) {
    ASSERT_TRUE(written);
    // The live unit u isolates the later arguments. A row can only reach its complaint about
    // argument 2 or 3 if argument 1 is a usable unit.
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    Unit* gone = spawn("units/bare");
    set_unit_global("gone", gone);
    // The global keeps its reference after the unit is destroyed, which gives the table a stale
    // unit to pass, as opposed to a value that never was one.
    world->destroy_unit(gone);
    // The last global needs to be some value that is neither a number nor a light userdata. Where
    // the Lua in use has newproxy it is a full userdata, otherwise the io table stands in.
    ASSERT_EQ(run("v = Vector3(1, 2, 3)  q = Quaternion.identity()  ud = newproxy and newproxy() or io"), "");
    // This is a copy, not a reference, so the final comparison sees a change made by any row that
    // edits node 0.
    const Matrix4x4 before = unit->scene_graph.local[0];

    // Each expected line is a fragment to search for, so several stop before the end of the
    // sentence. The walker has nodes 0 to 2, which makes 3 the first index past the end. The
    // values 1e300 and 0/0 have no integer form at all, and C++ leaves their conversion undefined,
    // so they must be refused while still floating point.
    const struct {
        const char* call;
        const char* line;
    } cases[] = {
        {"Unit.local_position(gone, 0)", "Unit.local_position: argument 1 is a unit that no longer exists"},
        {"Unit.set_local_position(gone, 0, v)", "Unit.set_local_position: argument 1 is a unit that no longer"},
        {"Unit.local_pose(7, 0)", "Unit.local_pose: argument 1 is not a unit"},
        {"Unit.world_pose(v, 0)", "Unit.world_pose: argument 1 is not a unit"},
        {"Unit.num_actors(ud)", "Unit.num_actors: argument 1 is not a unit"},
        {"Unit.debug_name(nil)", "Unit.debug_name: argument 1 is not a unit"},
        {"Unit.set_local_position(u, 0, q)", "Unit.set_local_position: argument 3 is not a Vector3"},
        {"Unit.set_local_position(u, 0, 5)", "Unit.set_local_position: argument 3 is not a Vector3"},
        {"Unit.set_local_rotation(u, 0, v)", "Unit.set_local_rotation: argument 3 is not a Quaternion"},
        {"Unit.teleport_local_pose(u, 0, q)", "Unit.teleport_local_pose: argument 3 is not a Matrix4x4"},
        {"Unit.local_position(u, 3)", "Unit.local_position: argument 2 is not a node of the unit"},
        {"Unit.world_rotation(u, -1)", "Unit.world_rotation: argument 2 is not a node of the unit"},
        {"Unit.set_local_pose(u, 1e300, Unit.local_pose(u, 0))", "Unit.set_local_pose: argument 2 is not a node"},
        {"Unit.set_local_position(u, 0/0, v)", "Unit.set_local_position: argument 2 is not a node"},
        {"Unit.scene_graph_parent(u, 'root')", "Unit.scene_graph_parent: argument 2 is not a node"},
        {"Unit.scene_graph_link(u, 1, 9)", "Unit.scene_graph_link: argument 3 is not a node"},
        {"Unit.camera(u, 'eye')", "Unit.camera: the unit has no such camera"},
        {"Unit.mesh(u, 'sail')", "Unit.mesh: the unit has no such mesh"},
        {"Unit.light(u, 0)", "Unit.light: the unit has no such light"},
        {"Unit.light(u, 'lamp')", "Unit.light: the unit has no such light"},
        {"Unit.create_joint(u, 'hinge')", "Unit.create_joint: the unit has no such joint"},
        {"Unit.create_custom_joint(u, 'hinge')", "Unit.create_custom_joint: the unit has no such joint"},
        {"Unit.create_actor(u, 'third')", "Unit.create_actor: the unit has no such actor"},
        {"Unit.animation_get_variable(u, 0)", "Unit.animation_get_variable: the unit runs no animation state"},
        {"Unit.crossfade_animation(u, 'clips/run')", "Unit.crossfade_animation: argument 2 is not a loaded animation"},
        {"Unit.play_simple_animation(u, nil, nil, nil, nil, 'arm')", "Unit.play_simple_animation: the unit has no such"},
        {"Unit.copy_scene_graph_local_from(u, 3)", "Unit.copy_scene_graph_local_from: argument 2 is not a unit"},
        {"Unit.set_visibility(u, 'lid', false)", "Unit.set_visibility: the unit has no visibility group \"lid\""},
    };
    for (const auto& c : cases) {
        // The recorder gathers lines across calls, so it is emptied first to make the count below
        // belong to this call alone.
        LogRecorder::lines().clear();
        // Wrapping the call in count tells no result from a nil result: an empty return gives 0,
        // while a returned nil would give 1.
        EXPECT_EQ(eval(std::string("count(") + c.call + ")"), "0") << c.call;
        // This must stop the test on a mismatch, because the next check reads the first line and
        // an empty list has none.
        ASSERT_EQ(LogRecorder::lines().size(), 1u) << c.call;
        EXPECT_NE(LogRecorder::lines()[0].find(c.line), std::string::npos) << LogRecorder::lines()[0];
    }
    // The comparison is by bytes, so even a change that compares equal as a number, such as 0 to
    // -0, would be noticed.
    EXPECT_EQ(std::memcmp(&before, &unit->scene_graph.local[0], sizeof before), 0) << "no pose was touched";
}

// A state machine named by a value that names no loaded one gives one line
// naming the value as given, on a unit that runs a machine and on one that
// runs none, and leaves the running machine as it was.
TEST_F(UnitModuleTest, AStateMachineThatIsNotLoadedIsNamedAsGivenAndTheMachineRunsOn) {
    ASSERT_TRUE(written);
    Unit* dancer = spawn("units/dancer");
    Unit* walker = spawn("units/walker");
    // The two units cover both starting states: the dancer's resource names a machine, and the
    // walker's does not.
    ASSERT_NE(dancer->state_machine, nullptr);
    ASSERT_EQ(walker->state_machine, nullptr);
    set_unit_global("d", dancer);
    set_unit_global("w", walker);
    // The address is kept to show that a refused call leaves the very same machine object in
    // place, rather than building an equal one.
    void* const running = dancer->state_machine;
    // The text in brackets depends on the kind of value: a type name for nil, booleans and tables,
    // the printed number for NaN, and the quoted name for a string. The last row names content
    // that is loaded, but as a unit and as bones, so a lookup by name without the type would
    // wrongly accept it.
    const struct {
        const char* value;
        const char* given;
    } cases[] = {
        {"nil", "(nil)"},
        {"false", "(boolean)"},
        {"{}", "(table)"},
        {"0/0", "(nan)"},
        {"'machines/absent'", "(\"machines/absent\")"},
        {"'units/dancer'", "(\"units/dancer\")"},
    };
    for (const char* unit : {"d", "w"})
        for (const auto& c : cases) {
            const std::string call = std::string("Unit.set_animation_state_machine(") + unit + ", " + c.value + ")";
            LogRecorder::lines().clear();
            EXPECT_EQ(eval("count(" + call + ")"), "0") << call;
            ASSERT_EQ(LogRecorder::lines().size(), 1u) << call;
            EXPECT_NE(LogRecorder::lines()[0].find(std::string("Unit.set_animation_state_machine: argument 2 ") +
                                                   c.given +
                                                   " is not a loaded state machine; the unit's machine is unchanged"),
                      std::string::npos)
                << LogRecorder::lines()[0];
            // Both units are checked after each call, whichever one it was aimed at.
            EXPECT_EQ(dancer->state_machine, running) << call;
            EXPECT_EQ(walker->state_machine, nullptr) << call;
        }
    LogRecorder::lines().clear();
    ASSERT_EQ(run("Unit.set_animation_state_machine(d, 'machines/dancer')"), "");
    // For a machine that is loaded, only its presence is checked. Whether the unit keeps the same
    // object is left open, so nothing should rely on the old address after a successful call.
    EXPECT_NE(dancer->state_machine, nullptr);
    EXPECT_TRUE(LogRecorder::lines().empty()) << LogRecorder::lines()[0];
}

TEST_F(UnitModuleTest, AliveIsFalseAfterDestroyEvenWhenTheSlotIsReused) {
    ASSERT_TRUE(written);
    Unit* first = spawn("units/bare");
    // The handle is copied now because first must not be read once the unit is destroyed.
    const u32 first_handle = first->handle();
    set_unit_global("a", first);
    EXPECT_EQ(eval("Unit.alive(a)"), "true");
    world->destroy_unit(first);
    // The table reuses a slot once its cursor has gone round.
    Unit* second = spawn("units/bare");
    // The low 16 bits of a handle are its slot. Each pass frees the unit and spawns another, which
    // moves the table on, until the first unit's slot comes up again. The bound of slot_count
    // passes keeps the loop finite, and the assertion after it catches the case where the slot
    // never returned.
    for (u32 i = 0; i < UnitReference::slot_count && (second->handle() & 0xFFFFu) != (first_handle & 0xFFFFu); ++i) {
        world->destroy_unit(second);
        second = spawn("units/bare");
    }
    ASSERT_EQ(second->handle() & 0xFFFFu, first_handle & 0xFFFFu) << "the new unit takes the freed slot";
    set_unit_global("b", second);

    // Both a and b now refer to the same slot, yet only b is alive, so the slot number alone
    // cannot decide the answer. The other rows are values that never were units.
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"Unit.alive(a)", "false"}, {"Unit.alive(b)", "true"},          {"Unit.alive(nil)", "false"},
        {"Unit.alive(1)", "false"}, {"Unit.alive(Vector3(0, 0, 0))", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.result) << c.expression;
    EXPECT_TRUE(LogRecorder::lines().empty()) << "alive answers for any value without a log line";
}

// A unit is a light userdata, and light userdata share the math metatable:
// unit functions are module calls only.
TEST_F(UnitModuleTest, UnitsTakeModuleCallsNotMethodSyntax) {
    ASSERT_TRUE(written);
    set_unit_global("u", spawn("units/walker"));
    EXPECT_EQ(eval("Unit.num_scene_graph_items(u)"), "3");
    // An empty string from run means the code ran without error, so any text here is the error
    // that method syntax raises.
    EXPECT_NE(run("return u:num_scene_graph_items()"), "") << "method syntax on a unit is a script error";
}

// Nil means there is no such slot, while a null handle means the slot exists but its actor was not
// made. The difference matters to scripts because Lua treats a null light userdata as true, so a
// plain truth test on the result does not show that an actor exists.
TEST_F(UnitModuleTest, ActorSlotsAnswerNilPastTheSlotCountAndANullHandleForAnActorNeverMade) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    ASSERT_EQ(unit->actors.size(), 2u);
    ASSERT_NE(unit->actors[0], nullptr);
    ASSERT_EQ(unit->actors[1], nullptr) << "the second record is disabled";

    EXPECT_EQ(eval("Unit.num_actors(u)"), "2");
    // With two slots, Unit.num_actors(u) is 2, the first index past the end, so a script can loop
    // upwards until it meets nil. The fraction 0.5 lands on slot 0.
    const struct {
        const char* argument;
        const char* result;  // "made", "null" or "nil"
    } cases[] = {
        {"0", "made"}, {"'first'", "made"}, {"1", "null"}, {"'second'", "null"}, {"Unit.num_actors(u)", "nil"},
        {"-1", "nil"}, {"'third'", "nil"},  {"0.5", "made"},
    };
    lua_State* L = environment.state();
    for (const auto& c : cases) {
        // The result goes through a global and is examined with the C API, where it can be
        // compared with the unit's own actor pointer.
        ASSERT_EQ(run(std::string("result = Unit.actor(u, ") + c.argument + ")"), "") << c.argument;
        lua_getglobal(L, "result");
        // The nil test has to come first: lua_touserdata also returns a null pointer for nil, so
        // with the order swapped every nil would be reported as "null".
        const std::string got = lua_isnil(L, -1)                  ? "nil"
                                : lua_touserdata(L, -1) == nullptr ? "null"
                                : lua_touserdata(L, -1) == unit->actors[0] ? "made"
                                                                           : "other";
        // Each pass pushed one value, and popping it keeps the Lua stack level through the loop.
        lua_pop(L, 1);
        EXPECT_EQ(got, c.result) << c.argument;
    }
    EXPECT_EQ(eval("Unit.mover(u) ~= nil"), "true");
    EXPECT_TRUE(LogRecorder::lines().empty());
}

TEST_F(UnitModuleTest, RootModeWordsRoundTripAndAnUnknownWordKeepsThePreviousMode) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    ASSERT_NE(unit->blender, nullptr);
    EXPECT_EQ(eval("Unit.animation_root_mode(u)"), "ignore");
    // The list ends on delta_position on purpose: the next loop needs a current mode other than
    // the initial "ignore", or a fall back to the default would look like keeping the previous
    // mode.
    for (const char* word : {"delta_transform", "delta_position", "delta_rotation", "ignore", "delta_position"}) {
        ASSERT_EQ(run(std::string("Unit.set_animation_root_mode(u, '") + word + "')"), "");
        EXPECT_EQ(eval("Unit.animation_root_mode(u)"), word);
    }
    for (const char* other : {"'sideways'", "3", "nil", "'Delta_position'"}) {
        ASSERT_EQ(run(std::string("Unit.set_animation_root_mode(u, ") + other + ")"), "");
        EXPECT_EQ(eval("Unit.animation_root_mode(u)"), "delta_position") << other;
    }
    // The blender's own field is read as well, so the words are shown to reach the object that
    // animates the unit.
    EXPECT_EQ(static_cast<AnimationBlender*>(unit->blender)->root_mode, static_cast<u32>(root_delta_position));
}

TEST_F(UnitModuleTest, TheBoxOfAUnitWithoutMeshesHasZeroExtents) {
    ASSERT_TRUE(written);
    set_unit_global("bare", spawn("units/bare"));
    set_unit_global("u", spawn("units/walker"));
    ASSERT_EQ(run("pose, extents = Unit.box(bare)  walker_pose, walker_extents = Unit.box(u)"), "");
    // A unit without meshes still returns both the pose and the extents, so callers can unpack two
    // values without a special case.
    EXPECT_EQ(eval("count(Unit.box(bare))"), "2");
    EXPECT_EQ(eval("s(extents)"), "0 0 0");
    EXPECT_EQ(eval("Vector3.length(walker_extents) > 0"), "true") << "the triangle mesh has a size";
}

TEST_F(UnitModuleTest, IsAComparesTheResourceNameAndDebugNameShowsIt) {
    ASSERT_TRUE(written);
    set_unit_global("u", spawn("units/walker"));
    EXPECT_EQ(eval("Unit.is_a(u, 'units/walker')"), "true");
    EXPECT_EQ(eval("Unit.is_a(u, 'units/bare')"), "false");
    EXPECT_EQ(eval("Unit.is_a(u, 42)"), "false");
    EXPECT_EQ(eval("Unit.debug_name(u)"), id_debug_string(id("units/walker")));
    // The line above compares with the same helper that formats the name, so this one pins the
    // start of the text independently.
    EXPECT_EQ(eval("Unit.debug_name(u):sub(1, 4)"), "#ID[");
}

TEST_F(UnitModuleTest, TostringOfAUnitNamesItsResource) {
    ASSERT_TRUE(written);
    // The fixture registers only the math and Unit modules, so this test adds the utility
    // functions before it asks tostring for a unit's text.
    register_script_utility_api_reduced(environment);
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    EXPECT_EQ(eval("tostring(u)"), std::string("[Unit '") + id_debug_string(id("units/walker")) + "']");
    // The global u still holds the old reference, and tostring has to recognise it as stale
    // instead of reading the destroyed unit.
    world->destroy_unit(unit);
    EXPECT_EQ(eval("tostring(u)"), "[Unit (deleted)]");
}

TEST_F(UnitModuleTest, CrossfadeReachesTheBlenderAndSimpleAnimationsTheSimplePlayer) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    set_unit_global("u", unit);
    auto* blender = static_cast<AnimationBlender*>(unit->blender);
    ASSERT_NE(blender, nullptr);

    ASSERT_EQ(run("entry = Unit.crossfade_animation(u, 'clips/walk', 0, 0.25)"), "");
    EXPECT_EQ(eval("type(entry)"), "number");
    ASSERT_EQ(blender->layers().size(), 1u);
    ASSERT_EQ(blender->layers()[0].entries.size(), 1u);
    // The number a script receives is the blend entry's id, not its position in the layer. The
    // later calls that set speed or time use it to find the entry.
    EXPECT_EQ(eval("entry"), std::to_string(blender->layers()[0].entries[0].id));
    EXPECT_EQ(blender->layers()[0].entries[0].animation_count, 1u);
    EXPECT_EQ(eval("Unit.is_crossfading_animation(u)"), "false") << "the first entry of layer 0 plays at once";
    ASSERT_EQ(run("entry = Unit.crossfade_animation(u, 'clips/walk', 0, 0.25)"), "");
    EXPECT_EQ(eval("Unit.is_crossfading_animation(u)"), "true") << "the second fades in over 0.25 s";
    ASSERT_EQ(blender->layers()[0].entries.size(), 2u);
    // This reference points into the layer's entries, so it is used before the next crossfade adds
    // to the layers.
    const AnimationBlendEntry& entry = blender->layers()[0].entries[1];
    EXPECT_EQ(eval("entry"), std::to_string(entry.id));
    ASSERT_EQ(run("Unit.crossfade_animation_set_speed(u, entry, 2)"), "");
    EXPECT_EQ(entry.speed, 2.0f);
    // Naming layer 1 when only layer 0 exists makes the second layer.
    ASSERT_EQ(run("second = Unit.crossfade_animation(u, 'clips/walk', 1, 0, false, 'offset')"), "");
    ASSERT_EQ(blender->layers().size(), 2u);
    EXPECT_EQ(eval("type(second)"), "number");

    // The simple player is asked by scene graph and node list, so the list comes from the unit's
    // own resource, where the first group holds nodes 1 and 2.
    const auto* group = &unit->resource()->simple_animation_groups[0];
    const i32* nodes = reinterpret_cast<const i32*>(group->indices.data());
    ASSERT_EQ(run("Unit.play_simple_animation(u, 0.25, nil, true, 0.5)"), "");
    EXPECT_TRUE(world->animation().simple_animation_playing(unit->scene_graph, nodes));
    EXPECT_EQ(world->animation().simple_animation_speed(unit->scene_graph, nodes), 0.5f);
    EXPECT_GE(unit->moving_index, 0);
    world->update(1.0f / 60.0f);
    EXPECT_TRUE(world->animation().simple_animation_playing(unit->scene_graph, nodes)) << "it loops";
    ASSERT_EQ(run("Unit.stop_simple_animation(u)"), "");
    EXPECT_FALSE(world->animation().simple_animation_playing(unit->scene_graph, nodes));
    EXPECT_TRUE(LogRecorder::lines().empty());
}

// Every animation speed, time, blend time and state-machine variable a
// script gives that is not finite (NaN, an infinity, or a number beyond
// single precision) is refused with one line naming the function and changes
// nothing: the unit given them animates on exactly like one that never was.
TEST_F(UnitModuleTest, NonFiniteAnimationArgumentsAreRefusedAndAnimationGoesOn) {
    ASSERT_TRUE(written);
    Unit* refused = spawn("units/dancer");
    Unit* control = spawn("units/dancer");
    ASSERT_NE(refused->state_machine, nullptr);
    set_unit_global("u", refused);
    set_unit_global("v", control);
    // Puts a value in place of every '@' in a pattern, so "@_entry" with u becomes "u_entry". The
    // search restarts from the beginning after each replacement, so a value that itself held an
    // '@' would never let the loop end.
    auto with = [](std::string pattern, const std::string& value) {
        for (size_t at; (at = pattern.find('@')) != std::string::npos;)
            pattern.replace(at, 1, value);
        return pattern;
    };
    // Both units get identical calls, which makes the second a control for the first. Variable 0
    // is the machine's pace, and it sets the speed of the sway state, so a bad value let in there
    // would show up in the poses.
    for (const char* unit : {"u", "v"}) {
        ASSERT_EQ(run(with("@_entry = Unit.crossfade_animation(@, 'clips/sway', 1, 0.25)", unit)), "");
        ASSERT_EQ(run(with("Unit.play_simple_animation(@, 0, nil, true, 1)", unit)), "");
        ASSERT_EQ(run(with("Unit.animation_set_variable(@, 0, 1.5)", unit)), "");
    }
    // The poses are compared exactly, without a tolerance, because both units go through the same
    // arithmetic in the same updates. An ASSERT inside the lambda leaves only the lambda, so after
    // a failure the test itself carries on.
    auto expect_in_step = [&](const std::string& when) {
        for (u32 n = 0; n < refused->scene_graph.node_count; ++n)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const f32 v = refused->scene_graph.local[n].m[r][c];
                    ASSERT_TRUE(std::isfinite(v)) << when << ": node " << n;
                    ASSERT_EQ(v, control->scene_graph.local[n].m[r][c]) << when << ": node " << n;
                }
        EXPECT_EQ(eval("Unit.animation_get_variable(u, 0)"), eval("Unit.animation_get_variable(v, 0)")) << when;
    };
    // A first comparison before any bad value shows that the two units agree to begin with, so a
    // later difference must come from a refused call.
    world->update(0.1f);
    expect_in_step("before");

    const struct {
        const char* call;
        const char* function;
    } calls[] = {
        {"Unit.crossfade_animation(u, 'clips/sway', 1, @)", "Unit.crossfade_animation:"},
        {"Unit.crossfade_animation_set_time(u, u_entry, @)", "Unit.crossfade_animation_set_time:"},
        {"Unit.crossfade_animation_set_speed(u, u_entry, @)", "Unit.crossfade_animation_set_speed:"},
        {"Unit.play_simple_animation(u, @)", "Unit.play_simple_animation:"},
        {"Unit.play_simple_animation(u, 0, @)", "Unit.play_simple_animation:"},
        {"Unit.play_simple_animation(u, 0, nil, true, @)", "Unit.play_simple_animation:"},
        {"Unit.animation_set_variable(u, 0, @)", "Unit.animation_set_variable:"},
    };
    // Four values across seven calls make 28 refusals. The value 1e300 is finite as a Lua double
    // but far beyond the largest f32, near 3.4e38, so a finiteness check on the double alone would
    // let it through.
    for (const char* value : {"0/0", "math.huge", "-math.huge", "1e300"}) {
        for (const auto& c : calls) {
            const std::string code = with(c.call, value);
            LogRecorder::lines().clear();
            ASSERT_EQ(run(code), "");
            ASSERT_EQ(LogRecorder::lines().size(), 1u) << code;
            EXPECT_NE(LogRecorder::lines()[0].find(c.function), std::string::npos) << LogRecorder::lines()[0];
        }
        // The update comes after all seven calls for a value, so anything one of them had stored
        // would now spread into the poses.
        world->update(0.1f);
        expect_in_step(std::string("after ") + value);
    }
    // Both play on: the arm keeps moving.
    for (int frame = 0; frame < 8; ++frame) {
        // The pose is copied because the update overwrites it in place. The sway clip's keys
        // mirror around 0.5 s, so a step that straddles that point evenly could land on an equal
        // pose; take care when changing the step lengths.
        const Matrix4x4 arm = refused->scene_graph.local[1];
        world->update(0.05f);
        expect_in_step("playing on, frame " + std::to_string(frame));
        EXPECT_NE(std::memcmp(&arm, &refused->scene_graph.local[1], sizeof arm), 0) << "frame " << frame;
    }
}

TEST_F(UnitModuleTest, WantedRootPoseIsTheRootPoseOutsideTheIgnoreMode) {
    ASSERT_TRUE(written);
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][0] = 2;
    set_unit_global("u", spawn("units/walker", pose));
    ASSERT_EQ(run("Unit.set_animation_root_mode(u, 'delta_transform')"), "");
    EXPECT_EQ(eval("s(Matrix4x4.translation(Unit.animation_wanted_root_pose(u)))"), "2 0 0");
    // The still clip's root delta is the identity.
    ASSERT_EQ(run("Unit.crossfade_animation(u, 'clips/walk')  Unit.set_animation_root_mode(u, 'ignore')"), "");
    // The clip's root keys are at the origin, yet the answer stays at 2 0 0: the clip contributes
    // its movement on top of the root pose and does not replace it.
    world->update(1.0f / 60.0f);
    EXPECT_EQ(eval("s(Matrix4x4.translation(Unit.animation_wanted_root_pose(u)))"), "2 0 0");
}

TEST_F(UnitModuleTest, ScriptDataOfAUnitAndCopiedLocalPoses) {
    ASSERT_TRUE(written);
    Unit* from = spawn("units/walker");
    Unit* to = spawn("units/walker");
    Unit* bare = spawn("units/bare");
    set_unit_global("from", from);
    set_unit_global("to", to);
    set_unit_global("bare", bare);
    // The last argument of set_data is the value and those before it are the path of keys. Both
    // units share one resource, so the has_data check below also shows that data belongs to the
    // unit and not to its resource.
    ASSERT_EQ(run("Unit.set_data(to, 'hp', 'max', 12)  Unit.set_local_position(from, 2, Vector3(0, 0, 9))"), "");
    EXPECT_EQ(eval("Unit.get_data(to, 'hp', 'max')"), "12");
    EXPECT_EQ(eval("Unit.has_data(from, 'hp')"), "false");

    // The update settles the graphs first, so that the dirty flags checked below come from the
    // copy and not from the spawn.
    world->update(1.0f / 60.0f);
    ASSERT_EQ(run("Unit.copy_scene_graph_local_from(to, from)"), "");
    EXPECT_EQ(eval("s(Unit.local_position(to, 2))"), "0 0 9");
    EXPECT_TRUE(to->scene_graph.is_dirty(0) && to->scene_graph.is_dirty(1) && to->scene_graph.is_dirty(2));
    // A source with fewer nodes gives only the nodes it has.
    ASSERT_EQ(run("Unit.copy_scene_graph_local_from(to, bare)"), "");
    // The bare unit has only node 0, so node 2 keeps the value from the earlier copy.
    EXPECT_EQ(eval("s(Unit.local_position(to, 2))"), "0 0 9");
    // In the other direction the source has more nodes than the target, which must be accepted
    // without an error or a log line.
    ASSERT_EQ(run("Unit.copy_scene_graph_local_from(bare, to)"), "");
    EXPECT_TRUE(LogRecorder::lines().empty());
}

// A script job's state: pose edits and data work there, the functions that
// reach the world-wide systems log and do nothing.
TEST_F(UnitModuleTest, AJobStateEditsPosesButLeavesWorldWideSystemsAlone) {
    ASSERT_TRUE(written);
    Unit* unit = spawn("units/walker");
    auto* blender = static_cast<AnimationBlender*>(unit->blender);
    // A second Lua state stands for the job's. Globals are not shared between states, so the
    // modules, the helpers and the unit reference all have to be set up in it again.
    LuaEnvironment job_state(scripts.source());
    register_math_script_api(job_state);
    register_unit_script_api_reduced(job_state);
    ASSERT_EQ(run_lua(job_state, unit_test_helpers), "");
    set_unit_global(job_state, "u", unit);

    ASSERT_EQ(run_lua(job_state, "Unit.set_local_position(u, 1, Vector3(0, 3, 0))  Unit.set_data(u, 'k', 2)"), "");
    EXPECT_EQ(eval_lua(job_state, "s(Unit.local_position(u, 1))"), "0 3 0");
    EXPECT_EQ(eval_lua(job_state, "Unit.get_data(u, 'k')"), "2");
    EXPECT_TRUE(LogRecorder::lines().empty());

    // Several of these calls also name things the unit lacks, such as the 'hinge' joint. They must
    // still give the script job message, so the refusal has to come before any lookup of the
    // argument.
    const char* refused[] = {
        "Unit.create_actor(u, 'second')",        "Unit.destroy_actor(u, 'first')",
        "Unit.create_joint(u, 'hinge')",         "Unit.destroy_joint(u, 'hinge')",
        "Unit.create_custom_joint(u, 'hinge')",  "Unit.disable_physics(u)",
        "Unit.enable_physics(u)",                "Unit.play_simple_animation(u)",
        "Unit.stop_simple_animation(u)",         "Unit.crossfade_animation(u, 'clips/walk')",
        "Unit.animation_event(u, 'jump')",       "Unit.set_animation_state_machine(u, 'machines/x')",
        "Unit.enable_animation_state_machine(u)", "Unit.disable_animation_state_machine(u)",
        "Unit.set_visibility(u, 'group', false)", "Unit.set_unit_visibility(u, false)",
        "Unit.flow_event(u, 'boom')",
    };
    for (const char* call : refused) {
        LogRecorder::lines().clear();
        EXPECT_EQ(eval_lua(job_state, std::string("count(") + call + ")"), "0") << call;
        ASSERT_EQ(LogRecorder::lines().size(), 1u) << call;
        EXPECT_NE(LogRecorder::lines()[0].find("not available in a script job"), std::string::npos) << call;
    }
    // The list above asked to destroy the first actor and to disable physics, so its survival
    // shows that the calls did nothing beyond logging.
    EXPECT_NE(unit->actors[0], nullptr) << "physics was left alone";
    EXPECT_EQ(blender->layers().size(), 0u) << "no animation was started";
    EXPECT_FALSE(world->animation().is_playing(unit->scene_graph));
}

}  // namespace
}  // namespace torven::test
