// The "unit" type through the application's resource system: written by the
// content tools into a package, loaded by the registered callbacks, spawned
// by name.

#include <gtest/gtest.h>

#include "../script/script_test_support.h"
#include "application/resources/resource_test_support.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "render/render_settings.h"
#include "support/gadget_unit.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// Runs body with a world over the system's resources, one job thread and a
// render frame that takes what the world records, then applies that frame.
template <typename Body>
void in_a_world(test::ResourceSystem& system, Body body) {
    TraceAllocator state("state_reflection", default_allocator());
    TraceAllocator objects("RenderWorld", default_allocator());
    StateReflectionFrame frame(state, objects);
    RenderWorldProxy proxy(default_allocator(), nullptr);
    proxy.exchange_frame(&frame);
    test::FrameConsumer render(proxy);
    ThreadPool pool(default_allocator(), 1, system.registry_);
    pool.add_thread(current_thread_id());
    JobSystem jobs(pool);
    {
        World world(system.manager, &jobs, &proxy, WorldSubsystems{}, nullptr);
        body(world);
    }
    render.apply();
}

TEST(WorldResources, UnitsLoadThroughPackagesAndSpawnByName) {
    test::TempDirectory folder;
    content::ContentProject project;
    project.add("unit", "units/box", content::write_unit_resource(test::three_node_unit()));
    project.add("unit", "units/broken", {1, 2, 3});
    project.packages.push_back({"units", {{"unit", "units/box"}, {"unit", "units/broken"}}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
    test::ResourceSystem system(folder.path(), content::ContentMode::loose);
    ResourcePackage* package = system.load_package("units");
    const Id64 unit_type = resource_type_id("unit");
    const auto* box = static_cast<const UnitResource*>(system.manager->get(unit_type, test::id("units/box")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->name, test::id("units/box"));
    EXPECT_EQ(box->meshes.size(), 1u);
    EXPECT_EQ(system.manager->get(unit_type, test::id("units/broken")), nullptr) << "a malformed unit is refused";
    in_a_world(system, [&](World& world) {
        const Matrix4x4 pose = matrix4x4_identity();
        Unit* unit = world.spawn_unit(test::id("units/box"), &pose);
        EXPECT_EQ(unit->resource(), box);
        world.update(0.1f);
    });
    system.release(package);
    EXPECT_EQ(system.manager->get(unit_type, test::id("units/box")), nullptr);
}


// A unit whose meshes name materials draws them from the material resource
// it is spawned with (the one named like it by default): without one loaded
// its meshes draw nothing, and the spawn says so once, naming both.
TEST(WorldResources, AUnitSpawnedWithoutTheMaterialResourceItsMeshesNeedSaysSo) {
    test::TempDirectory folder;
    content::ContentProject project;
    project.add("unit", "units/lamp", content::write_unit_resource(test::gadget_unit()));
    project.add("material", "units/lamp", test::gadget_materials());
    project.add("unit", "units/bare_lamp", content::write_unit_resource(test::gadget_unit()));
    project.add("unit", "units/plain", content::write_unit_resource(content::minimal_unit_source()));
    project.packages.push_back(
        {"units", {{"unit", "units/lamp"}, {"material", "units/lamp"}, {"unit", "units/bare_lamp"}, {"unit", "units/plain"}}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
    // Materials go online against the render configuration's texture channels.
    struct RenderSettings {
        RenderSettings() { create_render_settings(); }
        ~RenderSettings() { destroy_render_settings(); }
    } settings;
    test::ResourceSystem system(folder.path(), content::ContentMode::loose);
    ResourcePackage* package = system.load_package("units");
    in_a_world(system, [&](World& world) {
        const Matrix4x4 pose = matrix4x4_identity();
        test::LogRecorder log;
        world.spawn_unit(test::id("units/lamp"), &pose);
        world.spawn_unit(test::id("units/plain"), &pose);
        world.spawn_unit(test::id("units/lamp"), test::id("units/lamp"), &pose);
        EXPECT_EQ(test::LogRecorder::lines(), std::vector<std::string>{})
            << "a unit with its material resource, or with no mesh that names a material, spawns quietly";
        world.spawn_unit(test::id("units/bare_lamp"), &pose);
        world.spawn_unit(test::id("units/lamp"), test::id("units/none"), &pose);
        const std::vector<std::string>& lines = test::LogRecorder::lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "World: unit \"units/bare_lamp\": its material resource, material \"units/bare_lamp\", "
                            "is not loaded: its meshes draw nothing");
        // A name the content does not hold is named by its id.
        EXPECT_EQ(lines[1].rfind("World: unit \"units/lamp\": its material resource, material ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(", is not loaded: its meshes draw nothing"), std::string::npos) << lines[1];
        world.update(0.1f);
    });
    system.release(package);
}

}  // namespace
}  // namespace torven
