// Levels written by the content tools, loaded and spawned into a world whose
// unit resources come through the application's resource system.
#include "world/level.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "../script/script_test_support.h"
#include "application/resources/resource_test_support.h"
#include "content/flow_graph_writer.h"
#include "content/level_writer.h"
#include "content/sound_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "script/lua_environment.h"
#include "script/unit_reference.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/flow_graph.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {
namespace {

using content::flow_input;
using content::FlowPayload;

// Writes a small content project to a temporary folder, loads it through the resource system and
// spawns levels from it into a real world. Most tests build a LevelSource and a flow graph, pass
// them to load(), and then judge what ran by reading the level's flow variables at the offsets the
// graph writer returned. Others load "levels/first" by name from the package. Render messages go
// through the proxy into one frame, which render.apply() empties. A test that needs physics,
// services or scripts replaces the world: reset it, apply the frame, then construct the new one.
// World, level and resource depend on each other, so they must be torn down in that order.
class LevelTest : public ::testing::Test {
protected:
    // make_folder() runs while system is being initialised and uses folder, so folder has to be
    // declared before system.
    LevelTest() : system(make_folder(), content::ContentMode::loose) {
        package = system.load_package("units");
        proxy.exchange_frame(&frame);
        // The test's own thread is registered with the pool, which was made for one thread.
        pool.add_thread(current_thread_id());
        world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldSubsystems{}, nullptr);
    }
    ~LevelTest() override {
        // The order matters: the world goes first because its level uses the resource, then the
        // frame is applied to take in what the world's destruction sent, and the package that
        // holds the unit resources is released last. resource is null for tests that load by name
        // or that have unloaded theirs already.
        world.reset();
        render.apply();
        if (resource)
            unload_level_resource(resource, default_allocator(), nullptr);
        system.release(package);
    }
    const std::string& make_folder() {
        content::ContentProject project;
        project.add("unit", "units/box", content::write_unit_resource(test::three_node_unit()));
        content::UnitSource lamp = test::three_node_unit();
        // The light is named 0x4c so that the override in first_level() can find it. Its white
        // colour and its 8 differ from the overriding values, which lets a test tell which of the
        // two was applied.
        lamp.lights.push_back(content::UnitLightSource{0x4c, 1, {1, 1, 1}, 0, 8, 1, 0, 3.1415f, 0, 0});
        project.add("unit", "units/lamp", content::write_unit_resource(lamp));
        // 441 samples at 44100 Hz make a sound of 10 ms.
        project.add("wav", "sounds/beep", content::write_wav_pcm16(1, 44100, std::vector<i16>(441, 1000), 0));
        project.add("level", "levels/first", content::write_level(first_level()));
        // The constructor loads this one package, so everything that a test wants to find by name
        // has to be listed here as well as added above.
        project.packages.push_back({"units",
                                    {{"unit", "units/box"},
                                     {"unit", "units/lamp"},
                                     {"wav", "sounds/beep"},
                                     {"level", "levels/first"}}});
        std::string why;
        EXPECT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
        return folder.path();
    }
    // A lamp whose light the level overrides, a box, an effect, and a sound
    // the level plays at the box's leaf when the box is linked.
    static content::LevelSource first_level() {
        content::FlowGraphWriter flow;
        // The order of these two fixes their offsets: box is at 0 and played at 4, where the test
        // that loads this level by name reads it. 0xffffffff in played means that no sound is
        // playing.
        const u32 box = flow.u32_variable(0, 0), played = flow.u32_variable(0, 0xffffffffu);
        // The 5 and the 0.5 come back as the voice's range and volume. The node finds its unit
        // through box and leaves the voice's id in played.
        const u32 sound = flow.node(22, FlowPayload()
                                            .u64(test::id("sounds/beep").to_u64())
                                            .u32(1)
                                            .f32(5)
                                            .f32(0.5f)
                                            .u32(box)
                                            .u32(12)
                                            .u32(1)
                                            .u32(0xffffffffu)
                                            .u32(played));
        // When the link runs, node 7 first stores the linked unit in box and then starts the sound
        // node, which needs box to be set by then.
        const u32 link = flow.node(7, FlowPayload().u32(box).list({flow_input(sound)}));
        // The event enters the same sound node at input 1, which stops the voice. 0xffffffff in
        // place of a variable means that this node 7 stores no unit.
        flow.event(Id64(String("hush")).id32(), flow.node(7, FlowPayload().u32(0xffffffffu).list({flow_input(sound, 1)})));
        content::LevelSource source;
        source.units.push_back({test::id("units/lamp").to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
        source.units.push_back({test::id("units/box").to_u64(), 0, {5, 0, 0}, {0, 0, 0, 1}, {}});
        // Names unit 0, the lamp, and its light 0x4c. The values replace the light's own: green
        // becomes 0.25 and the falloff end 20.
        source.lights.push_back({0, 0x4c, {0.5f, 0.25f, 0.125f, 1, 20, 2, 0.1f, 0.2f}, 1, 1});
        source.lights.push_back({1, 0x4c, {9, 9, 9, 9, 9, 9, 9, 9}, 0, 0});  // the box has no such light
        // Links unit 1, the box, to the node above, so spawning the level is enough to play the
        // sound.
        source.links.push_back({1, link, 0});
        source.particles.push_back({0xfeedull, {1, 2, 3}, {0, 0, 0, 1}});
        source.navigation_a = 1;
        source.flow_graph = flow.graph();
        source.flow_variables = flow.variables();
        return source;
    }
    // Overwrites resource without unloading the previous one. A test that loads more than once
    // must keep the earlier pointers and unload them itself, after their levels are gone. The -2
    // is Lua's LUA_NOREF, so these levels have no script table.
    Level* load(const content::LevelSource& source) {
        const std::vector<u8> blob = content::write_level(source);
        resource = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
        EXPECT_NE(resource, nullptr);
        bring_in_level_resource(resource);
        return world->load_level(resource, -2);
    }
    // offset is in bytes, as returned by the graph writer. The variable is copied out because the
    // block is raw bytes; u32 variables are read the same way in the tests, just without this
    // helper.
    f32 var(Level* level, u32 offset) {
        f32 v;
        std::memcpy(&v, level->flow_variables().data() + offset, 4);
        return v;
    }

    // Later members are built on earlier ones: the frame on the two allocators, the job system on
    // the pool, the pool on the system's registry. Members are destroyed in reverse, so moving one
    // can leave another with a dangling reference.
    test::TempDirectory folder;
    test::ResourceSystem system;
    ResourcePackage* package = nullptr;
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::FrameConsumer render{proxy};
    ThreadPool pool{default_allocator(), 1, system.registry_};
    JobSystem jobs{pool};
    std::unique_ptr<World> world;
    LevelResource* resource = nullptr;
};

TEST_F(LevelTest, SpawnPlacesUnitsDataPrototypeLinksAndSplines) {
    content::FlowGraphWriter flow;
    const u32 one = flow.float_variable(0, 1);
    const u32 linked = flow.float_variable(0, 0);
    const u32 handle = flow.u32_variable(0, 0);
    // On input 0 this node adds the variable one to linked, which makes linked a counter of how
    // often the link ran.
    const u32 probe = flow.node(31, FlowPayload().f32(0).u32(one).u32(linked).list({}));
    const u32 link = flow.node(7, FlowPayload().u32(handle).list({flow_input(probe)}));
    content::LevelSource source;
    const u64 box = test::id("units/box").to_u64();
    // The last field gives the unit script data: the value 2.5 under the key 7, looked up again
    // below.
    source.units.push_back({box, 0, {5, 0, 0}, {0, 0, 0, 1}, {{{7}, 2.5f}}});
    source.units.push_back({box, 0, {0, 3, 0}, {0, 0, 0, 1}, {}});
    source.data.push_back({{1, 2}, 4.0f});
    source.prototype = content::write_unit_resource(test::three_node_unit());
    source.links.push_back({1, link, 1});
    source.splines.push_back({0x51, {1, 2, 3}});
    source.splines.push_back({0x52, {4, 5, 6, 7, 8, 9}});
    source.navigation_a = 2;
    source.navigation_b = 3;
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    Level* level = load(source);

    ASSERT_EQ(world->units().size(), 3u) << "two placed units and the prototype";
    // spawned_units() holds handles, in the order in which the source lists the units, so index 0
    // is the unit at x = 5.
    Unit* first = unit_handle_table().resolve(level->spawned_units()[0]);
    Unit* second = unit_handle_table().resolve(level->spawned_units()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->scene_graph.world[0].m[3][0], 5.0f);
    EXPECT_EQ(second->scene_graph.world[0].m[3][1], 3.0f);
    const u32 node = first->data.find_child(ScriptDataStore::root_link, 7, nullptr);
    ASSERT_NE(node, ScriptDataStore::no_link);
    // The value was stored under the path 1, 2. Only its first key is a child of the root, so that
    // is the one to look for.
    EXPECT_EQ(level->data().find_child(ScriptDataStore::root_link, 1, nullptr) != ScriptDataStore::no_link, true);
    // The prototype is spawned after the placed units and so comes third in the world.
    EXPECT_EQ(world->units()[2]->resource(), resource->prototype);
    // Nothing has triggered an event yet: loading the level alone ran the link and took linked
    // from 0 to 1.
    EXPECT_EQ(var(level, linked), 1.0f) << "the link's node ran with port 0xffff";
    u32 stored;
    std::memcpy(&stored, level->flow_variables().data() + handle, 4);
    // The link named unit 1, so node 7 stored the second unit's handle, not the first one's.
    EXPECT_EQ(stored, second->handle());

    const Vector3* points;
    int count;
    level->spline(0x52, &points, &count);
    ASSERT_EQ(count, 2);
    // Three floats make a point, so the six of spline 0x52 are (4, 5, 6) and (7, 8, 9).
    EXPECT_EQ(points[1].x, 7.0f);
    level->spline(0x99, &points, &count);
    // An unknown name is reported through a count of 0, so callers have to check the count before
    // touching points.
    EXPECT_EQ(count, 0);
    const LevelNavigationMesh& mesh = level->navigation_mesh();
    // The tables lie one after the other behind the first 24. With navigation_a = 2 the first
    // spans 48 = 2 x 24, and with navigation_b = 3 the second spans 36 = 3 x 12.
    EXPECT_EQ(mesh.table_a, mesh.block + 24);
    EXPECT_EQ(mesh.table_b, mesh.table_a + 48);
    EXPECT_EQ(mesh.rest, mesh.table_b + 36);

    // The registered sender runs its node with the event's low 16 bits as port.
    level->trigger_event(0x1234ffffu, second);
    // The event made node 7 fire the probe once more: 1 + 1 = 2.
    EXPECT_EQ(var(level, linked), 2.0f);
}

TEST_F(LevelTest, TimersRunAtTheNextUpdateOrderedByTimeAndInput) {
    content::FlowGraphWriter flow;
    const u32 one = flow.float_variable(0, 1);
    const u32 zero = flow.float_variable(0, 0);
    const u32 result = flow.float_variable(0, 0);
    // Written before set, so that its input is the smaller one when two timers are due at the same
    // time.
    const u32 add = flow.node(31, FlowPayload().f32(0).u32(one).u32(result).list({}));
    // Entered at input 2, this node assigns instead of adding. With 0xffffffff for the variable,
    // the constant 7 is used.
    const u32 set = flow.node(31, FlowPayload().f32(7).u32(0xffffffffu).u32(result).list({}));
    const u32 a = flow.node(6, FlowPayload().u32(zero).list({flow_input(add)}));
    const u32 b = flow.node(6, FlowPayload().u32(zero).list({flow_input(set, 2)}));
    // Starts b before a, so the timers are queued in the opposite order to the one in which they
    // must run.
    const u32 start = flow.node(7, FlowPayload().u32(flow.u32_variable(0, 0)).list({flow_input(b), flow_input(a)}));
    flow.event(Id64(String("level_loaded")).id32(), start);
    content::LevelSource source;
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    Level* level = load(source);
    EXPECT_EQ(var(level, result), 0.0f) << "loading does not fire level_loaded";
    level->trigger_level_loaded();
    EXPECT_EQ(var(level, result), 0.0f) << "a level delay of 0 waits for an update";
    level->update(0);
    EXPECT_EQ(var(level, result), 0.0f) << "not while dt is 0";
    // An update with dt 0 must leave both timers queued, not drop them.
    EXPECT_EQ(level->timers().size(), 2u);
    world->update(0.1f);
    // The add gives 0 + 1 = 1 and the assignment then makes it 7. In the order of queueing the
    // result would be 7 + 1 = 8.
    EXPECT_EQ(var(level, result), 7.0f) << "the smaller input ran first";
    EXPECT_EQ(level->timers().size(), 0u);
}

TEST_F(LevelTest, TriggerEventsReachTheLevelAndItsActorsGoWithIt) {
    test::RecordingPhysicsSDK physics;
    // The old world's last messages are applied before a new world starts writing to the same
    // proxy.
    world.reset();
    render.apply();
    world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldSubsystems{&physics}, nullptr);
    content::FlowGraphWriter flow;
    const u32 one = flow.float_variable(0, 1), entered = flow.float_variable(0, 0), left = flow.float_variable(0, 0);
    const u32 enter = flow.node(31, FlowPayload().f32(0).u32(one).u32(entered).list({}));
    const u32 leave = flow.node(31, FlowPayload().f32(0).u32(one).u32(left).list({}));
    // The first list runs when something enters the trigger and the second when it leaves.
    const u32 trigger =
        flow.node(12, FlowPayload().u32(0xffffffffu).list({flow_input(enter)}).list({flow_input(leave)}));
    content::LevelSource source;
    // Words 0, 5, 10 and 15 are the diagonal of the 4 x 4 pose, and word 19 names the flow node
    // that the trigger runs. The remaining words stay zero.
    std::array<u32, 22> record{};
    for (u32 i = 0; i < 4; ++i)
        record[5 * i] = std::bit_cast<u32>(1.0f);  // the identity pose
    record[19] = trigger;
    source.triggers.push_back(record);
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    Level* level = load(source);
    ASSERT_EQ(level->trigger_actor_count(), 1u);
    test::RecordingPhysicsWorld& physics_world = *physics.world;
    // The last number tells the kind of contact: 0 for enter, 1 for leave, 2 for stay. Separate
    // counters show that each kind reached its own list once and that stay reached neither.
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 1});  // leave
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 0});  // enter
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 2});  // stay runs nothing
    world->update(0.01f);
    EXPECT_EQ(var(level, entered), 1.0f);
    EXPECT_EQ(var(level, left), 1.0f);
    // load() is about to overwrite resource, and the old one may be unloaded only after the new
    // level has replaced the level that uses it.
    LevelResource* first = resource;
    level = load(content::LevelSource{});
    unload_level_resource(first, default_allocator(), nullptr);
    EXPECT_EQ(physics_world.live_actors, 0) << "the old level's trigger actor went with it";
    // This event still names the actor that went with the old level. The update has to get past it
    // although the new level has no trigger actors.
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 0});
    world->update(0.01f);
    EXPECT_EQ(level->trigger_actor_count(), 0u);
    // physics is a local of this test and is destroyed before the fixture's destructor runs, so
    // leaving the reset to that destructor would be too late.
    world.reset();  // before its physics goes
}

