// Two views of one world in one frame, on the real device (headless OpenGL
// 4.5 behind the Direct3D 11 stand-in), through the sample's render
// configuration: each view draws as it would alone, whatever was drawn
// before it in the frame. A floor with a box and a sun that casts shadows,
// seen by a camera above the floor's near edge ("main") and by one from the
// side ("side").
//
// - A mirror: the side view drawn into a second full-screen viewport, then
//   the main view over it. The frame equals the main view drawn alone
//   (every channel of every pixel within 2).
// - A picture in picture: the main view, then the side view into a quarter
//   of the screen. The quarter equals the side view drawn alone into it
//   where that shows a surface (where it draws none, what lies beneath
//   stays, as the back buffer's clear colour does alone), and the rest the
//   main view alone.
// - The side view first into the quarter, then the main view into the rest
//   of the screen beside it (split screen): each part equals its view
//   alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device_image_fixture.h"
#include "floor_scene.h"
#include "image_test_content.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

constexpr u32 width = 128;
constexpr u32 height = 96;
// The same draws on the same device: only rounding may differ.
constexpr int tolerance = 2;

void write_scene_sources(const std::string& folder) {
    test::write_floor_sources(folder, 0.6f, 1.6f);
    std::ofstream(folder + "/test/sunny.shading_environment")
        << test::lighting_environment_source("[0.4, 0.3, -0.85]", "[1, 0.95, 0.9]", "[0.15, 0.15, 0.2]");
    std::ofstream(folder + "/test/views.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/sunny.shading_environment\n"
           "test/ground.unit\ntest/box.unit\nsample/camera.unit\n";
}

// A rectangle of the frame in pixels.
struct Area {
    u32 x, y, w, h;
};

class TwoViewsImage : public test::FloorImageTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(test::write_floor_content(folder.path(), &write_scene_sources, &why)) << why;
        ASSERT_NO_FATAL_FAILURE(start(folder.path(), width, height, "two views", {"test/views"}, 0xB000));
        if (IsSkipped())
            return;
        const Matrix4x4 origin = matrix4x4_identity();
        world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin);
        const Matrix4x4 box = test::floor_at(0.5f, 7, 0);
        world->spawn_unit(test::id("test/box"), test::id("test/grey"), &box);
        const Matrix4x4 main_pose = test::floor_camera_pose();
        main_eye = world->spawn_unit(test::id("sample/camera"), &main_pose);
        // From the floor's left, lower and turned to look across it.
        const f32 side_position[3] = {-9, 4, 4};
        const Matrix4x4 side_pose = test::rotation_z_then_x(-1.1f, -0.35f, side_position);
        side_eye = world->spawn_unit(test::id("sample/camera"), &side_pose);
        environment = world->create_shading_environment(test::id("test/sunny"));
        ASSERT_NE(environment, nullptr);
        second = world->create_viewport(renderer->find_viewport_template(name_id("default")));
        ASSERT_NE(second, nullptr);
    }

    void TearDown() override {
        if (world && second)
            world->destroy_viewport(second);
        test::FloorImageTest::TearDown();
    }

    struct View {
        Unit* eye;
        GameViewport* viewport;
        f32 rect[4];
    };

    // Two frames, each drawing views in order as a game's render does (a
    // present between them), read back.
    void draw(std::initializer_list<View> views, std::vector<std::uint8_t>& pixels) {
        for (int frame = 0; frame < 2; ++frame) {
            for (const View& view : views)
                view.viewport->set_rect(view.rect[0], view.rect[1], view.rect[2], view.rect[3]);
            world->update(1 / 60.0f);
            environment->update();
            environment->write_state();
            renderer->update_world(world, frame / 60.0f, 1 / 60.0f);
            for (const View& view : views)
                renderer->render_world(world, &view.eye->cameras[0]->owner, &view.viewport->owner,
                                       &environment->owner, chain);
            if (frame == 0)
                renderer->present(chain);
        }
        renderer->wait_until_idle();
        ASSERT_TRUE(read_back(pixels));
        renderer->present(chain);
        renderer->wait_until_idle();
    }

    // Whether the pixel at i shows the back buffer's clear colour: no
    // surface of the view lies there.
    static bool background(const std::vector<std::uint8_t>& pixels, u32 i) {
        constexpr int clear[3] = {26, 51, 77};
        for (u32 c = 0; c < 3; ++c)
            if (std::abs(int(pixels[i + c]) - clear[c]) > 1)
                return false;
        return true;
    }

    // The largest difference of a channel within area, and where; with
    // surfaces_only, over the pixels where b shows a surface.
    static int worst_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                const Area& area, u32* at_x, u32* at_y, bool surfaces_only = false) {
        int worst = 0;
        for (u32 y = area.y; y < area.y + area.h; ++y)
            for (u32 x = area.x; x < area.x + area.w; ++x)
                for (u32 c = 0; c < 3 && !(surfaces_only && background(b, (y * width + x) * 4)); ++c) {
                    const u32 i = (y * width + x) * 4 + c;
                    const int d = std::abs(int(a[i]) - int(b[i]));
                    if (d > worst) {
                        worst = d;
                        *at_x = x;
                        *at_y = y;
                    }
                }
        return worst;
    }

    void expect_alike(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& alone,
                      const Area& area, const char* what, bool surfaces_only = false) {
        u32 x = 0, y = 0;
        EXPECT_LE(worst_difference(frame, alone, area, &x, &y, surfaces_only), tolerance) << what << ", at pixel (" << x << ", " << y
                                                                           << ")";
    }

    // The views must show something of the scene, not the clear colour.
    static u32 lit_pixels(const std::vector<std::uint8_t>& pixels, const Area& area) {
        u32 lit = 0;
        for (u32 y = area.y; y < area.y + area.h; ++y)
            for (u32 x = area.x; x < area.x + area.w; ++x)
                lit += pixels[(y * width + x) * 4 + 1] > 90;
        return lit;
    }

    test::TempDirectory folder;
    Unit* main_eye = nullptr;
    Unit* side_eye = nullptr;
    ShadingEnvironment* environment = nullptr;
    GameViewport* second = nullptr;
};

