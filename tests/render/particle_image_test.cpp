// Particle billboards drawn as a game draws them, on the real device
// (headless OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's
// shaders with a "particles" resource written from its text form, an effect
// made by the world's particle world, the world rendered through the render
// interface and the back buffer compared with
// reference/particle_billboards_64x64.ppm (every channel within 3 of it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "content/particles_writer.h"
#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/containers/random.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "lit_cube.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/shading_environment.h"
#include "device_image_fixture.h"
#include "image_test_content.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/particle_world.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// Two systems of still particles: three white squares in a row from one
// burst, and one red square (a packed colour) from another, drawn with the
// "billboard" and "billboard:VERTEX_COLOR" permutations.
constexpr const char* dots_text = R"(
duration 100
system row
  capacity 8
  channel position vector
  channel velocity vector
  channel age float
  channel lifetime float
  spawn random_point_in_box position -1,0,0.5 1,0,0.5
  spawn random_float lifetime 50 50
  simulate emit_bursts [0:3] row
  simulate age_and_kill age lifetime
  billboard sort
    element position float3 0 pos
    element texcoord float2 0 size
    visualise copy_vector position pos
    visualise constant 1041865114 size
    visualise constant 1041865114 size+4
system red
  capacity 4
  translation 0 0 -0.6
  channel position vector
  channel velocity vector
  channel age float
  channel lifetime float
  spawn random_point_in_box position 0,0,0 0,0,0
  spawn random_float lifetime 50 50
  simulate emit_bursts [0:1] red
  simulate age_and_kill age lifetime
  billboard
    element position float3 0 pos
    element texcoord float2 0 size
    element color 4 0 tint
    visualise copy_vector position pos
    visualise constant 1045220557 size
    visualise constant 1045220557 size+4
    visualise constant 4294901760 tint
)";

bool write_content(const std::string& directory, std::string* why) {
    // Billboards draw in the layer "transparent".
    content::ContentProject project;
    if (!test::read_sample_content(project, why, test::one_layer_render_config("transparent", "BACK_FRONT")))
        return false;
    std::vector<std::uint8_t> dots;
    if (!content::write_particles_source(dots_text, dots, why))
        return false;
    project.add("particles", "test/dots", dots);
    project.add("unit", "test/camera", content::write_unit_resource(test::camera_unit_source()));
    project.packages.push_back({"test/dots", {{"particles", "test/dots"}, {"unit", "test/camera"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

class ParticleImage : public test::DeviceImageTest {};

TEST_F(ParticleImage, AnEffectDrawsItsBillboardsWhereTheReferenceHasThem) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(write_content(folder.path(), &why)) << why;
    ASSERT_NO_FATAL_FAILURE(start(folder.path(), image_size, image_size, "particles", {"test/dots"}));
    if (IsSkipped())
        return;
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* eye = world->spawn_unit(test::id("test/camera"), &origin);
    set_random_state(7);  // the row's positions come from the effect's seed
    Matrix4x4 ahead = matrix4x4_identity();
    ahead.m[3][1] = 5;
    const u32 effect = world->particle_world()->create_particles(test::id("test/dots"), &ahead);
    ASSERT_EQ(effect, 1u);

    // The bursts spawn in the first update; every later frame draws them.
    draw_frames(3, eye, nullptr);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_back(image));
    EXPECT_TRUE(matches_reference("particle_billboards_64x64.ppm", image, tolerance));

    world->particle_world()->destroy_particles(effect);
    world->destroy_unit(eye);
}

}  // namespace
}  // namespace torven
