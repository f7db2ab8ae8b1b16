// Units spawned and moved by a world reach a render world through the proxy's
// frames: objects, culling records and their world matrices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "content/content_ids.h"
#include "content/material_writer.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/state_reflection_frame.h"
#include "support/world_doubles.h"
#include "support/translated.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

using test::translated;

// Connects a real World to a real RenderWorld through the proxy, with recording doubles for
// physics and animation. The destructor's order is part of the contract: the world must go while
// the proxy still has a frame to write to.
class RenderWorldUnits : public ::testing::Test {
protected:
    RenderWorldUnits() {
        // The test's own thread calls the world's updates, so it is added to the pool that runs
        // their jobs.
        pool.add_thread(current_thread_id());
        // The proxy needs a frame before the World is built on it, since the world has render
        // objects of its own besides those of its units.
        proxy.exchange_frame(render_world.take_frame());
        content::UnitSource source = test::three_node_unit();
        // Later checks rely on these values: the camera is on node 1 with a far range of 100, and
        // the light is on node 2 with a falloff end of 4, which becomes the extent of its culling
        // box.
        source.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100.0f, 1.0f, 1});
        source.lights.push_back(content::UnitLightSource{0x78, 2, {1, 1, 1}, 0, 4, 1, 0, 1, 0, 0});
        // A LOD object on node 2 in the main set, whose one step draws the mesh.
        content::UnitLodSource lod;
        const f32 sizes[2] = {1.0f, 0.0f}, box[6] = {-1, -1, -1, 1, 1, 1};
        content::UnitLodStepSource step;
        // Copies the floats' bytes unchanged; a plain assignment would convert the values. The
        // same holds for the box below, which follows the node index in bounds[0].
        std::memcpy(step.words, sizes, sizeof sizes);
        step.meshes = {0};
        lod.steps.push_back(step);
        lod.bounds[0] = 2;
        std::memcpy(&lod.bounds[1], box, sizeof box);
        lod.final_value = 1;
        source.lods.push_back(lod);
        resource = test::load_unit(content::write_unit_resource(source));
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&physics, &animation, nullptr},
                                        nullptr);
    }
    ~RenderWorldUnits() override {
        // The world goes first so that the destructions it writes are carried by the apply that
        // follows. Then the proxy's last frame goes back to the render world it was taken from,
        // and the resource is unloaded when no unit uses it any more.
        world.reset();
        apply();
        render_world.return_frame(proxy.exchange_frame(nullptr));
        unload_unit_resource(resource, default_allocator(), nullptr);
    }

    // Hands the proxy's frame to the render world, as render command 7 does.
    void apply() {
        // The new frame is taken before the filled one is given up, so the proxy is not left
        // without a frame. Destroyed objects are freed last, after the update that removed them
        // and the return of the frame that named them.
        StateReflectionFrame* filled = proxy.exchange_frame(render_world.take_frame());
        render_world.update(*filled, nullptr);
        render_world.return_frame(filled);
        render_world.free_destroyed_objects();
    }

    // The render interface's allocator: the render world's tables and, below
    // it, its frames and render objects.
    TraceAllocator render_allocator{"render_interface", default_allocator()};
    RenderWorld render_world{render_allocator};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
    test::RecordingPhysicsSDK physics;
    test::RecordingAnimation animation;
    UnitResource* resource = nullptr;
    std::unique_ptr<World> world;
};

// Compares 16 consecutive floats in storage order. A failed ASSERT leaves just this helper, so the
// calling test goes on with its next check.
void expect_matrix(const f32* record, const Matrix4x4& expected, const char* what, u32 unit) {
    for (int k = 0; k < 16; ++k)
        ASSERT_FLOAT_EQ(record[k], (&expected.m[0][0])[k]) << what << " of unit " << unit << ", element " << k;
}

