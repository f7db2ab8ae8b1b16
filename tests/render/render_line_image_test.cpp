// Debug lines drawn as a game draws them, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shader library
// ("line_object" and "line_object:DEPTH_TEST_DISABLED") loaded from loose
// content, a world's per-frame debug lines, a line object of its own and its
// screen-space lines rendered through a camera unit, and the back buffer
// compared with reference/debug_lines_64x64.ppm (every channel within 3 of
// it) and read at the pixels each line must cover. And a box's outline drawn
// on its own edges over the lit floor scene, compared with
// reference/box_outline_256x144.ppm and read along every edge in sight; and
// at range, where the edges behind the box stay hidden
// (reference/box_outline_far_256x144.ppm).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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
#include "floor_scene.h"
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

// A unit's outline as the sample draws it: the twelve edges of a lit box on
// the floor (turned a twelfth of a turn, seen from above its near side) by a
// depth-tested line object, so that the edges lie on the box's faces and
// the lower ones on the floor. Each edge in sight still reads as one line:
// no gap along it where the faces win the depth test.
constexpr u32 outline_width = 256, outline_height = 144;
constexpr f32 outline_box_half = 1, outline_box_height = 2;
constexpr f32 outline_box_at[3] = {1.5f, 5, 0};
constexpr f32 outline_box_turn = 0.5235988f;
constexpr u32 outline_colour = 0xFFFFE650u;  // ARGB: the sample's pale yellow

// A 1 m box 150 m away, through a camera of a narrow view (vertical field
// of view 0.03, near 1, far 400) that shows it about 30 pixels high.
constexpr f32 far_box_half = 0.5f;
constexpr f32 far_distance = 150, far_pitch = 0.35f;
constexpr f32 zoom_near = 1, zoom_far = 400, zoom_fov = 0.03f;

void write_outlined_sources(const std::string& folder, f32 box_half, f32 box_height) {
    test::write_floor_sources(folder, box_half, box_height);
    std::ofstream(folder + "/test/day.shading_environment")
        << test::lighting_environment_source("[0.3, 0.5, -0.8]", "[0.8, 0.8, 0.8]", "[0.2, 0.2, 0.2]");
    std::ofstream(folder + "/test/zoom_camera.unit") << "cameras = [ { name = \"camera\" near = " << zoom_near
                                                     << " far = " << zoom_far << " vertical_fov = " << zoom_fov
                                                     << " } ]\n";
    std::ofstream(folder + "/test/outlined.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/day.shading_environment\n"
           "test/ground.unit\ntest/box.unit\nsample/camera.unit\ntest/zoom_camera.unit\n";
}

void write_outline_sources(const std::string& folder) {
    write_outlined_sources(folder, outline_box_half, outline_box_height);
}

void write_far_outline_sources(const std::string& folder) {
    write_outlined_sources(folder, far_box_half, 2 * far_box_half);
}

// The outline's yellow, never the lit grey of the box or the floor.
bool is_outline(const std::uint8_t* p) { return p[0] > 180 && p[1] > 160 && p[2] < 130 && p[0] - p[2] > 90; }

// Calls edge(along, side_b, side_c, in_sight) for each of the twelve edges of
// the box of half extents half around centre's axes: the edge along the
// axis `along` at side_b, side_c (+-1) on the other two axes, in sight when a
// face it bounds faces the eye.
template <class Edge>
void for_each_box_edge(const Matrix4x4& centre, const f32 (&half)[3], const f32 (&eye)[3], Edge edge) {
    auto faces_camera = [&](int axis, f32 side) {
        f32 toward = 0;
        for (int c = 0; c < 3; ++c)
            toward += centre.m[axis][c] * side * (eye[c] - (centre.m[3][c] + centre.m[axis][c] * side * half[axis]));
        return toward > 0;
    };
    for (int along = 0; along < 3; ++along) {
        const int b = (along + 1) % 3, c = (along + 2) % 3;
        for (f32 side_b : {-1.0f, 1.0f})
            for (f32 side_c : {-1.0f, 1.0f})
                edge(along, side_b, side_c, faces_camera(b, side_b) || faces_camera(c, side_c));
    }
}

// The world point of local (box axes) around centre.
f32 world_of(const Matrix4x4& centre, const f32 (&local)[3], int c) {
    return centre.m[0][c] * local[0] + centre.m[1][c] * local[1] + centre.m[2][c] * local[2] + centre.m[3][c];
}

// The point at share t (-1 to 1) of the half length of an edge.
void edge_point(const f32 (&half)[3], int along, f32 side_b, f32 side_c, f32 t, f32 (&local)[3]) {
    local[along] = half[along] * t;
    local[(along + 1) % 3] = side_b * half[(along + 1) % 3];
    local[(along + 2) % 3] = side_c * half[(along + 2) % 3];
}

// Whether the outline's colour lies within reach pixels of (px, py).
bool outline_near(const std::vector<std::uint8_t>& pixels, u32 width, u32 height, int px, int py, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int qx = px + dx, qy = py + dy;
            if (qx >= 0 && qy >= 0 && qx < int(width) && qy < int(height) &&
                is_outline(&pixels[(std::size_t(qy) * width + qx) * 4]))
                return true;
        }
    return false;
}

