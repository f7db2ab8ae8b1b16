// Levels written by the content tools, loaded and spawned into a world whose
// unit resources come through the application's resource system.
#include "world/level.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "application/resources/resource_test_support.h"
#include "content/flow_graph_writer.h"
#include "content/level_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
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

class LevelTest : public ::testing::Test {
protected:
    LevelTest() : system(make_folder(), content::ContentMode::loose) {
        package = system.load_package("units");
        proxy.exchange_frame(&frame);
        pool.add_thread(current_thread_id());
        world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldNeighbourSet{}, nullptr);
    }
    ~LevelTest() override {
        world.reset();
        render.apply();
        if (resource)
            unload_level_resource(resource, default_allocator(), nullptr);
        system.release(package);
    }
    const std::string& make_folder() {
        content::ContentProject project;
        project.add("unit", "units/box", content::write_unit_resource(test::three_node_unit()));
        project.packages.push_back({"units", {{"unit", "units/box"}}});
        std::string why;
        EXPECT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
        return folder.path();
    }
    Level* load(const content::LevelSource& source) {
        const std::vector<u8> blob = content::write_level(source);
        resource = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
        EXPECT_NE(resource, nullptr);
        bring_in_level_resource(resource);
        return world->load_level(resource, -2);
    }
    f32 var(Level* level, u32 offset) {
        f32 v;
        std::memcpy(&v, level->flow_variables().data() + offset, 4);
        return v;
    }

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
    const u32 probe = flow.node(31, FlowPayload().f32(0).u32(one).u32(linked).list({}));
    const u32 link = flow.node(7, FlowPayload().u32(handle).list({flow_input(probe)}));
    content::LevelSource source;
    const u64 box = test::id("units/box").to_u64();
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
    Unit* first = unit_handle_table().resolve(level->spawned_units()[0]);
    Unit* second = unit_handle_table().resolve(level->spawned_units()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->scene_graph.world[0].m[3][0], 5.0f);
    EXPECT_EQ(second->scene_graph.world[0].m[3][1], 3.0f);
    const u32 node = first->data.find_child(ScriptDataStore::root_link, 7, nullptr);
    ASSERT_NE(node, ScriptDataStore::no_link);
    EXPECT_EQ(level->data().find_child(ScriptDataStore::root_link, 1, nullptr) != ScriptDataStore::no_link, true);
    EXPECT_EQ(world->units()[2]->resource(), resource->prototype);
    EXPECT_EQ(var(level, linked), 1.0f) << "the link's node ran with port 0xffff";
    u32 stored;
    std::memcpy(&stored, level->flow_variables().data() + handle, 4);
    EXPECT_EQ(stored, second->handle());

    const Vector3* points;
    int count;
    level->spline(0x52, &points, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(points[1].x, 7.0f);
    level->spline(0x99, &points, &count);
    EXPECT_EQ(count, 0);
    const LevelNavigationMesh& mesh = level->navigation_mesh();
    EXPECT_EQ(mesh.table_a, mesh.block + 24);
    EXPECT_EQ(mesh.table_b, mesh.table_a + 48);
    EXPECT_EQ(mesh.rest, mesh.table_b + 36);

    // The registered sender runs its node with the event's low 16 bits as port.
    level->trigger_event(0x1234ffffu, second);
    EXPECT_EQ(var(level, linked), 2.0f);
}

TEST_F(LevelTest, TimersRunAtTheNextUpdateOrderedByTimeAndInput) {
    content::FlowGraphWriter flow;
    const u32 one = flow.float_variable(0, 1);
    const u32 zero = flow.float_variable(0, 0);
    const u32 result = flow.float_variable(0, 0);
    const u32 add = flow.node(31, FlowPayload().f32(0).u32(one).u32(result).list({}));
    const u32 set = flow.node(31, FlowPayload().f32(7).u32(0xffffffffu).u32(result).list({}));
    const u32 a = flow.node(6, FlowPayload().u32(zero).list({flow_input(add)}));
    const u32 b = flow.node(6, FlowPayload().u32(zero).list({flow_input(set, 2)}));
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
    EXPECT_EQ(level->timers().size(), 2u);
    world->update(0.1f);
    EXPECT_EQ(var(level, result), 7.0f) << "the smaller input ran first";
    EXPECT_EQ(level->timers().size(), 0u);
}

TEST_F(LevelTest, TriggerEventsReachTheLevelAndItsActorsGoWithIt) {
    test::RecordingPhysicsSDK physics;
    world.reset();
    render.apply();
    world = std::make_unique<World>(system.manager, &jobs, &proxy, WorldNeighbourSet{&physics}, nullptr);
    content::FlowGraphWriter flow;
    const u32 one = flow.float_variable(0, 1), entered = flow.float_variable(0, 0), left = flow.float_variable(0, 0);
    const u32 enter = flow.node(31, FlowPayload().f32(0).u32(one).u32(entered).list({}));
    const u32 leave = flow.node(31, FlowPayload().f32(0).u32(one).u32(left).list({}));
    const u32 trigger =
        flow.node(12, FlowPayload().u32(0xffffffffu).list({flow_input(enter)}).list({flow_input(leave)}));
    content::LevelSource source;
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
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 1});  // leave
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 0});  // enter
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 2});  // stay runs nothing
    world->update(0.01f);
    EXPECT_EQ(var(level, entered), 1.0f);
    EXPECT_EQ(var(level, left), 1.0f);
    LevelResource* first = resource;
    level = load(content::LevelSource{});
    unload_level_resource(first, default_allocator(), nullptr);
    EXPECT_EQ(physics_world.live_actors, 0) << "the old level's trigger actor went with it";
    physics_world.add_event(physics_event_trigger, {1, 0, 9, 0, 0});
    world->update(0.01f);
    EXPECT_EQ(level->trigger_actor_count(), 0u);
    world.reset();  // before its physics goes
}

TEST(LevelResourceLoad, MalformedBlobsAreRefused) {
    content::LevelSource source;
    source.units.push_back({1, 0, {0, 0, 0}, {0, 0, 0, 1}, {{{7}, 1}}});
    source.links.push_back({0, 0, 0});
    source.splines.push_back({1, {1, 2, 3}});
    source.navigation_a = 1;
    const std::vector<u8> blob = content::write_level(source);
    LevelResource* whole = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(whole, nullptr);
    unload_level_resource(whole, default_allocator(), nullptr);
    for (u32 size = 0; size < blob.size(); ++size)
        EXPECT_EQ(load_level_resource(blob.data(), size, default_allocator(), nullptr), nullptr) << size;
    for (u32 word = 0; word < 18; ++word) {
        std::vector<u8> bad = blob;
        const u32 huge = 0xfffffff0u;
        std::memcpy(bad.data() + 4 * word, &huge, 4);
        LevelResource* r = load_level_resource(bad.data(), static_cast<u32>(bad.size()), default_allocator(), nullptr);
        // Words 3 and 7 are not read without a prototype and a flow graph;
        // particle effects are not placed here yet.
        if (word != 3 && word != 5 && word != 7 && word != 14 && word != 15)
            EXPECT_EQ(r, nullptr) << "word " << word;
        unload_level_resource(r, default_allocator(), nullptr);
    }
}

}  // namespace
}  // namespace torven