TEST_F(RenderWorldUnits, HundredUnitsAppearWithTheirMatricesAfterOneFrame) {
    std::vector<Unit*> units;
    for (u32 i = 0; i < 100; ++i) {
        // Gives each unit a different translation, for example (3, 6, -3) for unit 3, so that a
        // matrix filed under the wrong unit would be noticed.
        const Matrix4x4 pose = translated(static_cast<f32>(i), 2.0f * i, -1.0f * i);
        units.push_back(world->spawn_unit(resource, nullptr, &pose));
    }
    world->update(1 / 60.0f);
    apply();
    EXPECT_EQ(render_world.refused_messages, 0u);
    ASSERT_EQ(render_world.main_set.objects.size(), 200u) << "a mesh and a LOD object per unit";
    ASSERT_EQ(render_world.light_set.objects.size(), 100u);
    EXPECT_EQ(render_world.shadow_set.objects.size(), 0u) << "the meshes are in the main set only";
    EXPECT_EQ(render_world.unculled.size(), 3u) << "the world's three line-object drawers";
    for (u32 i = 0; i < 100; ++i) {
        Unit& unit = *units[i];
        // The lookup used throughout: the handle gives the object's index, positions gives the
        // place of that index in the culling set, and the record is read there. Records are
        // packed, so the object index cannot be used on them directly.
        const u32 mesh_index = render_world.object_index(unit.meshes[0]->owner.render_handle);
        const CullObject& mesh = render_world.main_set.objects[render_world.main_set.positions[mesh_index]];
        EXPECT_EQ(mesh.type_id, render_object_type_mesh_object);
        EXPECT_EQ(mesh.flags, cull_flag_visible);
        expect_matrix(mesh.world, unit.scene_graph.world[2], "mesh", i);
        const u32 light_index = render_world.object_index(unit.lights[0]->owner.render_handle);
        const CullObject& light = render_world.light_set.objects[render_world.light_set.positions[light_index]];
        expect_matrix(light.world, unit.scene_graph.world[2], "light", i);
        // The light's falloff end of 4 from the unit's source, here as half the width of its box.
        EXPECT_FLOAT_EQ(light.box_max[0], 4.0f);
        const u32 lod_index = render_world.object_index(unit.lod_objects[0]->owner.render_handle);
        const CullObject& lod = render_world.main_set.objects[render_world.main_set.positions[lod_index]];
        EXPECT_EQ(lod.type_id, render_object_type_lod_object);
        expect_matrix(lod.world, unit.scene_graph.world[2], "LOD object", i);
        EXPECT_FLOAT_EQ(lod.box_max[1], 1.0f);
        auto* render_lod = static_cast<RenderLODObject*>(render_world.objects[lod_index]);
        ASSERT_EQ(render_lod->steps.size(), 1u);
        EXPECT_FLOAT_EQ(render_lod->steps[0]->upper_size, 1.0f);
        EXPECT_EQ(render_lod->steps[0]->meshes[0].mesh, mesh_index) << "the step names the mesh by object index";
        // A camera has no culling record, so its matrix is read from the render object itself,
        // after its update call, and compared with node 1 instead of node 2.
        auto* camera = static_cast<RenderCamera*>(render_world.object(unit.cameras[0]->owner.render_handle));
        ASSERT_NE(camera, nullptr);
        camera->update(1280, 720, -1);
        expect_matrix(&camera->pose.m[0][0], unit.scene_graph.world[1], "camera", i);
    }

    // Setters reach the render objects in the next frame.
    units[0]->cameras[0]->set_far_range(500);
    // Copies the whole state and changes one field, so the light's other values are sent again
    // unchanged.
    LightState light = units[0]->lights[0]->state;
    light.falloff_end = 6;
    units[0]->lights[0]->set_state(light);
    units[0]->set_unit_visibility(false);
    // No world update runs between the setters and this hand-over, so the setters themselves must
    // have written to the frame.
    apply();
    EXPECT_FLOAT_EQ(static_cast<RenderCamera*>(render_world.object(units[0]->cameras[0]->owner.render_handle))
                        ->state.far_range,
                    500.0f);
    const u32 light_index = render_world.object_index(units[0]->lights[0]->owner.render_handle);
    EXPECT_FLOAT_EQ(render_world.light_set.objects[render_world.light_set.positions[light_index]].box_max[0], 6.0f);
    const u32 hidden_lod = render_world.object_index(units[0]->lod_objects[0]->owner.render_handle);
    // Hiding a unit clears the visible flag but leaves its record in the set, which is why the
    // record can still be looked up.
    EXPECT_EQ(render_world.main_set.objects[render_world.main_set.positions[hidden_lod]].flags & cull_flag_visible, 0u);
    EXPECT_EQ(render_world.refused_messages, 0u);

    // Every unit moves; two updates before the culling sets copy anything
    // still leave every moved node marked.
    for (u32 i = 0; i < 100; ++i) {
        const Matrix4x4 pose = translated(0, 0, 10.0f + i);
        units[i]->scene_graph.set_local_pose(2, &pose);
        world->set_unit_moving(units[i]);
    }
    world->update(1 / 60.0f);
    apply();
    // The second frame concerns unit 0 alone. If applying it cleared the marks left by the first,
    // the other 99 units would keep their old matrices when update_matrices copies the marked
    // nodes.
    world->update_unit(units[0]);
    apply();
    render_world.update_matrices();
    for (u32 i = 0; i < 100; ++i) {
        const u32 mesh_index = render_world.object_index(units[i]->meshes[0]->owner.render_handle);
        expect_matrix(render_world.main_set.objects[render_world.main_set.positions[mesh_index]].world,
                      units[i]->scene_graph.world[2], "moved mesh", i);
    }

    // Destroying the units must also take their records out of the culling sets, not just remove
    // the render objects.
    for (Unit* unit : units)
        world->destroy_unit(unit);
    apply();
    EXPECT_EQ(render_world.main_set.objects.size(), 0u);
    EXPECT_EQ(render_world.light_set.objects.size(), 0u);
}