class BoxOutlineImage : public test::FloorImageTest {};

TEST_F(BoxOutlineImage, EdgesOnTheBoxsOwnFacesReadAsWholeLines) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(test::write_floor_content(folder.path(), &write_outline_sources, &why)) << why;
    ASSERT_NO_FATAL_FAILURE(
        start(folder.path(), outline_width, outline_height, "outline", {"test/outlined"}, 0xB000));
    if (IsSkipped())
        return;
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* ground = world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin);
    const Matrix4x4 pose = test::rotation_z_then_x(outline_box_turn, 0, outline_box_at);
    Unit* box = world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose);
    Matrix4x4 centre = pose;
    centre.m[3][2] = outline_box_height / 2;
    const f32 half[3] = {outline_box_half, outline_box_half, outline_box_height / 2};
    LineObject* outline = world->create_line_object(false);
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/day", pixels, [&](int) {
        outline->reset();
        outline->add_box(outline_colour, centre, Vector3{half[0], half[1], half[2]});
        world->dispatch_line_object(outline);
    }));
    EXPECT_TRUE(matches_reference("box_outline_256x144.ppm", pixels, tolerance));

    // An edge is in sight when a face it bounds faces the camera. Every few
    // pixels along it (ends aside) the outline's colour lies within one
    // pixel.
    const test::FloorImage image(pixels, outline_width, outline_height);
    u32 edges_in_sight = 0;
    for_each_box_edge(centre, half, test::floor_eye, [&](int along, f32 side_b, f32 side_c, bool in_sight) {
        if (!in_sight)
            return;
        ++edges_in_sight;
        u32 gaps = 0;
        constexpr u32 samples = 32;
        for (u32 i = 0; i < samples; ++i) {
            f32 local[3];
            edge_point(half, along, side_b, side_c, -0.9f + 1.8f * (i + 0.5f) / samples, local);
            int px = 0, py = 0;
            image.pixel_of(world_of(centre, local, 0), world_of(centre, local, 1), world_of(centre, local, 2), px,
                           py);
            gaps += outline_near(pixels, outline_width, outline_height, px, py, 1) ? 0 : 1;
        }
        EXPECT_EQ(gaps, 0u) << "the edge along axis " << along << " at " << side_b << ", " << side_c
                            << " is broken at " << gaps << " of " << samples << " points";
    });
    EXPECT_EQ(edges_in_sight, 9u) << "the top's four, three upright and two on the floor";

    world->destroy_line_object(outline);
    world->destroy_unit(box);
    world->destroy_unit(ground);
}

