/*
 * Exercises a world from spawning to destruction, comparing its own state with what reaches the
 * render side. Calls on the world record messages into the blocks of a frame, and render.apply()
 * carries them out and reports what it saw, so many tests call it once beforehand to clear out
 * earlier creations. Units are also followed through the moving, physics-active and linked lists.
 * Further tests cover reloads, physics events, shading environments, lines and sounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "content/content_ids.h"
#include "content/material_writer.h"
#include "content/sound_writer.h"
#include "render/material.h"
#include "support/memory_environment.h"
#include "world/particle_world.h"
#include "world/unit_handle_table.h"
#include "world_fixture.h"

namespace torven {
namespace {

using test::translation;
using WorldTest = test::WorldFixture;

TEST_F(WorldTest, SpawnWritesCreationsAndAppliesThePose) {
    const Matrix4x4 pose = translation(0, 0, 5);
    Unit* unit = spawn(&pose);
    EXPECT_EQ(unit->tag, unit_alive_tag);
    EXPECT_EQ(unit_handle_table().resolve(unit->handle()), unit);
    const test::FrameConsumer::Seen seen = render.apply();
    // The first four come from the world's own construction, recorded before the spawn; the unit
    // adds the last two.
    EXPECT_EQ(seen.created_types, (std::vector<u32>{4, 4, 4, 7, 1, 2}))
        << "three drawers, the particle world, the graph, the mesh";
    // The leaf sits at (1, 1, 0) from the root, so the pose (0, 0, 5) puts it at (1, 1, 5).
    EXPECT_FLOAT_EQ(unit->scene_graph.world[2].m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(unit->scene_graph.world[2].m[3][1], 1.0f);
    EXPECT_FLOAT_EQ(unit->scene_graph.world[2].m[3][2], 5.0f);
    EXPECT_FLOAT_EQ(unit->scene_graph.local[0].m[3][2], 5.0f) << "the root's local takes the pose";
    const RenderSceneGraph* graph = render.scene_graph(unit->scene_graph.owner.render_handle);
    EXPECT_FLOAT_EQ(graph->matrices[2].m[3][2], 5.0f);
}

TEST_F(WorldTest, OneMovedLeafGivesOneEntryAndASliceOfBlocks) {
    struct Case {
        u32 units;
        u32 blocks;
    };
    // ceil(units / max(units / 20, 20)) matrix blocks after block 0.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{20, 1}, Case{45, 3}, Case{1000, 20}}) {
        // The inner division drops its remainder: for 45 units, 45 / 20 = 2, so a block takes the
        // minimum of 20 units and 45 units need 3 blocks. For 1000 units a block takes 50, which
        // gives 20 blocks.
        std::vector<Unit*> units;
        for (u32 i = 0; i < c.units; ++i)
            units.push_back(spawn());
        render.apply();
        const u32 frame_before = proxy.frame_number();
        if (c.units > 0) {
            world->set_unit_moving(units[0]);
            const Matrix4x4 pose = translation(0, 0, 3);
            units[0]->scene_graph.set_local_pose(2, &pose);
        }
        world->update(1 / 60.0f);
        const test::FrameConsumer::Seen seen = render.apply();
        EXPECT_EQ(seen.blocks_in_use, 1 + c.blocks) << c.units << " units";
        // One message per unit, idle ones included; the single entry is the moved leaf's matrix.
        EXPECT_EQ(seen.matrix_messages, c.units);
        EXPECT_EQ(seen.matrix_entries, c.units > 0 ? 1u : 0u);
        EXPECT_EQ(proxy.frame_number(), frame_before + 1);
        EXPECT_EQ(render.rejected, 0u);
        if (c.units > 0) {
            const RenderSceneGraph* graph = render.scene_graph(units[0]->scene_graph.owner.render_handle);
            EXPECT_FLOAT_EQ(graph->matrices[2].m[3][2], 3.0f);
            // Bit n stands for node n, so 0x04 is node 2.
            EXPECT_EQ(graph->dirty[0], 0x04);
        }
        // Empties the world, so that the next case starts with no units and nothing waiting to be
        // applied.
        for (Unit* unit : units)
            world->destroy_unit(unit);
        render.apply();
    }
}

TEST_F(WorldTest, AUnitInBothListsSendsTheUnionOfItsMasks) {
    // Two leaves under the root: the moving list's job sees leaf 1, the
    // physics-active list's job (after the simulation) sees leaf 2.
    content::UnitSource source = content::minimal_unit_source();
    // Both leaves hang directly under node 0, so moving one does not dirty the other.
    for (const u32 leaf : {1u, 2u}) {
        const f32 x = static_cast<f32>(leaf);
        source.nodes.push_back(content::UnitNodeSource{content::translation_matrix(x, 0, 0),
                                                       content::translation_matrix(x, 0, 0), 0, 10 + leaf});
    }
    Unit* unit = spawn(nullptr, make_resource(source));
    Unit* idle = spawn();
    render.apply();
    world->set_unit_moving(unit);
    world->set_unit_physics_active(unit);
    const Matrix4x4 moved = translation(0, 0, 3), simulated = translation(0, 0, 4);
    unit->scene_graph.set_local_pose(1, &moved);
    // Runs inside the physics update, which is how a pose can change after the moving list's job
    // has read the unit.
    physics.world->during_update = [&] { unit->scene_graph.set_local_pose(2, &simulated); };
    world->update(1 / 60.0f);
    // The lambda holds references to locals of this test, so it is taken out before they go.
    physics.world->during_update = nullptr;
    const test::FrameConsumer::Seen seen = render.apply();
    // One message for each of the two units: being in two lists does not send a unit twice.
    EXPECT_EQ(seen.matrix_messages, 2u);
    EXPECT_EQ(seen.matrix_entries, 2u) << "leaf 1 from one list, leaf 2 from the other, none for the idle unit";
    const RenderSceneGraph* graph = render.scene_graph(unit->scene_graph.owner.render_handle);
    // Bits 1 and 2 together: 0x02 | 0x04.
    EXPECT_EQ(graph->dirty[0], 0x06);
    EXPECT_FLOAT_EQ(graph->matrices[1].m[3][2], 3.0f);
    EXPECT_FLOAT_EQ(graph->matrices[2].m[3][2], 4.0f);
    EXPECT_EQ(render.scene_graph(idle->scene_graph.owner.render_handle)->dirty[0], 0x00);
}

TEST_F(WorldTest, ParticleMessagesInTheFramesStreamsLeaveItsObjectsAlone) {
    // The particle world writes its own messages into the first and late
    // streams, beside the creations and destructions of render objects.
    render.apply();
    ParticleWorld& particles = *world->particle_world();
    const u32 handle = particles.owner.render_handle;
    RenderObject* const object = render.objects.at(handle);
    // No particles were started under these ids; the messages themselves are what counts. Were
    // they read as creations or destructions of render objects, the object under this handle could
    // be replaced or lost.
    particles.stop_spawning(1);
    particles.stop_spawning(2);
    particles.destroy_particles(3);
    render.apply();
    ASSERT_EQ(render.objects.count(handle), 1u);
    EXPECT_EQ(render.objects.at(handle), object);
}

TEST_F(WorldTest, UpdateUnitAddsABlockAndAProxyFrame) {
    Unit* a = spawn();
    Unit* b = spawn();
    render.apply();
    const u32 before = proxy.frame_number();
    const Matrix4x4 pose = translation(2, 0, 0);
    a->scene_graph.set_local_pose(0, &pose);
    world->update_unit(a);
    world->update_unit(b);
    // Each update_unit hands over a frame of its own and takes one block, so two calls give two
    // frames and two blocks after block 0.
    EXPECT_EQ(proxy.frame_number(), before + 2);
    const test::FrameConsumer::Seen seen = render.apply();
    EXPECT_EQ(seen.blocks_in_use, 3u);
    EXPECT_EQ(seen.matrix_entries, 3u) << "the moved root carries its two descendants";
}

TEST_F(WorldTest, RetirementAfterTheUnitsFramesAtMostTwentyPerUpdate) {
    std::vector<Unit*> units;
    for (int i = 0; i < 30; ++i) {
        units.push_back(spawn());
        world->set_unit_moving(units.back());
    }
    content::UnitSource boned = test::three_node_unit();
    boned.bones = 1;
    Unit* with_bones = spawn(nullptr, make_resource(boned));
    Unit* child = spawn();
    world->link_unit(child, with_bones, 0);
    world->set_unit_moving(child);
    // The 30 units, the boned unit, which was never added by hand, and its child.
    EXPECT_EQ(world->moving_units().size(), 32u) << "a unit with bones is moving from spawn";
    world->update(0.1f);
    EXPECT_EQ(world->moving_units().size(), 32u) << "still within their frames";
    world->update(0.1f);
    // 32 in the list, less at most 20 retired in this update, leaves 12 or more.
    EXPECT_GE(world->moving_units().size(), 12u) << "at most twenty examined";
    EXPECT_LT(world->moving_units().size(), 32u);
    // Three more updates give the remaining units their turn; the boned unit and its child are
    // what is left.
    for (int i = 0; i < 3; ++i)
        world->update(0.1f);
    EXPECT_EQ(world->moving_units().size(), 2u);
    EXPECT_NE(with_bones->moving_index, -1);
    EXPECT_NE(child->moving_index, -1) << "the linked child of a moving parent stays";
    render.apply();
}

TEST_F(WorldTest, DestroyLeavesEveryListAndUnlinksChildren) {
    Unit* first = spawn();
    Unit* parent = spawn();
    Unit* child = spawn();
    Unit* last = spawn();
    world->set_unit_moving(parent);
    world->set_unit_physics_active(parent);
    // The unit to be destroyed is in the middle of a chain, with first above and child below, so
    // both its own link and its child's link must go.
    world->link_unit(parent, first, 1);
    world->link_unit(child, parent, 2);
    world->update(0.1f);
    // Read before the destruction, because the child's local pose must become this world position
    // once it has no parent.
    const f32 child_x = child->scene_graph.world[0].m[3][0];
    world->destroy_unit(parent);
    EXPECT_EQ(world->units().size(), 3u);
    // The others keep their order, so removal must close the gap rather than move the last unit
    // into it.
    EXPECT_EQ(world->units()[0], first);
    EXPECT_EQ(world->units()[1], child);
    EXPECT_EQ(world->units()[2], last);
    // The child moved with its moving parent in that update, so it is in the
    // moving list itself; the destroyed parent is in no list.
    ASSERT_EQ(world->moving_units().size(), 1u);
    EXPECT_EQ(world->moving_units()[0], child);
    EXPECT_EQ(world->physics_active_units().size(), 0u);
    EXPECT_EQ(world->linked_units().size(), 0u);
    EXPECT_EQ(child->parent_unit, nullptr);
    EXPECT_EQ(child->scene_graph.parents[0], -1);
    EXPECT_FLOAT_EQ(child->scene_graph.local[0].m[3][0], child_x) << "the child keeps its world pose";
    world->update(0.1f);
    render.apply();
}

// A link whose parent chain reaches the child would close a cycle with no
// root: it is refused and the units stay as they were.
TEST_F(WorldTest, LinksThatWouldCloseACycleAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> links;  // child, parent (indices)
        std::pair<u32, u32> refused;
    };
    // In the three-unit case 0 hangs under 1 and 1 under 2; putting 2 under 0 would make the walk
    // up from 0 arrive at 2 again. In the last case unit 2 also has a parent already, unit 3,
    // which the refused call must leave in place.
    const Case cases[] = {
        {"itself", {}, {0, 0}},
        {"two units", {{0, 1}}, {1, 0}},
        {"three units", {{0, 1}, {1, 2}}, {2, 0}},
        {"below a middle unit", {{0, 1}, {1, 2}, {2, 3}}, {2, 0}},
    };
    for (const Case& c : cases) {
        Unit* units[4] = {spawn(), spawn(), spawn(), spawn()};
        for (const auto& [child, parent] : c.links)
            EXPECT_TRUE(world->link_unit(units[child], units[parent], 0)) << c.name;
        Unit* child = units[c.refused.first];
        Unit* const parent_before = child->parent_unit;
        EXPECT_FALSE(world->link_unit(child, units[c.refused.second], 0)) << c.name;
        EXPECT_EQ(child->parent_unit, parent_before) << c.name;
        EXPECT_EQ(world->linked_units().size(), c.links.size()) << c.name;
        // An update must still get through the links that were accepted, with the top of the
        // longest chain moving.
        world->set_unit_moving(units[3]);
        world->update(0.1f);
        for (Unit* unit : units)
            world->destroy_unit(unit);
        render.apply();
    }
}

// A unit that came to rest, then was linked to a parent that moves (or is
// moved by physics), follows it on the render side too.
TEST_F(WorldTest, ARestingUnitLinkedToAMovingParentIsReflectedAsItMoves) {
    for (const bool physics : {false, true}) {
        Unit* parent = spawn();
        Unit* child = spawn();
        for (int i = 0; i < 3; ++i)
            world->update(0.1f);
        // The child must be out of the moving list, or its reflection below would say nothing
        // about the link.
        ASSERT_EQ(child->moving_index, -1);
        world->link_unit(child, parent, 1);
        for (int step = 1; step <= 3; ++step) {
            // Entered again on each step, since the parent may have left the list during the
            // previous update.
            if (physics)
                world->set_unit_physics_active(parent);
            else
                world->set_unit_moving(parent);
            const Matrix4x4 pose = translation(10.0f * static_cast<f32>(step), 0, 0);
            parent->scene_graph.set_local_pose(0, &pose);
            world->update(0.1f);
            render.apply();
            const RenderSceneGraph* graph = render.scene_graph(child->scene_graph.owner.render_handle);
            // Compares bytes, so the render side must hold exactly the matrices the world
            // computed, for the child's descendants too.
            for (u32 node = 0; node < child->scene_graph.node_count; ++node)
                EXPECT_EQ(std::memcmp(&graph->matrices[node], &child->scene_graph.world[node], sizeof(Matrix4x4)), 0)
                    << (physics ? "physics" : "moving") << " step " << step << " node " << node;
        }
        // Step 3 puts the parent's root at 30, and its node 1, where the child hangs, is 1 further
        // along x.
        EXPECT_FLOAT_EQ(child->scene_graph.world[0].m[3][0], 31.0f);
        world->destroy_unit(child);
        world->destroy_unit(parent);
        render.apply();
    }
}

TEST_F(WorldTest, ReloadKeepsTheHandleAndThePhysicsOffState) {
    content::UnitSource with_actor = test::three_node_unit();
    with_actor.actors.push_back(content::UnitActorSource{});
    with_actor.movers.push_back({1, 2, 3, 4, 5, 6, 7});
    with_actor.movers.push_back({9, 9, 9, 9, 9, 9, 9});
    // Two resources from one source have equal content but different pointers, so the checks below
    // can tell which one a unit uses.
    const UnitResource* old_resource = make_resource(with_actor);
    const UnitResource* new_resource = make_resource(with_actor);
    Unit* off = spawn(nullptr, old_resource);
    Unit* on = spawn(nullptr, old_resource);
    test::RecordingPhysicsWorld& physics_world = *physics.world;
    EXPECT_EQ(physics_world.live_actors, 2);
    EXPECT_EQ(physics_world.live_movers, 2) << "one mover each: only the first record is used";
    off->disable_physics();
    const u32 handle = off->handle();
    // Done before the reload, to see that rebuilding the unit in place does not take it out of the
    // list.
    world->set_unit_moving(off);
    world->reload_unit_resource(old_resource, new_resource);
    EXPECT_EQ(off->handle(), handle);
    EXPECT_EQ(off->resource(), new_resource);
    EXPECT_EQ(on->resource(), new_resource);
    EXPECT_TRUE(off->physics_off());
    EXPECT_FALSE(on->physics_off());
    // The unit rebuilt with physics off gets no actor; the other one has its single actor again.
    EXPECT_EQ(physics_world.live_actors, 1);
    EXPECT_NE(off->moving_index, -1) << "list memberships stay";
    world->destroy_unit(off);
    world->destroy_unit(on);
    EXPECT_EQ(physics_world.live_actors, 0);
    EXPECT_EQ(physics_world.live_movers, 0);
    render.apply();
}

// The application has the world forget a "material" resource before the
// resource manager frees it: the units keep the copies they made, and a later
// reload copies nothing from the freed resource.
TEST_F(WorldTest, AUnitReloadedAfterItsMaterialResourceWentCopiesNoMaterials) {
    content::MaterialSource source;
    // The id is that of "default", the material name in the fixture's geometry, so the spawned
    // mesh finds a match.
    source.name = content::content_id32("default");
    const std::vector<std::uint8_t> bytes = content::write_material_resource({source});
    MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    MaterialResource* material = load_material(reader, default_allocator());
    ASSERT_NE(material, nullptr);
    const UnitResource* new_resource = make_resource(test::three_node_unit());
    // One unit with the material and one without, both on the same unit resource, so the reload
    // reaches both.
    Unit* with = world->spawn_unit(resource, material, nullptr);
    Unit* without = spawn();
    ASSERT_EQ(with->meshes[0]->materials.size(), 1u);
    EXPECT_EQ(with->meshes[0]->materials[0].name, content::content_id32("default"));
    EXPECT_EQ(with->material_resource(), material);

    // The order matters: once unload_material has run, a pointer kept by the unit would dangle,
    // and the reload below would copy from it.
    world->forget_material_resource(material);
    unload_material(material);
    EXPECT_EQ(with->material_resource(), nullptr);
    EXPECT_EQ(with->meshes[0]->materials.size(), 1u) << "the copies stay until the unit is rebuilt";
    world->reload_unit_resource(resource, new_resource);
    EXPECT_EQ(with->resource(), new_resource);
    // The rebuild drops the copies and has no material resource to make new ones from.
    EXPECT_EQ(with->meshes[0]->materials.size(), 0u);
    EXPECT_EQ(without->meshes[0]->materials.size(), 0u);
    world->destroy_unit(with);
    world->destroy_unit(without);
    render.apply();
}

TEST_F(WorldTest, DisabledActorsAndJointsLeaveEmptySlots) {
    content::UnitSource source = test::three_node_unit();
    content::UnitActorSource actor;
    actor.name_id = 5;
    actor.enabled = 0;
    source.actors.push_back(actor);
    content::UnitJointSource joint;
    joint.words[0] = 5;  // names the disabled actor: nothing to join
    joint.kind_words.resize(15);
    source.joints.push_back(joint);
    Unit* unit = spawn(nullptr, make_resource(source));
    ASSERT_EQ(unit->actors.size(), 1u);
    EXPECT_EQ(unit->actors[0], nullptr);
    EXPECT_EQ(unit->joints[0], nullptr);
    // An explicit create_actor fills the slot although the record is disabled.
    EXPECT_NE(unit->create_actor(0), nullptr);
    EXPECT_EQ(unit->create_actor(0), unit->create_actor(0)) << "the existing actor is returned";
    unit->disable_physics();
    EXPECT_EQ(unit->actors.size(), 1u) << "slots stay, emptied";
    // The emptied slot can be filled again by its index, which is why disable_physics must not
    // shrink the array.
    EXPECT_NE(unit->create_actor(0), nullptr);
    render.apply();
}

TEST_F(WorldTest, WokenActorsMakeTheirUnitsPhysicsActive) {
    content::UnitSource source = test::three_node_unit();
    source.actors.push_back(content::UnitActorSource{});
    const UnitResource* with_actor = make_resource(source);
    Unit* a = spawn(nullptr, with_actor);
    Unit* b = spawn(nullptr, with_actor);
    test::RecordingPhysicsWorld& physics_world = *physics.world;
    // Actor ids run from 1 in spawn order here, one actor per unit, so a has 1 and b has 2.
    const u32 actor_b = 2;
    b->destroy_actor(0);
    // This record is enough to put a in the list; those after it must leave b out and add nothing.
    physics_world.add_event(physics_event_actor_woke, {1});
    physics_world.add_event(physics_event_actor_woke, {actor_b});  // destroyed: dropped
    physics_world.add_event(0x12345678u, {1, 2, 3});               // other kinds are skipped
    physics_world.add_event(physics_event_contact, std::vector<u32>(14, 1));
    physics_world.add_event(physics_event_actor_woke, {1});
    // The last record loses its final two elements, so the walk has to compare what a record needs
    // with what is left before reading it.
    physics_world.events.resize(physics_world.events.size() - 2);  // a cut record ends the walk
    world->update(0.1f);
    ASSERT_EQ(world->physics_active_units().size(), 1u);
    EXPECT_EQ(world->physics_active_units()[0], a);
    EXPECT_EQ(b->physics_active_index, -1);
    EXPECT_TRUE(physics_world.events.empty());
    render.apply();
}

TEST_F(WorldTest, ShadingEnvironmentsOwnRenderObjectsAndFollowReloads) {
    // Takes the world's own creations out of the way, so the types below are those of the shading
    // environments alone.
    render.apply();
    ShadingEnvironment* first = world->create_shading_environment(Id64());
    ShadingEnvironment* environment = world->create_shading_environment(Id64());
    EXPECT_EQ(render.apply().created_types, (std::vector<u32>{10, 10}));
    // Rebinding on a reload replaces the render object of the environments
    // bound to the old resource only.
    TraceAllocator resources("shading_environment", default_allocator());
    auto* reloaded = resources.make_new<ShadingEnvironmentResource>(resources);
    // Null is the old resource here: both environments start unbound, so both match and are
    // rebound.
    world->reload_shading_environment(nullptr, reloaded);
    EXPECT_EQ(environment->resource(), reloaded);
    EXPECT_EQ(first->resource(), reloaded);
    const auto rebound = render.apply();
    EXPECT_EQ(rebound.created_types, (std::vector<u32>{10, 10}));
    EXPECT_EQ(rebound.destructions, 2u);
    world->destroy_shading_environment(first);
    ASSERT_EQ(world->shading_environments().size(), 1u);
    EXPECT_EQ(world->shading_environments()[0], environment);
    world->destroy_shading_environment(environment);
    EXPECT_EQ(render.apply().destructions, 2u);
    // Deleted last, when neither environment refers to it any more.
    resources.delete_object(reloaded);
}

// The fixture checks at its end that every render object is gone.
TEST_F(WorldTest, ShadingEnvironmentsLeftToTheWorldsEndGoWithIt) {
    render.apply();
    world->create_shading_environment(Id64());
    world->create_shading_environment(Id64());
    EXPECT_EQ(render.apply().created_types, (std::vector<u32>{10, 10}));
    // The fixture's destructor resets this pointer again, which does nothing once it is empty.
    world.reset();
    // At least two, as the world's own render objects are destroyed in the same frame.
    EXPECT_GE(render.apply().destructions, 2u);
}

TEST_F(WorldTest, LookupsBoxAndVisibility) {
    content::UnitSource source = test::three_node_unit();
    // A second mesh with the same geometry, on the root instead of the leaf.
    source.meshes.push_back(content::UnitMeshSource{0x56, 0, source.table_geometry(0), 0, 2});
    source.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100, 1, 0});
    source.lights.push_back(content::UnitLightSource{0x88, 2, {1, 1, 1}, 0, 8, 1, 0, 3.1415f, 0, 0});
    source.visibility_groups.push_back(content::UnitIndexGroupSource{3, {1}});
    const Matrix4x4 pose = translation(10, 0, 0);
    Unit* unit = spawn(&pose, make_resource(source));
    EXPECT_EQ(unit->find_mesh(0x56), 1);
    EXPECT_EQ(unit->find_mesh(0x99), -1);
    EXPECT_EQ(unit->find_camera(0x77), 0);
    EXPECT_EQ(unit->find_light(0x88), 0);
    const Oobb box = unit->box();
    EXPECT_FLOAT_EQ(box.pose.m[3][0], 10.0f) << "the box sits at the root";
    // Triangle bounds (0..1, 0..1, 0) at the leaf (1, 1, 0) and at the root.
    EXPECT_FLOAT_EQ(box.min.x, 0.0f);
    // 1 from the leaf's offset plus 1 from the triangle. The limits are relative to box.pose, so
    // the unit's x of 10 does not show in them.
    EXPECT_FLOAT_EQ(box.max.x, 2.0f);
    EXPECT_FLOAT_EQ(box.max.y, 2.0f);
    EXPECT_FLOAT_EQ(box.max.z, 0.0f);
    // Block 0 has to be empty before set_visibility, so that the message read below is the one it
    // wrote.
    render.apply();
    EXPECT_TRUE(unit->set_visibility(3, false));
    EXPECT_FALSE(unit->set_visibility(4, false)) << "an unknown group changes nothing";
    EXPECT_EQ(unit->meshes[1]->visible, 0);
    EXPECT_EQ(unit->meshes[0]->visible, 1);
    EXPECT_EQ(frame.block(0).end() > frame.block(0).start(), true) << "one visibility message";
    CommandStream::Message message;
    // read_message returns where the next message would start; landing on end() shows there was
    // just one.
    const u32 next = frame.block(0).read_message(frame.block(0).start(), message);
    EXPECT_EQ(next, frame.block(0).end());
    u32 words[3];
    std::memcpy(words, message.payload, sizeof words);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], unit->meshes[1]->owner.render_handle);
    EXPECT_EQ(words[2], 2u);
    // Three 4-byte words come first, so the visible flag is the byte at offset 12.
    EXPECT_EQ(static_cast<u8*>(message.payload)[12], 0);
    render.apply();
}

TEST_F(WorldTest, StaleHandlesResolveToNothingAfterDestroy) {
    Unit* unit = spawn();
    const u32 handle = unit->handle();
    world->destroy_unit(unit);
    EXPECT_EQ(unit_handle_table().resolve(handle), nullptr);
    // Due after 0.5 seconds, within the single update of 1 second. The handle is already stale
    // when the output is scheduled, so resolving it on falling due finds no unit.
    const FlowOutput later{0.5f, 1};
    world->schedule_flow_outputs(handle, &later, 1);
    world->update(1.0f);
    EXPECT_EQ(world->timed_events().size(), 0u) << "due events of gone units are dropped";
    render.apply();
}

TEST_F(WorldTest, LineObjectsDispatchIntoBlockZero) {
    render.apply();
    LineObject* lines = world->create_line_object(true);
    lines->add_line(0xFF00FF00u, Vector3{0, 0, 0}, Vector3{1, 2, 3});
    world->dispatch_line_object(lines);
    // Not sent by this call: the per-frame lines wait for the world's update, so a single message
    // is seen below.
    world->debug_lines()->add_line(0xFFFFFFFFu, Vector3{0, 0, 0}, Vector3{0, 0, 1});
    render.apply();
    ASSERT_EQ(render.line_messages.size(), 1u);
    const std::vector<u8>& message = render.line_messages[0];
    // A header of five words, 20 bytes, then 28 bytes for the one line: a colour of 4 and two
    // points of 12.
    ASSERT_EQ(message.size(), 20u + 28u);
    u32 header[5];
    std::memcpy(header, message.data(), sizeof header);
    EXPECT_EQ(header[0], 4u);
    EXPECT_EQ(header[1], 1u) << "the depth-test-disabled drawer's handle";
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(header[3], 1u);
    EXPECT_EQ(header[4], 20u);
    world->update(0.1f);
    EXPECT_EQ(render.apply().line_dispatches, 1u) << "the per-frame debug lines";
    EXPECT_EQ(world->debug_lines()->lines.size(), 0u);
    world->update(0.1f);
    EXPECT_EQ(render.apply().line_dispatches, 1u) << "emptied per-frame lines clear the render side once";
    world->update(0.1f);
    EXPECT_EQ(render.apply().line_dispatches, 0u);
    world->destroy_line_object(lines);
    LineObject* empty = world->create_line_object(false);
    world->dispatch_line_object(empty);
    EXPECT_EQ(render.apply().line_dispatches, 0u) << "an empty line object sends nothing";
    world->destroy_line_object(empty);
}

TEST_F(WorldTest, WorldAllocatorReturnsToItsStateAfterEachRound) {
    u32 blocks[2];
    // The first round lets the lists grow to 50 units. The second must end at the same count, so
    // one block left behind per unit would show as 50 extra.
    for (u32& after : blocks) {
        std::vector<Unit*> units;
        for (int i = 0; i < 50; ++i) {
            units.push_back(spawn());
            world->set_unit_moving(units.back());
        }
        world->update(0.1f);
        for (Unit* unit : units)
            world->destroy_unit(unit);
        after = world->allocator().live_blocks();
        render.apply();
    }
    EXPECT_EQ(blocks[1], blocks[0]) << "lists keep their capacity; nothing else stays";
}

TEST_F(WorldTest, SoundsFollowUnitsAndStayWhereADestroyedUnitWas) {
    const Matrix4x4 pose = translation(4, 0, 0);
    Unit* unit = spawn(&pose);
    SoundWorld* sounds = world->sound_world();
    ASSERT_NE(sounds->device(), nullptr) << "a world without a window mixes to a null output";
    // 441 samples at 44100 per second are 10 ms of sound, shorter than one update step below.
    std::vector<u8> wav = content::write_wav_pcm16(1, 44100, std::vector<i16>(441, 1000), 0);
    const SoundResource beep{wav.data(), static_cast<u32>(wav.size()), "beep"};
    u32 id = sounds->play(beep, true, 0);
    // From here on the voice takes its pose from node 0 of the unit, which the next update copies
    // to it.
    sounds->link(id, *unit, unit->scene_graph, 0);
    world->update(1 / 60.0f);
    EXPECT_FLOAT_EQ(sounds->voice(id)->pose.m[3][0], 4.0f);
    world->destroy_unit(unit);
    // These updates run with the unit gone, so the voice has to rely on the pose it kept.
    for (int i = 0; i < 3; ++i)
        world->update(1 / 60.0f);
    ASSERT_NE(sounds->voice(id), nullptr);
    EXPECT_FLOAT_EQ(sounds->voice(id)->pose.m[3][0], 4.0f);

    WorldSubsystems quiet_set{&physics, &animation, nullptr};
    quiet_set.sound_disabled = true;
    // A second world on the same jobs and proxy. It is destroyed at the end of this body, before
    // the fixture applies the frame for the last time, so its render objects are gone by the final
    // count.
    World quiet(nullptr, &jobs, &proxy, quiet_set, nullptr);
    // With sound disabled the sound world still exists and can be called, but play starts no voice
    // and answers 0.
    EXPECT_EQ(quiet.sound_world()->play(beep, false, 0), 0u);
}

}  // namespace
}  // namespace torven