// The render objects a unit owns, with the type each must have.
std::vector<std::pair<const RenderObjectOwner*, u32>> render_owners(const Unit& unit) {
    return {{&unit.scene_graph.owner, render_object_type_scene_graph},
            {&unit.meshes[0]->owner, render_object_type_mesh_object},
            {&unit.cameras[0]->owner, render_object_type_camera},
            {&unit.lights[0]->owner, render_object_type_light},
            {&unit.lod_objects[0]->owner, render_object_type_lod_object}};
}

// A unit destroyed early in a frame gives its handles back only once the
// frame carrying its destruction has been applied, however many world steps
// or update_unit calls (each ending a proxy frame) come before the next
// render: a unit spawned later in that frame keeps objects of its own.
TEST_F(RenderWorldUnits, HandlesOfADestroyedUnitAreNotReusedWithinItsFrame) {
    struct Case {
        const char* between;
        bool steps;
    };
    for (const Case c : {Case{"six update_unit calls", false}, Case{"six steps between renders", true}}) {
        SCOPED_TRACE(c.between);
        // Two different poses, so that a mesh of the new unit that was left with the destroyed
        // unit's matrix would be caught.
        const Matrix4x4 here = translated(1, 2, 3), there = translated(-4, 5, 6);
        Unit* kept = world->spawn_unit(resource, nullptr, &here);
        Unit* destroyed = world->spawn_unit(resource, nullptr, &here);
        world->update(1 / 60.0f);
        apply();
        // Counts the occupied slots, the world's own objects included, as a baseline; the exact
        // number does not matter, just that it is the same afterwards.
        u32 live = 0;
        for (RenderObject* object : render_world.objects)
            live += object != nullptr;
        // Indices are copied out now because the owners disappear with the unit.
        std::vector<u32> gone;
        for (const auto& [owner, type] : render_owners(*destroyed))
            gone.push_back(render_world.object_index(owner->render_handle));

        world->destroy_unit(destroyed);
        // Six rounds match the number of frames a released handle waits. None of them hands a
        // frame over, so they must not bring the handles back.
        for (int i = 0; i < 6; ++i) {
            if (c.steps)
                world->update(1 / 60.0f);
            else
                world->update_unit(kept);
        }
        // This unit's creations share a frame with the destroyed unit's destructions. Creations
        // travel in the first stream and destructions in the late one, so a reused handle would
        // name two objects within that frame.
        Unit* spawned = world->spawn_unit(resource, nullptr, &there);
        world->update(1 / 60.0f);
        apply();

        EXPECT_EQ(render_world.refused_messages, 0u);
        u32 live_after = 0;
        for (RenderObject* object : render_world.objects)
            live_after += object != nullptr;
        EXPECT_EQ(live_after, live) << "one unit's objects out, one unit's in";
        // Empty slots show that the new unit was given other indices; equal totals alone would not
        // tell a replaced object from a new one.
        for (u32 index : gone)
            EXPECT_EQ(render_world.objects[index], nullptr) << "the destroyed unit's object " << index;
        for (const Unit* unit : {kept, spawned}) {
            for (const auto& [owner, type] : render_owners(*unit)) {
                const RenderObject* object = render_world.object(owner->render_handle);
                ASSERT_NE(object, nullptr) << "handle " << owner->render_handle;
                EXPECT_EQ(object->type_id, type) << "handle " << owner->render_handle;
            }
        }
        EXPECT_EQ(render_world.main_set.objects.size(), 4u) << "a mesh and a LOD object of each live unit";
        render_world.update_matrices();
        const u32 mesh = render_world.object_index(spawned->meshes[0]->owner.render_handle);
        ASSERT_TRUE(render_world.main_set.contains(mesh));
        expect_matrix(render_world.main_set.objects[render_world.main_set.positions[mesh]].world,
                      spawned->scene_graph.world[2], "spawned mesh", 0);

        // Empties the world for the next case, which counts its records from zero.
        world->destroy_unit(kept);
        world->destroy_unit(spawned);
        apply();
        EXPECT_EQ(render_world.main_set.objects.size(), 0u);
    }
}

