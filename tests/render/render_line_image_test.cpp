// Debug lines drawn as a game draws them, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shader library
// ("line_object" and "line_object:DEPTH_TEST_DISABLED") loaded from loose
// content, a world's per-frame debug lines, a line object of its own and its
// screen-space lines rendered through a camera unit, and the back buffer
// compared with reference/debug_lines_64x64.ppm (every channel within 3 of
// it) and read at the pixels each line must cover.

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
#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "lit_cube.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "device_image_fixture.h"
#include "image_test_content.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// The sample's content (its render configuration and shader library) and a
// camera unit in a package "test/units", written as loose data.
bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    if (!test::read_sample_content(project, why))
        return false;
    project.add("unit", "test/camera", content::write_unit_resource(test::camera_unit_source()));
    project.packages.push_back({"test/units", {{"unit", "test/camera"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

// The pixel (x, y) of the read-back image, counted from its first row.
const std::uint8_t* pixel(const std::vector<std::uint8_t>& image, u32 x, u32 y) {
    return &image[(std::size_t{y} * image_size + x) * 4];
}

// Whether a pixel of columns [x0, x1] and rows [y0, y1] is mostly the given
// channel (0 red, 1 green, 2 blue).
bool band_has(const std::vector<std::uint8_t>& image, u32 x0, u32 x1, u32 y0, u32 y1, int channel) {
    for (u32 y = y0; y <= y1; ++y)
        for (u32 x = x0; x <= x1; ++x) {
            const std::uint8_t* p = pixel(image, x, y);
            if (p[channel] > 200 && p[(channel + 1) % 3] < 60 && p[(channel + 2) % 3] < 60)
                return true;
        }
    return false;
}

class RenderLineImage : public test::DeviceImageTest {
protected:
    // The camera looks along +y: a red line across the view 5 ahead, a
    // green one up through it (never hidden), and a blue screen-space line
    // 8 pixels above the bottom edge, refilled every frame like a game's.
    // The red line goes to the world's per-frame debug lines, or, with
    // render_world_lines, once to the render world's own permanent lines
    // (between renders, while the render thread is idle). The back buffer
    // is read into image.
    void draw_lines(bool render_world_lines, std::vector<std::uint8_t>& image) {
        std::string why;
        ASSERT_TRUE(write_content(folder.path(), &why)) << why;
        ASSERT_NO_FATAL_FAILURE(start(folder.path(), image_size, image_size, "lines", {"test/units"}));
        if (IsSkipped())
            return;
        const Matrix4x4 origin = matrix4x4_identity();
        Unit* eye = world->spawn_unit(test::id("test/camera"), &origin);
        ASSERT_EQ(eye->cameras.size(), 1u);
        LineObject* overlay = world->create_line_object(true);
        const Line red{Vector3{-1, 5, 0.05f}, Vector3{1, 5, 0.05f}, 0xFFFF0000u};
        if (render_world_lines) {
            renderer->wait_until_idle();
            ASSERT_NE(render_world->permanent_lines(), nullptr);
            render_world->permanent_lines()->add_line(red.colour, red.from, red.to);
        }
        draw_frames(2, eye, nullptr, [&](int) {
            if (!render_world_lines)
                world->debug_lines()->add_line(red.colour, red.from, red.to);
            world->screen_lines()->add_line(0xFF0000FFu, Vector3{8.5f, 0, 8.5f}, Vector3{56.5f, 0, 8.5f});
            overlay->reset();
            overlay->add_line(0xFF00FF00u, Vector3{0.05f, 5, -1}, Vector3{0.05f, 5, 1});
            world->dispatch_line_object(overlay);
        });
        ASSERT_TRUE(read_back(image));
        world->destroy_line_object(overlay);
        world->destroy_unit(eye);
    }

    test::TempDirectory folder;
};

TEST_F(RenderLineImage, DebugLinesDrawWhereTheReferenceHasThem) {
    std::vector<std::uint8_t> image;
    ASSERT_NO_FATAL_FAILURE(draw_lines(false, image));
    if (IsSkipped())
        return;
    EXPECT_TRUE(matches_reference("debug_lines_64x64.ppm", image, tolerance));
    // The red line spans columns 19 to 45 about the middle row, the green
    // one rows 19 to 45 about the middle column; the blue one lies near the
    // bottom edge; the corners keep the clear colour.
    EXPECT_TRUE(band_has(image, 24, 24, 29, 34, 0)) << "red line";
    EXPECT_TRUE(band_has(image, 29, 34, 24, 24, 1)) << "green line";
    EXPECT_TRUE(band_has(image, 20, 20, 52, 58, 2)) << "blue line (the image's first row is the top)";
    EXPECT_FALSE(band_has(image, 5, 5, 29, 34, 0)) << "the red line ends inside the view";
    const std::uint8_t* corner = pixel(image, 2, 2);
    EXPECT_NEAR(corner[0], 26, 2);
    EXPECT_NEAR(corner[2], 77, 2);
}

// The render world's own line drawer draws like a world's: the red line in
// its permanent lines leaves the same image, except where it crosses the
// green line: drawn after everything the render job recorded, it covers the
// crossing.
TEST_F(RenderLineImage, TheRenderWorldsOwnLinesDrawLikeTheWorlds) {
    std::vector<std::uint8_t> image;
    ASSERT_NO_FATAL_FAILURE(draw_lines(true, image));
    if (IsSkipped())
        return;
    EXPECT_TRUE(band_has(image, 32, 32, 31, 31, 0)) << "the red line over the crossing";
    std::uint8_t* crossing = &image[(31 * image_size + 32) * 4];
    crossing[0] = 0;
    crossing[1] = 255;
    EXPECT_TRUE(matches_reference("debug_lines_64x64.ppm", image, tolerance));
}

}  // namespace
}  // namespace torven