// A level replaced by another, or unloaded with its resource, keeps its
// address the world's: no later level takes it, so a script's handle of it
// never names a new level.
TEST_F(LevelTest, NoLaterLevelTakesTheAddressOfAGoneOne) {
    // These pointers are only compared, never followed, since the levels behind them are gone.
    std::vector<const Level*> gone;
    std::vector<LevelResource*> resources;
    for (int i = 0; i < 8; ++i) {
        gone.push_back(load(content::LevelSource{}));
        // The resources are collected and unloaded together at the end, because each load
        // overwrites the fixture's pointer.
        resources.push_back(resource);
    }
    gone.push_back(world->level());
    // The other way for a level to go: the loop above replaced levels, while this leaves the world
    // without one.
    ASSERT_TRUE(world->unload_level_of(resource));
    EXPECT_EQ(world->level(), nullptr);
    for (int i = 0; i < 8; ++i) {
        const Level* level = load(content::LevelSource{});
        resources.push_back(resource);
        for (const Level* old : gone)
            EXPECT_NE(level, old) << i;
    }
    // The last resource is in the list too. Clearing the pointer keeps the fixture's destructor
    // from unloading it a second time.
    resource = nullptr;
    world.reset();
    for (LevelResource* r : resources)
        unload_level_resource(r, default_allocator(), nullptr);
}