// A world rendered every frame (its frame handed over each time) that spawns
// and destroys 20 units a frame, about 40 alive: once the first frames have
// set its size, its render world takes no more memory however many units
// come and go, and each live unit's objects stay where their handles and
// the culling records say.
TEST_F(RenderWorldUnits, ARenderedWorldOfChurningUnitsStaysWithinItsSize) {
    // Takes just the nodes of the three-node unit, so these units have a scene graph but nothing
    // to draw, and the expected size of the main set is 0.
    content::UnitSource bare = content::minimal_unit_source();
    bare.nodes = test::three_node_unit().nodes;
    UnitResource* meshless = test::load_unit(content::write_unit_resource(bare));
    struct Case {
        const char* what;
        UnitResource* unit_resource;
        u32 culled_per_unit;  // meshes and LOD objects
    };
    // The fixture's unit has a mesh, a camera, a light and a LOD object.
    for (const Case& c : {Case{"a mesh each", resource, 2}, Case{"no mesh", meshless, 0}}) {
        SCOPED_TRACE(c.what);
        // A world and render world of its own for each case.
        TraceAllocator renderer{"render_interface", default_allocator()};
        auto drawn = std::make_unique<RenderWorld>(renderer);
        RenderWorldProxy sender(default_allocator(), nullptr);
        sender.exchange_frame(drawn->take_frame());
        // The same sequence as the fixture's apply, for this case's own proxy and render world.
        const auto hand_over = [&] {
            StateReflectionFrame* filled = sender.exchange_frame(drawn->take_frame());
            drawn->update(*filled, nullptr);
            drawn->return_frame(filled);
            drawn->free_destroyed_objects();
        };
        auto churned = std::make_unique<World>(nullptr, &jobs, &sender,
                                               WorldSubsystems{&physics, &animation, nullptr}, nullptr);
        // With 40 alive and 20 replaced a frame, a unit lasts two frames: those spawned in frame 0
        // are destroyed in frame 2. The slack is 16384 bytes over the 299 frames after the
        // baseline, so a steady growth of 55 bytes a frame would already exceed it.
        constexpr u32 live_count = 40, churn = 20, warm_up = 100, frames = 400;
        constexpr u32 slack = 16u << 10;
        std::deque<Unit*> live;
        u32 spawned = 0;
        auto spawn = [&] {
            const Matrix4x4 pose = translated(static_cast<f32>(spawned++ % 50), 0, 0);
            live.push_back(churned->spawn_unit(c.unit_resource, nullptr, &pose));
        };
        for (u32 i = 0; i < live_count; ++i)
            spawn();
        u32 settled = 0, peak = 0;
        for (u32 frame = 0; frame < frames; ++frame) {
            for (u32 i = 0; i < churn; ++i) {
                // The oldest units leave from the front and new ones join at the back, so the
                // deque stays at live_count throughout.
                churned->destroy_unit(live.front());
                live.pop_front();
                spawn();
            }
            churned->update(1 / 60.0f);
            hand_over();
            // The baseline is taken at frame 100, when tables and spare frames have had time to
            // reach their size, and the peak is tracked from that same frame.
            if (frame == warm_up)
                settled = renderer.total_allocated();
            if (frame >= warm_up)
                peak = std::max(peak, renderer.total_allocated());
        }
        EXPECT_LE(peak, settled + slack) << "bytes at frame " << warm_up << ": " << settled << ", at most " << peak;

        EXPECT_EQ(drawn->refused_messages, 0u);
        EXPECT_EQ(drawn->main_set.objects.size(), live_count * c.culled_per_unit);
        // Copies the moved nodes' matrices into the culling records, which are compared below.
        drawn->update_matrices();
        for (const Unit* unit : live) {
            const RenderObject* graph = drawn->object(unit->scene_graph.owner.render_handle);
            ASSERT_NE(graph, nullptr);
            EXPECT_EQ(graph->type_id, render_object_type_scene_graph);
            for (const Mesh* mesh : unit->meshes) {
                const u32 index = drawn->object_index(mesh->owner.render_handle);
                ASSERT_TRUE(drawn->main_set.contains(index));
                const CullObject& record = drawn->main_set.objects[drawn->main_set.positions[index]];
                // Checks the way back as well: the record found through the index must name that
                // same index, or removing entries from the packed set has mixed them up.
                EXPECT_EQ(record.object_index, index);
                EXPECT_EQ(drawn->objects[index]->type_id, render_object_type_mesh_object);
                expect_matrix(record.world, unit->scene_graph.world[2], "mesh", 0);
            }
            for (const LODObject* lod : unit->lod_objects) {
                const auto* render_lod = static_cast<const RenderLODObject*>(drawn->object(lod->owner.render_handle));
                ASSERT_NE(render_lod, nullptr);
                EXPECT_EQ(render_lod->steps[0]->meshes[0].mesh, drawn->object_index(unit->meshes[0]->owner.render_handle))
                    << "the step names the mesh by its object index";
            }
            for (const Light* light : unit->lights) {
                const u32 index = drawn->object_index(light->owner.render_handle);
                ASSERT_TRUE(drawn->light_set.contains(index));
                EXPECT_EQ(drawn->light_set.objects[drawn->light_set.positions[index]].object_index, index);
            }
        }
        // The world's destructions have to be handed over before the proxy gives up its last
        // frame, and that frame returns to the render world before either goes out of scope.
        churned.reset();
        hand_over();
        drawn->return_frame(sender.exchange_frame(nullptr));
    }
    unload_unit_resource(meshless, default_allocator(), nullptr);
}

