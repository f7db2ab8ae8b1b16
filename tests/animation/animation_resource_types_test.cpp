// The animation types through the application's resource system: written by
// the content tools into a package, loaded by the registered callbacks (raw
// for "animation"), refused when malformed, and played from the raw block.

#include <gtest/gtest.h>

#include "animation/animation_player.h"
#include "animation/animation_resources.h"
#include "application/resources/resource_test_support.h"
#include "content/animation_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

// One project holds four well-formed resources and one malformed state machine, so the test also
// shows that a refused resource does not stop the others in its package from loading.
TEST(AnimationResourceTypes, LoadThroughPackages) {
    test::TempDirectory folder;
    content::ContentProject project;
    content::AnimationSource walk;
    walk.bones.resize(2);
    // Bone 0 gets no keys. Bone 1 moves from (1, 2, 3) at 0 s to (2, 3, 4) at 1 s, which the pose
    // check at the end relies on.
    walk.bones[1].positions = {{0.0f, {1, 2, 3}}, {1.0f, {2, 3, 4}}};
    content::StateMachineSource broken = content::sample_state_machine();
    // Layer 0 of the sample has three states, so 7 lies past the last valid index, 2.
    broken.layers[0].default_state = 7;
    project.add("bones", "skeleton", content::write_bones({"root", "hand"}));
    project.add("state_machine", "machine", content::write_state_machine(content::sample_state_machine()));
    project.add("state_machine", "broken", content::write_state_machine(broken));
    project.add("camera_animation", "flyby", content::write_camera_animation({{"camera"}, {}, {}, {}, {}, {}}));
    project.add("animation", "walk", content::write_animation(walk));
    project.packages.push_back({"animations",
                                {{"bones", "skeleton"},
                                 {"state_machine", "machine"},
                                 {"state_machine", "broken"},
                                 {"camera_animation", "flyby"},
                                 {"animation", "walk"}}});
    std::string why;
    // The reason goes into why and is printed on failure; an assert is needed because everything
    // below reads the written folder.
    ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
    test::ResourceSystem system(folder.path(), content::ContentMode::loose);
    ResourcePackage* package = system.load_package("animations");
    ResourceManager& manager = *system.manager;

    const auto* bones = static_cast<const BonesResource*>(manager.get(resource_type_id("bones"), test::id("skeleton")));
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(bones->names.size(), 2u);
    const auto* machine =
        static_cast<const StateMachineResource*>(manager.get(resource_type_id("state_machine"), test::id("machine")));
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->layers.size(), 2u);
    // The writer accepts the bad index; the refusal comes at load time and shows as a null
    // resource.
    EXPECT_EQ(manager.get(resource_type_id("state_machine"), test::id("broken")), nullptr);
    EXPECT_NE(manager.get(resource_type_id("camera_animation"), test::id("flyby")), nullptr);

    // Animations have no loaded object to cast to: the player reads the block's bytes, so the test
    // needs both the pointer and the size.
    const ResourceManager::RawBlock raw = manager.get_raw(resource_type_id("animation"), test::id("walk"));
    ASSERT_NE(raw.data, nullptr);
    ThreadPool pool(default_allocator(), 1, system.registry_);
    JobSystem jobs(pool);
    {
        // The player works from the package's raw block, so its scope closes before the package is
        // released.
        AnimationPlayer player(jobs);
        const u32 id = player.create_player(raw.data, raw.size, false);
        player.add_time(id, 1.0f);
        player.update();
        // Positions are three floats per bone, so index 3 is x of bone 1, and its key at 1 s has x
        // = 2.
        EXPECT_EQ(player.pose(id)->positions[3], 2.0f);
        player.destroy_player(id);
    }
    system.release(package);
}

}  // namespace
}  // namespace torven