TEST_F(LevelTest, LoadsByNameWithLightsSoundAndEffectsAndRefusesAMissingName) {
    test::RecordingServices services;
    world.reset();
    render.apply();
    world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldSubsystems{nullptr, nullptr, &services},
                                    nullptr);
    // Finds the resource through the manager, so the fixture's own pointer stays null and the
    // package keeps ownership.
    Level* level = world->load_level(test::id("levels/first"), -2);
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->spawned_units().size(), 2u);
    Unit* lamp = unit_handle_table().resolve(level->spawned_units()[0]);
    Unit* box = unit_handle_table().resolve(level->spawned_units()[1]);
    ASSERT_TRUE(lamp && box);
    ASSERT_EQ(lamp->lights.size(), 1u);
    // 0.25 and 20 come from the level's override; the lamp's own resource has 1 and 8 there. The
    // second override names a light that the box lacks, and it must be passed over without failing
    // the load.
    EXPECT_EQ(lamp->lights[0]->state.colour[1], 0.25f);
    EXPECT_EQ(lamp->lights[0]->state.falloff_end, 20.0f);
    EXPECT_EQ(lamp->lights[0]->state.flags, 1u);
    EXPECT_EQ(lamp->lights[0]->state.type, 1u);
    EXPECT_EQ(level->navigation_mesh().table_a, level->navigation_mesh().block + 24) << "brought in";

    ASSERT_EQ(services.created.size(), 1u) << "the level's effect went to the particle world";
    EXPECT_EQ(services.created[0].effect.to_u64(), 0xfeedull);
    EXPECT_EQ(services.created[0].pose.m[3][2], 3.0f);

    // The link ran the sound node: played at the box's leaf, linked to it.
    u32 id;
    std::memcpy(&id, level->flow_variables().data() + 4, 4);
    SoundWorld* sounds = world->sound_world();
    // The id must be tested before it is used: 0xffffffff is the value played starts with, so
    // finding it here would mean that the sound node never ran.
    ASSERT_NE(id, 0xffffffffu);
    ASSERT_NE(sounds->voice(id), nullptr);
    EXPECT_EQ(sounds->voice(id)->range, 5.0f);
    EXPECT_EQ(sounds->voice(id)->volume, 0.5f);
    // Index 2 is the last node of the three-node unit, so the voice has to take that node's
    // position and not the root's.
    EXPECT_EQ(sounds->voice(id)->pose.m[3][0], box->scene_graph.world[2].m[3][0]);
    EXPECT_EQ(sounds->voice(id)->pose.m[3][1], 1.0f);
    level->trigger_event(Id64(String("hush")).id32(), nullptr);
    std::memcpy(&id, level->flow_variables().data() + 4, 4);
    EXPECT_EQ(id, 0xffffffffu) << "port 1 stopped it and cleared the var";

    // A name that is not found gives null.
    EXPECT_EQ(world->load_level(test::id("levels/missing"), -2), nullptr);
    EXPECT_EQ(world->level(), level) << "a refused load keeps the current level";
}