// The messages a frame holds and their bytes.
struct FrameContents {
    u32 creations = 0;
    u32 messages = 0;
    u64 bytes = 0;
};

FrameContents contents(StateReflectionFrame& frame) {
    FrameContents seen;
    auto walk = [&](CommandStream& stream) {
        for (u32 offset = stream.start(); offset < stream.end();) {
            CommandStream::Message message;
            offset = stream.read_message(offset, message);
            ++seen.messages;
            u32 type;
            std::memcpy(&type, message.payload, sizeof type);
            // Message kinds are numbered per object type, so the kind alone does not identify a
            // creation: the message must also be in the first stream and addressed to the render
            // world. The condition adds 0 or 1.
            seen.creations += &stream == &frame.first_stream && message.kind == creation_message_kind &&
                              type == render_object_type_render_world;
        }
        // Takes the stream's whole extent, so what the stream stores around the payloads is
        // counted too.
        seen.bytes += stream.end() - stream.start();
    };
    walk(frame.first_stream);
    for (u32 b = 0; b < frame.blocks_in_use; ++b)
        walk(frame.block(b));
    walk(frame.late_stream);
    return seen;
}

// Every render object of a unit, with the type it must have.
std::vector<std::pair<const RenderObjectOwner*, u32>> all_render_owners(const Unit& unit) {
    // Works for any mix of parts, unlike render_owners: empty lists add nothing, and the materials
    // of a mesh are included. The result depends on the unit, so it must be gathered anew when
    // units change.
    std::vector<std::pair<const RenderObjectOwner*, u32>> owners{
        {&unit.scene_graph.owner, render_object_type_scene_graph}};
    for (const Mesh* mesh : unit.meshes) {
        for (const Material& material : mesh->materials)
            owners.emplace_back(&material.owner, render_object_type_material);
        owners.emplace_back(&mesh->owner, render_object_type_mesh_object);
    }
    for (const Camera* camera : unit.cameras)
        owners.emplace_back(&camera->owner, render_object_type_camera);
    for (const Light* light : unit.lights)
        owners.emplace_back(&light->owner, render_object_type_light);
    for (const LODObject* lod : unit.lod_objects)
        owners.emplace_back(&lod->owner, render_object_type_lod_object);
    return owners;
}

