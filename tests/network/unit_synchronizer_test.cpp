// The unit synchroniser between two network games, each with its own world on
// the real physics: spawning, remote units pinned to the replicated pose,
// migration, and objects that are not the synchroniser's to handle.
#include <gtest/gtest.h>

#include <memory>

#include "application/resources/resource_test_support.h"
#include "content/flow_graph_writer.h"
#include "content/physics_properties_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "network/unit_synchronizer.h"
#include "network_game_support.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {
namespace {

// The offset sits in the fourth row, which is also where the tests read a unit's position back; z
// is up.
Matrix4x4 translation(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// One peer's world with its render-side stand-ins.
struct PeerWorld {
    PeerWorld(ResourceManager* resources, JobSystem& jobs, PhysicsSDK& sdk) {
        // The proxy gets its frame before the world is built on it.
        proxy.exchange_frame(&frame);
        world = std::make_unique<World>(resources, &jobs, &proxy, WorldSubsystems{&sdk, &animation, nullptr},
                                        nullptr);
    }
    // The world goes first, while the proxy and the animation it was given pointers to still
    // exist. Applying afterwards covers whatever the teardown still handed to the proxy.
    ~PeerWorld() {
        world.reset();
        render.apply();
    }
    // The cast is unchecked: it relies on the world having been built with a physics SDK, as the
    // constructor does.
    SimulatedPhysicsWorld& physics() { return *static_cast<SimulatedPhysicsWorld*>(world->physics_world()); }

    // Declaration order matters: the frame refers to both allocators and the consumer to the
    // proxy, so each is built after what it uses and destroyed before it.
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::FrameConsumer render{proxy};
    test::RecordingAnimation animation;
    std::unique_ptr<World> world;
};

content::UnitSource crate_unit() {
    content::UnitSource source = test::three_node_unit();
    // Parent -1 makes this node, index 3, a second root one unit above the origin. The pose test
    // checks what becomes of it on a remote unit.
    source.nodes.push_back(content::UnitNodeSource{content::translation_matrix(0, 0, 1),
                                                   content::translation_matrix(0, 0, 1), -1, 13});
    content::UnitActorSource actor;
    actor.name_id = 21;
    // Must match the id of an actor template in the fixture's physics properties.
    actor.template_id = 3;  // dynamic
    actor.node_name_id = 0;  // the root
    content::UnitShapeSource shape{1, 1, 2, content::identity_matrix(), {}, {}};
    shape.size = {0.5f, 0.5f, 0.5f};
    actor.shapes.push_back(shape);
    source.actors.push_back(actor);
    return source;
}

// A crate whose spawn event unspawns it again.
content::UnitSource doomed_crate_unit() {
    content::UnitSource source = crate_unit();
    content::FlowGraphWriter flow;
    const u32 self = flow.u32_variable(0, 0);
    // Built ahead of the event because the event's output list needs this node's index. Both nodes
    // name the same variable, which is how the unspawn finds the unit that has just spawned.
    const u32 unspawn = flow.node(
        2, content::FlowPayload().u64(0).matrix(content::identity_matrix().data()).u32(self).list({}).list({}));
    flow.event(unit_spawn_event,
               flow.node(7, content::FlowPayload().u32(self).list({content::flow_input(unspawn, 1)})));
    source.flow_graph = flow.graph();
    source.flow_variables = flow.variables();
    return source;
}

class UnitSynchronizerTest : public ::testing::Test {
protected:
    // Builds from the bottom up: physics properties, content on disk, the resource system,
    // threads, the physics SDK, the worlds, and last the games that use those worlds. The
    // destructor takes the same chain down from the other end.
    UnitSynchronizerTest() {
        // The generator is shared by the whole process, so without the reset the ids would depend
        // on which tests ran before.
        reset_game_object_id_generator();
        content::PhysicsPropertiesSource p;
        // The ids given here, material 1, shape template 2 and actor template 3, are the ones
        // crate_unit refers to.
        p.materials.push_back({1});
        p.shape_templates.push_back({2, 0, {1, 1}});
        p.actor_templates.push_back({3, 1});
        const std::vector<std::uint8_t> bytes = content::write_physics_properties(p);
        properties = load_physics_properties(bytes.data(), bytes.size(), default_allocator());
        bring_in_physics_properties(properties);

        // The units are written to a temporary folder and loaded back as a package, so the tests
        // spawn them by content id as a game would.
        content::ContentProject project;
        project.add("unit", "units/crate", content::write_unit_resource(crate_unit()));
        project.add("unit", "units/doomed", content::write_unit_resource(doomed_crate_unit()));
        project.packages.push_back({"units", {{"unit", "units/crate"}, {"unit", "units/doomed"}}});
        std::string why;
        EXPECT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
        system = std::make_unique<test::ResourceSystem>(folder.path(), content::ContentMode::loose);
        package = system->load_package("units");

        pool = std::make_unique<ThreadPool>(default_allocator(), 2, system->registry_);
        // The thread running the test also updates the worlds, so it is made known to the pool.
        pool->add_thread(current_thread_id());
        jobs = std::make_unique<JobSystem>(*pool);
        sdk = std::make_unique<PhysicsSDKHolder>(jobs.get());
        peer_a = std::make_unique<PeerWorld>(system->manager, *jobs, *sdk);
        peer_b = std::make_unique<PeerWorld>(system->manager, *jobs, *sdk);

        // Both games read the same clock through a pointer to now, so their time moves together
        // and just when step changes it.
        server = NetworkGame::create(&links.add(1), &config, 1, test::virtual_clock(&now));
        client = NetworkGame::create(&links.add(2), &config, 2, test::virtual_clock(&now));
        // Each synchroniser has its world before the players meet, so a unit that arrives has
        // somewhere to spawn.
        server->unit_synchronizer()->set_world(peer_a->world.get());
        client->unit_synchronizer()->set_world(peer_b->world.get());
        server->make_server();
        server->add_client(2);
        // Carries the join to the client, so a test body starts with both players in the game.
        step();
        crate = test::type_index_of(config, "crate");
    }
    // The games go first because their synchronisers hold pointers to the worlds. The worlds go
    // before the SDK, jobs and pool they run on, and the package is released while its system
    // still exists. The physics properties are brought out and unloaded last, once nothing built
    // on them is left. third is still null unless the test added that player.
    ~UnitSynchronizerTest() override {
        NetworkGame::destroy(server);
        NetworkGame::destroy(client);
        NetworkGame::destroy(third);
        peer_a.reset();
        peer_b.reset();
        peer_c.reset();
        sdk.reset();
        jobs.reset();
        pool.reset();
        system->release(package);
        system.reset();
        bring_out_physics_properties();
        unload_physics_properties(properties, default_allocator());
    }

    // A third player, 3, with a world of its own.
    void add_third_peer() {
        // The same steps as for the first two players, but run when the session is already going.
        // The world is set before the server adds the player.
        peer_c = std::make_unique<PeerWorld>(system->manager, *jobs, *sdk);
        third = NetworkGame::create(&links.add(3), &config, 3, test::virtual_clock(&now));
        third->unit_synchronizer()->set_world(peer_c->world.get());
        server->add_client(3);
        step();
    }

    // One frame: every world, then every game.
    void step(bool update_games = true) {
        // The clock and the worlds advance even when update_games is false; that leaves physics
        // running with no replication, which shows whether a remote unit moves by itself. Worlds
        // come before games, so the games see the poses of this frame's simulation.
        now += 1.0 / 60;
        for (PeerWorld* peer : {peer_a.get(), peer_b.get(), peer_c.get()})
            if (peer)
                peer->world->update(1.0f / 60);
        if (update_games) {
            server->update({}, server_events.callback());
            client->update({}, client_events.callback());
            if (third)
                third->update({}, third_events.callback());
        }
    }
    static f32 height(Unit* unit) { return unit->scene_graph.world[0].m[3][2]; }
    // Looks for the unit's first actor among the world's kinematic ones, so the unit needs at
    // least one actor and must belong to this peer's world.
    bool kinematic(PeerWorld& peer, Unit* unit) {
        for (Actor* a : peer.physics().kinematic_actors())
            if (a == unit->actors[0])
                return true;
        return false;
    }

    std::vector<u8> block = test::test_config_block();
    // Built on a pointer into block, which must therefore be declared before it and not be resized
    // afterwards.
    NetworkGameConfig config{block.data(), static_cast<u32>(block.size())};
    double now = 0;
    PhysicsProperties* properties = nullptr;
    test::TempDirectory folder;
    std::unique_ptr<test::ResourceSystem> system;
    ResourcePackage* package = nullptr;
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<JobSystem> jobs;
    std::unique_ptr<PhysicsSDKHolder> sdk;
    std::unique_ptr<PeerWorld> peer_a, peer_b, peer_c;
    test::DirectLinks links;
    // Plain pointers: the games are handed back through NetworkGame::destroy in the destructor.
    NetworkGame* server = nullptr;
    NetworkGame* client = nullptr;
    NetworkGame* third = nullptr;
    test::EventLog server_events, client_events, third_events;
    u32 crate = 0;
    const u64 crate_name = content::content_id("units/crate");
};

TEST_F(UnitSynchronizerTest, ARemoteUnitIsKinematicAndFollowsThePose) {
    const Matrix4x4 pose = translation(2, 0, 10);
    Unit* unit = server->unit_synchronizer()->spawn_unit(crate_name, pose, crate);
    ASSERT_NE(unit, nullptr);
    // The id is the name both peers share for the unit; the Unit pointers differ, as each world
    // has its own copy.
    const u32 id = server->unit_synchronizer()->unit_to_game_object_id(unit);
    ASSERT_NE(id, invalid_game_object_id);
    step();
    Unit* remote = client->unit_synchronizer()->game_object_id_to_unit(id);
    ASSERT_NE(remote, nullptr);
    EXPECT_NE(remote, unit);
    ASSERT_FALSE(remote->actors.empty());
    EXPECT_TRUE(kinematic(*peer_b, remote));
    EXPECT_FALSE(kinematic(*peer_a, unit));
    // crate_unit gave this node no parent. Hung under node 0 on the remote side, it moves along
    // when the root's pose is set.
    EXPECT_EQ(remote->scene_graph.parents[3], 0) << "a second root now follows node 0";
    EXPECT_NEAR(height(remote), 10.0f, 0.01f);

    // Without updates the remote unit stays where it is: physics does not act on it.
    for (int i = 0; i < 30; ++i)
        step(false);
    // 30 steps are half a second. With gravity near 10, the fall is about 0.5 x 10 x 0.25 = 1.25,
    // so the unit is near 8.7.
    EXPECT_LT(height(unit), 9.5f) << "the owner's unit falls";
    EXPECT_NEAR(height(remote), 10.0f, 0.01f);
    // With them it follows the owner's unit.
    for (int i = 0; i < 30; ++i)
        step();
    // After a full second the owner's unit has fallen about 5, to roughly 5. The remote one jumps
    // from 10 to follow it once updates resume.
    EXPECT_LT(height(remote), 6.0f);
    // At 10 m/s a frame covers about 0.17, so 0.6 allows a lag of some three and a half frames.
    EXPECT_NEAR(height(remote), height(unit), 0.6f) << "a frame or two behind a box falling at 10 m/s";
    EXPECT_NEAR(remote->scene_graph.world[0].m[3][0], 2.0f, 0.01f);
    EXPECT_TRUE(kinematic(*peer_b, remote));
}

TEST_F(UnitSynchronizerTest, MigrationReplacesTheUnitByASimulatedOne) {
    Unit* unit = server->unit_synchronizer()->spawn_unit(crate_name, translation(0, 0, 5), crate);
    const u32 id = server->unit_synchronizer()->unit_to_game_object_id(unit);
    step();
    Unit* remote = client->unit_synchronizer()->game_object_id_to_unit(id);
    ASSERT_NE(remote, nullptr);
    // Kept as a handle because the unit is about to be destroyed: a handle can still be resolved,
    // to null, where the pointer would dangle.
    const u32 remote_handle = remote->handle();

    server->migrate_game_object(id, 2, {});
    // Checked before any step: the old owner gives the unit up within the migrate call itself, and
    // already has the remote replacement.
    EXPECT_EQ(server->unit_synchronizer()->num_owned_units(), 0u);
    Unit* now_remote = server->unit_synchronizer()->game_object_id_to_unit(id);
    ASSERT_NE(now_remote, nullptr);
    EXPECT_TRUE(kinematic(*peer_a, now_remote)) << "migrated away: a new, remote unit";
    // The client learns of its new ownership here and swaps its kinematic unit for a simulated
    // one.
    step();
    EXPECT_EQ(unit_handle_table().resolve(remote_handle), nullptr) << "the kinematic unit was destroyed";
    Unit* mine = client->unit_synchronizer()->game_object_id_to_unit(id);
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(kinematic(*peer_b, mine));
    EXPECT_EQ(client->unit_synchronizer()->num_owned_units(), 1u);
    const f32 start = height(mine);
    // A third of a second, enough to fall about 0.5 even from rest, so the 0.1 asked for below
    // leaves a wide margin.
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_LT(height(mine), start - 0.1f) << "simulated: it falls";
    EXPECT_NEAR(height(now_remote), height(mine), 0.25f) << "and the server's copy follows";

    // Destroying the unit as its new owner must also remove the object from the server, which
    // spawned it.
    client->unit_synchronizer()->destroy_unit(mine);
    step();
    EXPECT_EQ(server->game_object(id), nullptr);
    EXPECT_EQ(server->unit_synchronizer()->game_object_id_to_unit(id), nullptr);
}

// The objects are created directly on the server instead of through spawn_unit, so their fields
// can hold values that the client's synchroniser has to turn down. The spawn_unit calls at the end
// try the same bad units from the owner's side.
TEST_F(UnitSynchronizerTest, ObjectsThatAreNotItsOwnSpawnNothing) {
    struct Case {
        const char* what;
        u64 unit_name;
        // The unit that exists is paired with synchroniser 1 and the two bad units with 0, so each
        // case has a single reason to fail.
        i32 synchronizer;
    } cases[] = {
        {"another synchroniser's object", content::content_id("units/crate"), 1},
        {"a unit that is not loaded", content::content_id("units/missing"), 0},
        {"a unit its spawn event destroys", content::content_id("units/doomed"), 0},
    };
    const u32 before = peer_b->world->units().size();
    for (const Case& c : cases) {
        // Fields not written below stay zero. The two that matter are copied in at the offsets the
        // type gives, since the values are one raw block of bytes.
        std::vector<u8> values(config.object_type(crate).value_size, 0);
        const GameObjectType& type = config.object_type(crate);
        std::memcpy(&values[type.field_offset(type.field_index(unit_name_field_id))], &c.unit_name, 8);
        std::memcpy(&values[type.field_offset(type.field_index(synchronizer_id_field_id))], &c.synchronizer, 4);
        const u32 id = server->create_game_object(crate, values.data());
        step();
        // The object itself must have arrived; otherwise a missing unit would prove nothing.
        ASSERT_NE(client->game_object(id), nullptr) << c.what;
        EXPECT_EQ(client->unit_synchronizer()->game_object_id_to_unit(id), nullptr) << c.what;
        // Removed before the next case, so no object is left over to affect it.
        server->destroy_game_object(id);
        step();
    }
    // Also covers the doomed unit: whatever its spawn brought into the world is gone again.
    EXPECT_EQ(peer_b->world->units().size(), before);
    EXPECT_EQ(server->unit_synchronizer()->spawn_unit(content::content_id("units/missing"),
                                                      translation(0, 0, 0), crate),
              nullptr);
    const u32 units = peer_a->world->units().size();
    EXPECT_EQ(server->unit_synchronizer()->spawn_unit(content::content_id("units/doomed"), translation(0, 0, 0), crate),
              nullptr);
    // A spawn that ends in null must leave nothing behind, neither an owned entry nor a unit in
    // the world.
    EXPECT_EQ(server->unit_synchronizer()->num_owned_units(), 0u);
    EXPECT_EQ(peer_a->world->units().size(), units);
}

// The fields the synchroniser does not set start at the type's defaults, on
// the owner and on every peer, as NetworkGame.create_game_object's do.
TEST_F(UnitSynchronizerTest, ASpawnedUnitsObjectReadsItsTypesDefaultsEverywhere) {
    Unit* unit = server->unit_synchronizer()->spawn_unit(crate_name, translation(1, 2, 3), crate);
    ASSERT_NE(unit, nullptr);
    const u32 id = server->unit_synchronizer()->unit_to_game_object_id(unit);
    step();
    const GameObjectType& type = config.object_type(crate);
    // One offset serves both games because they were created from the same config.
    const u32 health = type.field_offset(type.field_index(content::content_id32("health")));
    for (NetworkGame* game : {server, client}) {
        u32 type_index = 0;
        const u8* values = game->game_object_values(id, &type_index);
        ASSERT_NE(values, nullptr);
        f32 read = 0;
        std::memcpy(&read, values + health, 4);
        // The test sets no health, so reading 100 rather than 0 shows that the type's default was
        // filled in, on the owner as well as on the peer that received the object.
        EXPECT_FLOAT_EQ(read, 100.0f) << (game == server ? "the owner" : "a peer");
    }
}

TEST_F(UnitSynchronizerTest, APoseChangeBelowTheThresholdSendsNothing) {
    Unit* unit = server->unit_synchronizer()->spawn_unit(crate_name, translation(1, 2, 3), crate);
    const u32 id = server->unit_synchronizer()->unit_to_game_object_id(unit);
    // Read after the spawn, so changes made while spawning don't count. The counter stands in for
    // traffic: the test looks at whether a change is recorded, not at datagrams.
    const u32 changes = server->game_object(id)->change_counter;
    // Off by 0.0005 in x, which must be ignored; the 0.01 further down must count as exactly one
    // change. The threshold lies somewhere between the two.
    const Vector3 nudged{1.0005f, 2, 3};
    server->set_game_object_field(id, 0, &nudged);
    EXPECT_EQ(server->game_object(id)->change_counter, changes);
    const Vector3 moved{1.01f, 2, 3};
    server->set_game_object_field(id, 0, &moved);
    EXPECT_EQ(server->game_object(id)->change_counter, changes + 1);
}

TEST_F(UnitSynchronizerTest, ADepartedPlayersUnitsLeaveEveryOtherWorldAndItsIdsStartAfresh) {
    add_third_peer();
    ASSERT_TRUE(third->in_game());
    const u32 id_draws = 777;
    // Seeding with a known value lets the test repeat the draw later and get the same object id
    // for another unit.
    reset_game_object_id_generator(id_draws);
    // Spawned at x = -5 and the later unit at x = 5, so the position of a copy tells which of the
    // two is driving it.
    Unit* left_behind = third->unit_synchronizer()->spawn_unit(crate_name, translation(-5, 0, 10), crate);
    ASSERT_NE(left_behind, nullptr);
    const u32 handle = left_behind->handle();
    const u32 id = third->unit_synchronizer()->unit_to_game_object_id(left_behind);
    step();
    Unit* on_server = server->unit_synchronizer()->game_object_id_to_unit(id);
    Unit* on_client = client->unit_synchronizer()->game_object_id_to_unit(id);
    ASSERT_NE(on_server, nullptr);
    ASSERT_NE(on_client, nullptr);
    // Handles again, since both copies should be destroyed once their owner has left.
    const u32 server_copy = on_server->handle(), client_copy = on_client->handle();

    // The server drops the player; the steps after it give the news time to reach both remaining
    // clients and their worlds.
    server->remove_client(3);
    step();
    step();
    EXPECT_EQ(unit_handle_table().resolve(server_copy), nullptr) << "the server's copy is destroyed";
    EXPECT_EQ(unit_handle_table().resolve(client_copy), nullptr) << "and so is the other client's";
    EXPECT_TRUE(server_events.has(id, object_destroyed)) << "the script hears of it";
    EXPECT_TRUE(client_events.has(id, object_destroyed));
    EXPECT_EQ(server->unit_synchronizer()->game_object_id_to_unit(id), nullptr);
    EXPECT_EQ(client->unit_synchronizer()->game_object_id_to_unit(id), nullptr);
    EXPECT_FALSE(third->in_game());
    // Leaving ends the replication but not the unit: the departed player's world keeps it, with no
    // object id attached.
    EXPECT_EQ(unit_handle_table().resolve(handle), left_behind) << "the departed player's own unit stays";
    EXPECT_EQ(third->unit_synchronizer()->num_owned_units(), 0u) << "but is no longer synchronised";
    EXPECT_EQ(third->unit_synchronizer()->unit_to_game_object_id(left_behind), invalid_game_object_id);
    EXPECT_FALSE(third_events.has(id, object_destroyed));

    // Back in the game, the same slot draws the same id for a new unit.
    server->add_client(3);
    step();
    ASSERT_TRUE(third->in_game());
    // The same seed as before, so the next spawn draws the id that the abandoned unit once had.
    reset_game_object_id_generator(id_draws);
    Unit* fresh = third->unit_synchronizer()->spawn_unit(crate_name, translation(5, 0, 10), crate);
    ASSERT_NE(fresh, nullptr);
    // The rest depends on this match: with a different id, the loop below would not test reuse at
    // all.
    ASSERT_EQ(third->unit_synchronizer()->unit_to_game_object_id(fresh), id);
    EXPECT_EQ(third->unit_synchronizer()->num_owned_units(), 1u);
    // Repeated over 20 frames because a leftover link from the old unit could overwrite the pose
    // on a later update, pulling the copy towards -5.
    for (int i = 0; i < 20; ++i) {
        step();
        Unit* copy = server->unit_synchronizer()->game_object_id_to_unit(id);
        ASSERT_NE(copy, nullptr);
        EXPECT_NEAR(copy->scene_graph.world[0].m[3][0], 5.0f, 0.01f) << "only the new unit drives the id";
    }
    EXPECT_EQ(third->unit_synchronizer()->unit_to_game_object_id(left_behind), invalid_game_object_id);
    // With the id in use twice over time, destroying the new unit must not reach the old one
    // through a stale entry.
    third->unit_synchronizer()->destroy_unit(fresh);
    step();
    EXPECT_EQ(server->unit_synchronizer()->game_object_id_to_unit(id), nullptr);
    EXPECT_EQ(unit_handle_table().resolve(handle), left_behind) << "destroying the new unit leaves the old one";
}

}  // namespace
}  // namespace torven