TEST_F(LevelTest, LevelScriptReceivesCallbacksAsMethodsWithTheUnit) {
    test::LogRecorder log;
    test::FakeScripts scripts;
    LuaEnvironment environment(scripts.source());
    world.reset();
    render.apply();
    world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldSubsystems{}, &environment);
    // Each recorder stores its name, whether self was the level's table, and the unit it was
    // given. The table has no on_drop on purpose, so that the flow can ask for a callback that
    // does not exist.
    ASSERT_EQ(test::run_lua(environment, "calls = {}\n"
                                         "level = {}\n"
                                         "local function note(name)\n"
                                         "  return function(self, u) calls[#calls + 1] = {name, self == level, u} end\n"
                                         "end\n"
                                         "level.on_use = note('on_use')\n"
                                         "level.spawn_unit = note('spawn_unit')\n"
                                         "level.unspawn_unit = note('unspawn_unit')"),
              "");
    content::FlowGraphWriter flow;
    const u32 placed = flow.u32_variable(0, 0), made = flow.u32_variable(0, 0);
    // Input 0 of this node spawns a box and keeps it in made; input 1 removes that box again. The
    // link reaches the first through the callback, the event "gone" reaches the second.
    const u32 unspawn = flow.node(29, FlowPayload()
                                          .u64(test::id("units/box").to_u64())
                                          .u32(0xffffffffu)
                                          .u32(0xffffffffu)
                                          .u32(made)
                                          .list({})
                                          .list({}));
    // Looks up on_use in the level's table and passes it the unit in placed. Its output then goes
    // on to the spawn, so on_use is recorded before spawn_unit.
    const u32 callback = flow.node(5, FlowPayload().u32(flow.string("on_use")).u32(placed).list({flow_input(unspawn)}));
    const u32 missing = flow.node(5, FlowPayload().u32(flow.string("on_drop")).u32(placed).list({}));
    const u32 link = flow.node(7, FlowPayload().u32(placed).list({flow_input(callback), flow_input(missing)}));
    flow.event(Id64(String("gone")).id32(), flow.node(7, FlowPayload().u32(0xffffffffu).list({flow_input(unspawn, 1)})));
    content::LevelSource source;
    source.units.push_back({test::id("units/box").to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    source.links.push_back({0, link, 0});
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    // Done by hand instead of with load(), because that passes -2 where this level needs a
    // reference to its script table.
    const std::vector<u8> blob = content::write_level(source);
    resource = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(resource, nullptr);
    lua_State* L = environment.state();
    lua_getglobal(L, "level");
    // luaL_ref pops the table from the stack and returns a registry reference to it, which the
    // level then holds.
    Level* level = world->load_level(resource, luaL_ref(L, LUA_REGISTRYINDEX));
    ASSERT_EQ(world->units().size(), 2u) << "the placed unit and the one its flow spawned";
    level->trigger_event(Id64(String("gone")).id32(), nullptr);
    EXPECT_EQ(world->units().size(), 1u);

    const u32 placed_handle = level->spawned_units()[0];
    // The three calls are on_use, spawn_unit and unspawn_unit. The missing on_drop adds none and
    // shows up in the log instead.
    ASSERT_EQ(test::eval_lua(environment, "#calls"), "3");
    const char* expected[] = {"on_use", "spawn_unit", "unspawn_unit"};
    for (int i = 0; i < 3; ++i) {
        lua_getglobal(L, "calls");
        // Each read pushes one value: calls, its entry, the name, the self flag and the unit. That
        // is why the index of the entry moves from -1 to -2 to -3, and why five values are popped
        // at the end.
        lua_rawgeti(L, -1, i + 1);
        lua_rawgeti(L, -1, 1);
        EXPECT_STREQ(lua_tostring(L, -1), expected[i]);
        lua_rawgeti(L, -2, 2);
        EXPECT_TRUE(lua_toboolean(L, -1)) << expected[i] << " is called as a method of the level's table";
        lua_rawgeti(L, -3, 3);
        EXPECT_TRUE(UnitReference::is_reference(lua_touserdata(L, -1))) << expected[i] << " gets the unit";
        // Only on_use is about the placed unit, whose handle is known here. The other two
        // callbacks get the box that the flow made.
        if (i == 0) {
            EXPECT_EQ(lua_touserdata(L, -1), UnitReference::from_handle(placed_handle));
        }
        lua_pop(L, 5);
    }
    bool missing_logged = false;
    for (const std::string& line : test::LogRecorder::lines())
        missing_logged |= line.find("Callback function not found: on_drop") != std::string::npos;
    EXPECT_TRUE(missing_logged);
    // environment is local to the test and is destroyed before the fixture's destructor could
    // reset the world.
    world.reset();  // releases the level's reference before the state goes
}

// Every unit a level places takes one of the game's unit handles. A level
// that places more than there are is refused as it loads; one that places
// more than are free is refused by load_level, naming it, and the world
// keeps its level.
TEST_F(LevelTest, LevelsThatPlaceMoreUnitsThanTheHandlesAreRefused) {
    content::LevelSource too_many;
    // One unit more than the table has slots: 16384 + 1 = 16385.
    too_many.units.resize(UnitHandleTable::slot_count + 1, {test::id("units/box").to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    const std::vector<u8> blob = content::write_level(too_many);
    MemoryInputBuffer buffer(blob.data(), static_cast<u32>(blob.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    // The callback is used here because it reports the reason through the reader, where the test
    // can compare it.
    EXPECT_EQ(load_level_resource_callback(nullptr, nullptr, reader, default_allocator(), 0), nullptr);
    ASSERT_NE(reader.failure(), nullptr);
    EXPECT_STREQ(reader.failure(), "it places more units than the 16384 unit handles a game has");

    Level* first = world->load_level(test::id("levels/first"), -2);
    ASSERT_NE(first, nullptr);
    // Every handle but one taken, as by the units of other worlds.
    int held = 0;
    std::vector<u32> handles;
    // The two units of the first level count as live already, so the loop takes what remains until
    // exactly one handle is free.
    while (UnitHandleTable::slot_count - static_cast<u32>(unit_handle_table().live_count()) > 1)
        handles.push_back(unit_handle_table().acquire(reinterpret_cast<Unit*>(&held)));
    test::LogRecorder log;
    // The level needs two handles and one is free. The two held by the current level do not count
    // as free, although replacing that level would release them.
    EXPECT_EQ(world->load_level(test::id("levels/first"), -2), nullptr);
    EXPECT_TRUE(test::LogRecorder::holds("World: level \"levels/first\" cannot be loaded: it places 2 units and 1 of "
                                         "the game's 16384 unit handles are free"));
    EXPECT_EQ(world->level(), first) << "a refused load keeps the current level";
    // The table is shared between worlds, so handles left taken here would make later loads fail.
    for (u32 handle : handles)
        unit_handle_table().release(handle);
}

TEST(LevelResourceLoad, MalformedBlobsAreRefused) {
    content::LevelSource source;
    // The unit id 1 matches no resource. That does not matter, since these blobs are only loaded
    // and never spawned.
    source.units.push_back({1, 0, {0, 0, 0}, {0, 0, 0, 1}, {{{7}, 1}}});
    source.links.push_back({0, 0, 0});
    source.splines.push_back({1, {1, 2, 3}});
    source.navigation_a = 1;
    const std::vector<u8> blob = content::write_level(source);
    LevelResource* whole = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(whole, nullptr);
    unload_level_resource(whole, default_allocator(), nullptr);
    // Every shorter prefix has to be refused, from the empty one to the one that lacks just its
    // last byte.
    for (u32 size = 0; size < blob.size(); ++size)
        EXPECT_EQ(load_level_resource(blob.data(), size, default_allocator(), nullptr), nullptr) << size;
    for (u32 word = 0; word < 18; ++word) {
        std::vector<u8> bad = blob;
        // So close to the top of 32 bits that adding 16 wraps round to 0. Checks that add first
        // and compare afterwards would let it through.
        const u32 huge = 0xfffffff0u;
        std::memcpy(bad.data() + 4 * word, &huge, 4);
        LevelResource* r = load_level_resource(bad.data(), static_cast<u32>(bad.size()), default_allocator(), nullptr);
        // Words 3 and 7 are not read without a prototype and a flow graph;
        // particle effects are not placed here yet.
        if (word != 3 && word != 5 && word != 7 && word != 14 && word != 15) {
            EXPECT_EQ(r, nullptr) << "word " << word;
        }
        // Also reached with null, for each word that led to a refusal, so unloading has to accept
        // a null resource.
        unload_level_resource(r, default_allocator(), nullptr);
    }
}

}  // namespace
}  // namespace torven