// A world updated every frame but never rendered (a menu scene behind the
// game, a server's world): 20 units spawned and 20 destroyed a frame, 40
// alive, a few moving and changing their camera, light and visibility. Its
// memory (frames and render objects) and the handles its proxy has made stay
// within bounds that the live units set, however many frames go by; the
// first render then applies a frame of the live units alone, and the render
// world ends with exactly those, at their latest matrices and states.
TEST_F(RenderWorldUnits, AWorldNeverRenderedStaysSmallAndItsFirstRenderHoldsTheLiveUnits) {
    // A missing fold shows within a few hundred frames.
    constexpr u32 live_count = 40, churn = 20, frames = 1000;
    // Bounds set by the live units: their render objects and a few steps of
    // messages. Each frame adds some 20 kB and 70 handles while nothing is
    // folded.
    constexpr u32 byte_bound = 512u << 10;
    constexpr u32 handle_bound = 1000;
    constexpr u32 pending_byte_bound = 64u << 10;
    // Every fourth unit has a camera, a light, a LOD object and materials;
    // the others a scene graph and a mesh.
    content::MaterialSource material_source;
    material_source.name = content::content_id32("default");
    const std::vector<std::uint8_t> material_bytes = content::write_material_resource({material_source});
    MemoryInputBuffer material_buffer(material_bytes.data(), static_cast<u32>(material_bytes.size()));
    StreamReader material_reader(SharedBuffer::view(material_buffer));
    MaterialResource* materials = load_material(material_reader, default_allocator());
    ASSERT_NE(materials, nullptr);
    UnitResource* plain = test::load_unit(content::write_unit_resource(test::three_node_unit()));
    // The units go with the world before their resources do, whatever fails.
    const std::shared_ptr<void> resources_last(nullptr, [&](void*) {
        world.reset();
        apply();
        unload_unit_resource(plain, default_allocator(), nullptr);
        unload_material(materials);
    });
    // Silent, as a server's world is: the test is about the render side.
    world.reset();
    const WorldSubsystems silent{&physics, &animation, nullptr, nullptr, true};
    // The fixture's world was reset beforehand. Assigning directly would have built the new world
    // while the old one still wrote to the same proxy.
    world = std::make_unique<World>(nullptr, &jobs, &proxy, silent, nullptr);
    std::deque<Unit*> live;
    u32 spawned = 0;
    // Spawns 0, 4, 8 and so on get the full unit with materials. The x and y cycles of 50 and 7
    // give the same position again only after 350 spawns.
    auto spawn = [&] {
        const Matrix4x4 pose = translated(static_cast<f32>(spawned % 50), static_cast<f32>(spawned % 7), 0);
        live.push_back(spawned % 4 == 0 ? world->spawn_unit(resource, materials, &pose)
                                        : world->spawn_unit(plain, nullptr, &pose));
        ++spawned;
    };
    // Counted from the living units at each call. Ten full units with six objects and thirty plain
    // ones with two make 120.
    auto owned = [&] {
        u32 objects = 0;
        for (const Unit* unit : live)
            objects += static_cast<u32>(all_render_owners(*unit).size());
        return objects;
    };
    for (u32 i = 0; i < live_count; ++i)
        spawn();
    ASSERT_EQ(live.front()->meshes[0]->materials.size(), 1u);
    // One render before the long stretch without any, to learn how many objects the world itself
    // has: the total less those of its units.
    world->update(1 / 60.0f);
    apply();
    u32 world_objects = 0;
    for (RenderObject* object : render_world.objects)
        world_objects += object != nullptr;
    world_objects -= owned();

    // The values last set on a unit. Units that were never changed have no entry and are checked
    // against the values of their resource.
    struct Expected {
        f32 far_range;
        f32 falloff_end;
        bool visible;
    };
    std::map<const Unit*, Expected> expected;
    u32 peak_bytes = 0, peak_handles = 0, frame = 0;
    // Stops as soon as a bound is passed, so a failure is quick and its message can name the
    // frame; frame is declared outside the loop for that reason.
    for (; frame < frames && peak_bytes <= byte_bound && peak_handles <= handle_bound; ++frame) {
        for (u32 i = 0; i < churn; ++i) {
            // The entry goes before the unit does. A later unit could be allocated at the same
            // address and would otherwise be checked against the values of the old one.
            expected.erase(live.front());
            world->destroy_unit(live.front());
            live.pop_front();
            spawn();
        }
        // Two units with a camera move and change state.
        for (u32 k = 0, at = frame * 7 % live_count; k < 2; ++k, at = (at + 13) % live_count) {
            while (live[at]->cameras.empty())
                at = (at + 1) % live_count;
            Unit* unit = live[at];
            const Matrix4x4 pose = translated(0, 0, static_cast<f32>(frame % 100));
            unit->scene_graph.set_local_pose(2, &pose);
            world->set_unit_moving(unit);
            // Values derived from the frame number tell the latest write from an earlier one that
            // the fold should have dropped.
            unit->cameras[0]->set_far_range(100.0f + static_cast<f32>(frame));
            LightState light = unit->lights[0]->state;
            light.falloff_end = 1.0f + static_cast<f32>(frame % 10);
            unit->lights[0]->set_state(light);
            unit->set_unit_visibility(frame % 3 != 0);
            // Not recorded among the expected values; it adds material messages for the fold to
            // deal with.
            unit->meshes[0]->materials[0].set_scalar(0x1234, static_cast<f32>(frame));
            expected[unit] = Expected{100.0f + static_cast<f32>(frame), light.falloff_end, frame % 3 != 0};
        }
        world->update(1 / 60.0f);
        // Read after the update, when any fold belonging to the step has been done, so the peak is
        // what stays in memory between frames.
        peak_bytes = std::max(peak_bytes, render_world.object_allocator().total_allocated());
        peak_handles = std::max(peak_handles, proxy.handle_count());
    }
    ASSERT_LE(peak_bytes, byte_bound) << "frame and render-object bytes, passed by frame " << frame;
    ASSERT_LE(peak_handles, handle_bound) << "handles made, passed by frame " << frame;

    // The first render applies the live units' objects and little else.
    const FrameContents pending = contents(*proxy.frame());
    // Twice the living units' objects, 240, leaves room for units that came and went since the
    // frame was last folded.
    EXPECT_LE(pending.creations, 2 * owned());
    EXPECT_LE(pending.bytes, pending_byte_bound);
    apply();
    EXPECT_EQ(render_world.refused_messages, 0u);
    u32 objects_after = 0;
    for (RenderObject* object : render_world.objects)
        objects_after += object != nullptr;
    // Equality works both ways: fewer would mean that a living unit lost an object to the fold,
    // more that a destroyed unit left one behind.
    EXPECT_EQ(objects_after, world_objects + owned()) << "the live units' objects and the world's own";
    u32 culled = 0, lights = 0;
    for (const Unit* unit : live) {
        culled += unit->meshes.size() + unit->lod_objects.size();
        lights += unit->lights.size();
    }
    EXPECT_EQ(render_world.main_set.objects.size(), culled) << "the live units' meshes and LOD objects";
    EXPECT_EQ(render_world.light_set.objects.size(), lights);
    render_world.update_matrices();
    for (u32 i = 0; i < live_count; ++i) {
        const Unit& unit = *live[i];
        for (const auto& [owner, type] : all_render_owners(unit)) {
            const RenderObject* object = render_world.object(owner->render_handle);
            ASSERT_NE(object, nullptr) << "unit " << i << ", handle " << owner->render_handle;
            ASSERT_EQ(object->type_id, type) << "unit " << i << ", handle " << owner->render_handle;
        }
        const u32 mesh = render_world.object_index(unit.meshes[0]->owner.render_handle);
        const CullObject& record = render_world.main_set.objects[render_world.main_set.positions[mesh]];
        expect_matrix(record.world, unit.scene_graph.world[2], "mesh", i);
        // Plain units have neither camera nor light, so their check ends with the objects and the
        // mesh's matrix.
        if (unit.cameras.empty())
            continue;
        const auto* camera =
            static_cast<const RenderCamera*>(render_world.object(unit.cameras[0]->owner.render_handle));
        const u32 light = render_world.object_index(unit.lights[0]->owner.render_handle);
        const CullObject& light_record = render_world.light_set.objects[render_world.light_set.positions[light]];
        const auto found = expected.find(&unit);
        // Without an entry the unit must still show what its resource says: far range 100, falloff
        // end 4 and visible.
        const Expected want = found != expected.end() ? found->second : Expected{100.0f, 4.0f, true};
        EXPECT_FLOAT_EQ(camera->state.far_range, want.far_range) << "unit " << i;
        EXPECT_FLOAT_EQ(light_record.box_max[0], want.falloff_end) << "unit " << i;
        EXPECT_EQ((record.flags & cull_flag_visible) != 0, want.visible) << "unit " << i;
    }

    // Rendered from here on: the handles of the destroyed units come back.
    const u32 handles = proxy.handle_count();
    // Now each update is followed by a hand-over, so released handles can pass through their
    // waiting time and be given out again.
    for (u32 i = 0; i < 2 * handle_reuse_delay; ++i) {
        for (u32 k = 0; k < churn; ++k) {
            world->destroy_unit(live.front());
            live.pop_front();
            spawn();
        }
        world->update(1 / 60.0f);
        apply();
    }
    // The allowance covers handles still waiting: handle_reuse_delay frames of churned units, with
    // six objects in the largest unit (scene graph, material, mesh, camera, light and LOD object).
    EXPECT_LE(proxy.handle_count(), handles + handle_reuse_delay * churn * 6);
}