// The same outline on a 1 m box 150 m away: the lines are pulled towards
// the eye so that those on the faces win the depth test, but never by as
// much as the box is deep, so the three edges behind it stay hidden, while
// the nine in sight still read as lines.
TEST_F(BoxOutlineImage, HiddenEdgesStayHiddenAtRange) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(test::write_floor_content(folder.path(), &write_far_outline_sources, &why)) << why;
    ASSERT_NO_FATAL_FAILURE(
        start(folder.path(), outline_width, outline_height, "far outline", {"test/outlined"}, 0xB000));
    if (IsSkipped())
        return;
    const f32 box_at[3] = {0, 0, 0};
    const Matrix4x4 pose = test::rotation_z_then_x(outline_box_turn, 0, box_at);
    Unit* box = world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose);
    Matrix4x4 centre = pose;
    centre.m[3][2] = far_box_half;
    const f32 half[3] = {far_box_half, far_box_half, far_box_half};
    const f32 eye[3] = {0, -far_distance * std::cos(far_pitch), far_box_half + far_distance * std::sin(far_pitch)};
    const Matrix4x4 eye_pose = test::rotation_z_then_x(0, -far_pitch, eye);
    Unit* eye_unit = world->spawn_unit(test::id("test/zoom_camera"), &eye_pose);
    ShadingEnvironment* environment = world->create_shading_environment(test::id("test/day"));
    ASSERT_NE(environment, nullptr);
    LineObject* outline = world->create_line_object(false);
    draw_frames(2, eye_unit, environment, [&](int) {
        outline->reset();
        outline->add_box(outline_colour, centre, Vector3{half[0], half[1], half[2]});
        world->dispatch_line_object(outline);
    });
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(read_back(pixels));
    EXPECT_TRUE(matches_reference("box_outline_far_256x144.ppm", pixels, tolerance));

    CameraState lens;
    lens.near_range = zoom_near;
    lens.far_range = zoom_far;
    lens.vertical_fov = zoom_fov;
    RenderCamera camera(lens, eye_pose);
    camera.update(static_cast<f32>(outline_width), static_cast<f32>(outline_height), -1);
    const Matrix4x4 view_projection = matrix_product(camera.view, camera.projection);
    auto screen_of = [&](const f32 (&local)[3], f32& x, f32& y) {
        f32 clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = world_of(centre, local, 0) * view_projection.m[0][c] +
                      world_of(centre, local, 1) * view_projection.m[1][c] +
                      world_of(centre, local, 2) * view_projection.m[2][c] + view_projection.m[3][c];
        x = (clip[0] / clip[3] + 1) * 0.5f * outline_width;
        y = (1 - clip[1] / clip[3]) * 0.5f * outline_height;
    };
    // The edges in sight on the screen, ends first: a hidden edge crosses
    // some of them there.
    std::vector<std::array<f32, 4>> in_sight_lines;
    for_each_box_edge(centre, half, eye, [&](int along, f32 side_b, f32 side_c, bool in_sight) {
        if (!in_sight)
            return;
        f32 ends[2][3];
        edge_point(half, along, side_b, side_c, -1, ends[0]);
        edge_point(half, along, side_b, side_c, 1, ends[1]);
        std::array<f32, 4> line{};
        screen_of(ends[0], line[0], line[1]);
        screen_of(ends[1], line[2], line[3]);
        in_sight_lines.push_back(line);
    });
    auto near_a_line_in_sight = [&](f32 x, f32 y) {
        for (const std::array<f32, 4>& l : in_sight_lines) {
            const f32 dx = l[2] - l[0], dy = l[3] - l[1];
            const f32 t = std::clamp(((x - l[0]) * dx + (y - l[1]) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
            if (std::hypot(l[0] + t * dx - x, l[1] + t * dy - y) < 2.5f)
                return true;
        }
        return false;
    };
    u32 hidden_edges = 0;
    for_each_box_edge(centre, half, eye, [&](int along, f32 side_b, f32 side_c, bool in_sight) {
        hidden_edges += in_sight ? 0 : 1;
        u32 wrong = 0;
        constexpr u32 samples = 16;
        for (u32 i = 0; i < samples; ++i) {
            f32 local[3], x = 0, y = 0;
            edge_point(half, along, side_b, side_c, -0.8f + 1.6f * (i + 0.5f) / samples, local);
            screen_of(local, x, y);
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            ASSERT_TRUE(px >= 1 && py >= 1 && px + 1 < int(outline_width) && py + 1 < int(outline_height));
            if (in_sight)
                wrong += outline_near(pixels, outline_width, outline_height, px, py, 1) ? 0 : 1;
            else if (!near_a_line_in_sight(x, y))
                wrong += outline_near(pixels, outline_width, outline_height, px, py, 0) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << (in_sight ? "the edge in sight" : "the hidden edge") << " along axis " << along
                             << " at " << side_b << ", " << side_c << ": " << wrong << " of " << samples
                             << (in_sight ? " points broken" : " points drawn over the faces");
    });
    EXPECT_EQ(hidden_edges, 3u);

    world->destroy_shading_environment(environment);
    world->destroy_line_object(outline);
    world->destroy_unit(eye_unit);
    world->destroy_unit(box);
}

}  // namespace
}  // namespace torven
