// Units spawned and moved by a world reach a render world through the proxy's
// frames: objects, culling records and their world matrices.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_config.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

Matrix4x4 translated(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

class RenderWorldUnits : public ::testing::Test {
protected:
    RenderWorldUnits() {
        pool.add_thread(current_thread_id());
        proxy.exchange_frame(render_world.take_frame());
        content::UnitSource source = test::three_node_unit();
        source.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100.0f, 1.0f, 1});
        source.lights.push_back(content::UnitLightSource{0x78, 2, {1, 1, 1}, 0, 4, 1, 0, 1, 0, 0});
        // A LOD object on node 2 in the main set, whose one step draws the mesh.
        content::UnitLodSource lod;
        const f32 sizes[2] = {1.0f, 0.0f}, box[6] = {-1, -1, -1, 1, 1, 1};
        content::UnitLodStepSource step;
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
        world.reset();
        apply();
        render_world.return_frame(proxy.exchange_frame(nullptr));
        unload_unit_resource(resource, default_allocator(), nullptr);
    }

    // Hands the proxy's frame to the render world, as render command 7 does.
    void apply() {
        StateReflectionFrame* filled = proxy.exchange_frame(render_world.take_frame());
        render_world.update(*filled, nullptr);
        render_world.return_frame(filled);
    }

    RenderWorld render_world{default_allocator()};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
    test::RecordingPhysicsSDK physics;
    test::RecordingAnimation animation;
    UnitResource* resource = nullptr;
    std::unique_ptr<World> world;
};

void expect_matrix(const f32* record, const Matrix4x4& expected, const char* what, u32 unit) {
    for (int k = 0; k < 16; ++k)
        ASSERT_FLOAT_EQ(record[k], (&expected.m[0][0])[k]) << what << " of unit " << unit << ", element " << k;
}

TEST_F(RenderWorldUnits, HundredUnitsAppearWithTheirMatricesAfterOneFrame) {
    std::vector<Unit*> units;
    for (u32 i = 0; i < 100; ++i) {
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
        const u32 mesh_index = render_world.object_index(unit.meshes[0]->owner.render_handle);
        const CullObject& mesh = render_world.main_set.objects[render_world.main_set.positions[mesh_index]];
        EXPECT_EQ(mesh.type_id, render_object_type_mesh_object);
        EXPECT_EQ(mesh.flags, cull_flag_visible);
        expect_matrix(mesh.world, unit.scene_graph.world[2], "mesh", i);
        const u32 light_index = render_world.object_index(unit.lights[0]->owner.render_handle);
        const CullObject& light = render_world.light_set.objects[render_world.light_set.positions[light_index]];
        expect_matrix(light.world, unit.scene_graph.world[2], "light", i);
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
        auto* camera = static_cast<RenderCamera*>(render_world.object(unit.cameras[0]->owner.render_handle));
        ASSERT_NE(camera, nullptr);
        camera->update(1280, 720, -1);
        expect_matrix(&camera->pose.m[0][0], unit.scene_graph.world[1], "camera", i);
    }

    // Setters reach the render objects in the next frame.
    units[0]->cameras[0]->set_far_range(500);
    LightState light = units[0]->lights[0]->state;
    light.falloff_end = 6;
    units[0]->lights[0]->set_state(light);
    units[0]->set_unit_visibility(false);
    apply();
    EXPECT_FLOAT_EQ(static_cast<RenderCamera*>(render_world.object(units[0]->cameras[0]->owner.render_handle))
                        ->state.far_range,
                    500.0f);
    const u32 light_index = render_world.object_index(units[0]->lights[0]->owner.render_handle);
    EXPECT_FLOAT_EQ(render_world.light_set.objects[render_world.light_set.positions[light_index]].box_max[0], 6.0f);
    const u32 hidden_lod = render_world.object_index(units[0]->lod_objects[0]->owner.render_handle);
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
    world->update_unit(units[0]);
    apply();
    render_world.update_matrices();
    for (u32 i = 0; i < 100; ++i) {
        const u32 mesh_index = render_world.object_index(units[i]->meshes[0]->owner.render_handle);
        expect_matrix(render_world.main_set.objects[render_world.main_set.positions[mesh_index]].world,
                      units[i]->scene_graph.world[2], "moved mesh", i);
    }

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
        const Matrix4x4 here = translated(1, 2, 3), there = translated(-4, 5, 6);
        Unit* kept = world->spawn_unit(resource, nullptr, &here);
        Unit* destroyed = world->spawn_unit(resource, nullptr, &here);
        world->update(1 / 60.0f);
        apply();
        u32 live = 0;
        for (RenderObject* object : render_world.objects)
            live += object != nullptr;
        std::vector<u32> gone;
        for (const auto& [owner, type] : render_owners(*destroyed))
            gone.push_back(render_world.object_index(owner->render_handle));

        world->destroy_unit(destroyed);
        for (int i = 0; i < 6; ++i) {
            if (c.steps)
                world->update(1 / 60.0f);
            else
                world->update_unit(kept);
        }
        Unit* spawned = world->spawn_unit(resource, nullptr, &there);
        world->update(1 / 60.0f);
        apply();

        EXPECT_EQ(render_world.refused_messages, 0u);
        u32 live_after = 0;
        for (RenderObject* object : render_world.objects)
            live_after += object != nullptr;
        EXPECT_EQ(live_after, live) << "one unit's objects out, one unit's in";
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

        world->destroy_unit(kept);
        world->destroy_unit(spawned);
        apply();
        EXPECT_EQ(render_world.main_set.objects.size(), 0u);
    }
}

TEST_F(RenderWorldUnits, ViewportsMadeByTheWorldHaveRenderViewports) {
    ViewportTemplate from(default_allocator(), ViewportRect{}, 7, 8, 9);
    GameViewport* viewport = world->create_viewport(&from);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(world->create_viewport(nullptr), nullptr);
    viewport->set_rect(0.25f, 0, 0.5f, 1);
    world->create_viewport(&from);  // left for the world's end
    apply();
    auto* render = static_cast<RenderViewport*>(render_world.object(viewport->owner.render_handle));
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->type_id, render_object_type_viewport);
    EXPECT_EQ(render->layer_config, 7u);
    EXPECT_EQ(render->output_rt, 8u);
    EXPECT_FLOAT_EQ(render->rect.x, 0.25f);
    EXPECT_FLOAT_EQ(render->aspect(2.0f), 1.0f);
    const u32 handle = viewport->owner.render_handle;
    world->destroy_viewport(viewport);
    apply();
    EXPECT_EQ(render_world.object(handle), nullptr);
    EXPECT_EQ(world->viewports().size(), 1u);
}

}  // namespace
}  // namespace torven
