// The "unit" type through the application's resource system: written by the
// content tools into a package, loaded by the registered callbacks, spawned
// by name.

#include <gtest/gtest.h>

#include "application/resources/resource_test_support.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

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
    {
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
            const Matrix4x4 pose = matrix4x4_identity();
            Unit* unit = world.spawn_unit(test::id("units/box"), &pose);
            EXPECT_EQ(unit->resource(), box);
            world.update(0.1f);
        }
        render.apply();
    }
    system.release(package);
    EXPECT_EQ(system.manager->get(unit_type, test::id("units/box")), nullptr);
}

}  // namespace
}  // namespace torven