constexpr Area whole{0, 0, width, height};
// The quarter at the right of the frame's top (rect 0.5, 0, 0.5, 0.5), and
// the rest of the frame beside and below it, as two areas.
constexpr Area quarter{width / 2, 0, width / 2, height / 2};
constexpr Area left_half{0, 0, width / 2, height};
constexpr Area bottom_right{width / 2, height / 2, width / 2, height / 2};

TEST_F(TwoViewsImage, AViewDrawnAfterAnotherIsAsItIsAlone) {
    if (IsSkipped())
        return;
    std::vector<std::uint8_t> main_alone, side_alone, mirrored;
    ASSERT_NO_FATAL_FAILURE(draw({{main_eye, viewport, {0, 0, 1, 1}}}, main_alone));
    ASSERT_NO_FATAL_FAILURE(draw({{side_eye, second, {0, 0, 1, 1}}}, side_alone));
    ASSERT_GT(lit_pixels(main_alone, whole), width * height / 4);
    ASSERT_GT(lit_pixels(side_alone, whole), width * height / 4);
    u32 x = 0, y = 0;
    ASSERT_GT(worst_difference(main_alone, side_alone, whole, &x, &y), 40) << "the two views look alike";

    ASSERT_NO_FATAL_FAILURE(draw({{side_eye, second, {0, 0, 1, 1}}, {main_eye, viewport, {0, 0, 1, 1}}}, mirrored));
    expect_alike(mirrored, main_alone, whole, "the main view after a full-screen side view");
}

TEST_F(TwoViewsImage, EachPartOfTheScreenShowsItsViewAsAlone) {
    if (IsSkipped())
        return;
    std::vector<std::uint8_t> main_alone, side_alone, picture_in_picture, split;
    ASSERT_NO_FATAL_FAILURE(draw({{main_eye, viewport, {0, 0, 1, 1}}}, main_alone));
    ASSERT_NO_FATAL_FAILURE(draw({{side_eye, second, {0.5f, 0, 0.5f, 0.5f}}}, side_alone));
    ASSERT_GT(lit_pixels(side_alone, quarter), quarter.w * quarter.h / 4);

    ASSERT_NO_FATAL_FAILURE(
        draw({{main_eye, viewport, {0, 0, 1, 1}}, {side_eye, second, {0.5f, 0, 0.5f, 0.5f}}}, picture_in_picture));
    // Where a view draws no surface, what lies beneath stays (alone: the
    // back buffer's clear colour), as a view drawn over a picture does.
    expect_alike(picture_in_picture, side_alone, quarter, "the side view in its quarter after the main view", true);
    expect_alike(picture_in_picture, main_alone, left_half, "the main view beside the side view's quarter");
    expect_alike(picture_in_picture, main_alone, bottom_right, "the main view below the side view's quarter");

    // The side view first, then the main view into the left half.
    std::vector<std::uint8_t> main_left;
    ASSERT_NO_FATAL_FAILURE(draw({{main_eye, viewport, {0, 0, 0.5f, 1}}}, main_left));
    ASSERT_NO_FATAL_FAILURE(
        draw({{side_eye, second, {0.5f, 0, 0.5f, 0.5f}}, {main_eye, viewport, {0, 0, 0.5f, 1}}}, split));
    expect_alike(split, side_alone, quarter, "the side view drawn first", true);
    expect_alike(split, main_left, left_half, "the main view drawn after the side view");
}

}  // namespace
}  // namespace torven