TEST_F(RenderWorldUnits, ViewportsMadeByTheWorldHaveRenderViewports) {
    // 7 and 8 are arbitrary but different, so the checks on layer_config and output_rt below would
    // notice swapped fields.
    ViewportTemplate from(default_allocator(), ViewportRect{}, 7, 8, 9);
    GameViewport* viewport = world->create_viewport(&from);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(world->create_viewport(nullptr), nullptr);
    // Set before the first hand-over, so creation and change of rectangle arrive in the same frame
    // and the render viewport must end with the later rectangle.
    viewport->set_rect(0.25f, 0, 0.5f, 1);
    world->create_viewport(&from);  // left for the world's end
    apply();
    auto* render = static_cast<RenderViewport*>(render_world.object(viewport->owner.render_handle));
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->type_id, render_object_type_viewport);
    EXPECT_EQ(render->layer_config, 7u);
    EXPECT_EQ(render->output_rt, 8u);
    EXPECT_FLOAT_EQ(render->rect.x, 0.25f);
    // The viewport covers half the width and the full height, so a target with aspect 2 gives 2 *
    // 0.5 / 1 = 1.
    EXPECT_FLOAT_EQ(render->aspect(2.0f), 1.0f);
    // Kept because the viewport, and its owner with it, is gone after destroy_viewport.
    const u32 handle = viewport->owner.render_handle;
    world->destroy_viewport(viewport);
    apply();
    EXPECT_EQ(render_world.object(handle), nullptr);
    // The one that remains is the second viewport, which the world itself has to release in the
    // fixture's destructor.
    EXPECT_EQ(world->viewports().size(), 1u);
}

}  // namespace
}  // namespace torven
