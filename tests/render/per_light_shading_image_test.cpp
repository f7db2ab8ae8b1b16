// The sample's render configuration with per_light_shading set, on the real
// device (headless OpenGL 4.5 behind the Direct3D 11 stand-in): deferred
// shading one light at a time with proxy meshes, a spot light and an omni
// light that cast shadows through their shadow maps ("shadow_map", and the
// six faces of "shadow_map_cube"). A floor and two boxes, written as content
// source beside the sample's and loaded through the resource manager; the
// back buffer is compared with reference/per_light_shading_160x96.ppm (every
// channel within 3 of it), and each box's shadow is checked where the
// geometry puts it.
//
// The spot light is red and the omni light green; the sun is dark and the
// ambient light blue, so each light shows in a channel of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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

constexpr u32 width = 160;
constexpr u32 height = 96;
constexpr int tolerance = 3;
constexpr int red = 0, green = 1;

struct Point {
    f32 x, y, z;
};
// Boxes of half extents 0.5 x 0.5 x 1 standing on the floor.
constexpr Point spot_box = {-3, 5.5f, 0};
constexpr Point omni_box = {3.5f, 10, 0};
constexpr f32 box_half = 0.5f, box_height = 2;
// Both lights stand behind their boxes, seen from the camera, so that the
// shadows fall towards it: the spot light looks straight down from above,
// the omni light hangs lower.
constexpr Point spot_light = {-3, 7.5f, 4};
constexpr Point omni_light = {3.5f, 12, 2};

void write_scene_sources(const std::string& folder) {
    test::write_floor_sources(folder, box_half, box_height);
    std::ofstream(folder + "/test/night.shading_environment")
        << test::lighting_environment_source("[0.3, 0.5, -0.8]", "[0, 0, 0]", "[0, 0, 0.3]");
    // Lights at the unit's root: the spawn pose places and turns them.
    std::ofstream(folder + "/test/spot.unit")
        << "lights = [ { name = \"spot\" type = \"spot\" colour = [2.5, 0, 0] falloff_end = 9 spot_start = 1.2 "
           "spot_end = 2.0 cast_shadows = true } ]\n";
    std::ofstream(folder + "/test/omni.unit")
        << "lights = [ { name = \"omni\" colour = [0, 3, 0] falloff_end = 8 cast_shadows = true } ]\n";
    std::ofstream(folder + "/test/lit_scene.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/night.shading_environment\n"
           "test/ground.unit\ntest/box.unit\ntest/spot.unit\ntest/omni.unit\nsample/camera.unit\n";
}

Matrix4x4 at(const Point& p) { return test::floor_at(p.x, p.y, p.z); }

// A light looks along its y axis: this pose turns it to look down.
Matrix4x4 looking_down(const Point& p) {
    Matrix4x4 m = at(p);
    m.m[1][1] = 0;
    m.m[1][2] = -1;
    m.m[2][1] = 1;
    m.m[2][2] = 0;
    return m;
}

// The point where the line from a light through a point meets the floor.
Point floor_behind(const Point& light, const Point& through) {
    const f32 t = light.z / (light.z - through.z);
    return {light.x + (through.x - light.x) * t, light.y + (through.y - light.y) * t, 0};
}

class PerLightShadingImage : public test::FloorImageTest {
protected:
    // Starts the device with per-light shading at image_width x
    // image_height and spawns the floor, the boxes and the lights.
    void start_scene(u32 image_width, u32 image_height) {
        std::string why;
        ASSERT_TRUE(test::write_floor_content(folder.path(), &write_scene_sources, &why)) << why;
        ASSERT_NO_FATAL_FAILURE(
            start(folder.path(), image_width, image_height, "per-light", {"test/lit_scene"}, 0xB000));
        if (IsSkipped())
            return;
        renderer->set_render_setting(true, "per_light_shading", "true");
        renderer->wait_until_idle();
        const Matrix4x4 origin = matrix4x4_identity();
        units.push_back(world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin));
        for (const Point& box : {spot_box, omni_box}) {
            const Matrix4x4 pose = at(box);
            units.push_back(world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose));
        }
        const Matrix4x4 spot_pose = looking_down(spot_light), omni_pose = at(omni_light);
        units.push_back(world->spawn_unit(test::id("test/spot"), &spot_pose));
        units.push_back(world->spawn_unit(test::id("test/omni"), &omni_pose));
    }

    // Draws the scene by night from a camera at eye_pose and reads it back.
    void draw_night_view(const Matrix4x4& eye_pose, std::vector<std::uint8_t>& pixels) {
        Unit* camera = world->spawn_unit(test::id("sample/camera"), &eye_pose);
        ShadingEnvironment* environment = world->create_shading_environment(test::id("test/night"));
        ASSERT_NE(environment, nullptr);
        draw_frames(2, camera, environment);
        ASSERT_TRUE(read_back(pixels));
        world->destroy_shading_environment(environment);
        world->destroy_unit(camera);
    }

    test::TempDirectory folder;
    std::vector<Unit*> units;
};

TEST_F(PerLightShadingImage, SpotAndOmniShadowMapsMatchTheReference) {
    ASSERT_NO_FATAL_FAILURE(start_scene(width, height));
    if (IsSkipped())
        return;
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/night", pixels));
    EXPECT_TRUE(matches_reference("per_light_shading_160x96.ppm", pixels, tolerance));

    // Each light's shadow: the floor behind its box's centre, seen from the
    // light, against a floor point beside the shadow at about the same
    // distance from the light.
    const test::FloorImage image(pixels, width, height);
    struct Shadow {
        const char* light;
        Point light_position, box;
        int channel;
        f32 beside_x;  // the lit point's offset across
    };
    const Shadow shadows[] = {{"spot", spot_light, spot_box, red, 1.5f}, {"omni", omni_light, omni_box, green, 2}};
    for (const Shadow& s : shadows) {
        const Point hidden = floor_behind(s.light_position, {s.box.x, s.box.y, box_height / 2});
        const f32 shadowed = image.floor_channel(hidden.x, hidden.y, s.channel);
        const f32 lit = image.floor_channel(hidden.x + s.beside_x, hidden.y, s.channel);
        EXPECT_LT(shadowed, 12) << s.light << " light, floor at (" << hidden.x << ", " << hidden.y << ")";
        EXPECT_GT(lit - shadowed, 40) << s.light << " light, floor at (" << hidden.x << ", " << hidden.y << ")";
    }

    for (Unit* unit : units)
        world->destroy_unit(unit);
}

// A box's shadow begins at its base: seen from two metres before the face
// that its light's shadow falls from, a centimetre a pixel there (the omni
// view compared with reference/omni_shadow_base_320x192.ppm), the floor a
// centimetre or two before that face is as dark as the shadow farther out,
// and the floor beside the shadow is lit.
TEST_F(PerLightShadingImage, ShadowsBeginAtTheBoxesBases) {
    constexpr u32 close_width = 320, close_height = 192;
    ASSERT_NO_FATAL_FAILURE(start_scene(close_width, close_height));
    if (IsSkipped())
        return;
    struct View {
        const char* light;
        Point box;
        int channel;
    };
    for (const View& view : {View{"omni", omni_box, green}, View{"spot", spot_box, red}}) {
        // The face towards the camera, where both lights' shadows fall.
        const f32 face_y = view.box.y - box_half;
        const f32 eye[3] = {view.box.x, face_y - 2.0f, 0.7f};
        const Matrix4x4 eye_pose = test::rotation_z_then_x(0, -std::atan2(0.7f, 2.0f), eye);
        std::vector<std::uint8_t> pixels;
        ASSERT_NO_FATAL_FAILURE(draw_night_view(eye_pose, pixels));
        if (view.channel == green) {
            EXPECT_TRUE(matches_reference("omni_shadow_base_320x192.ppm", pixels, tolerance));
        }

        const test::FloorImage image(pixels, close_width, close_height, eye_pose);
        const f32 deep = image.floor_channel(view.box.x, face_y - 0.3f, view.channel);
        EXPECT_LT(deep, 12) << view.light << " light";
        for (const f32 before : {0.01f, 0.02f}) {
            EXPECT_LT(image.floor_channel(view.box.x, face_y - before, view.channel), deep + 6)
                << view.light << " light, " << before << " before the box's face";
        }
        EXPECT_GT(image.floor_channel(view.box.x + 1.1f, face_y - 0.3f, view.channel) - deep, 40)
            << view.light << " light, beside the shadow";
    }
    for (Unit* unit : units)
        world->destroy_unit(unit);
}

// The same for an omni light beside a box, below its top, where the way to
// the floor at the far face's base runs down more than across: pixel by
// pixel along that base, the floor a few millimetres before the face is as
// dark as the shadow farther out. (A map that kept the caster's far face,
// the one the shadow falls from, left every other pixel of that line lit.)
TEST_F(PerLightShadingImage, NoLitLineAlongTheBaseOfAnOmniLightsShadow) {
    constexpr u32 close_width = 320, close_height = 192;
    ASSERT_NO_FATAL_FAILURE(start_scene(close_width, close_height));
    if (IsSkipped())
        return;
    // Beside the box's right face, below its top: its shadow falls to the
    // left from the left face, the face the camera looks at.
    world->destroy_unit(units.back());
    units.pop_back();
    const Point beside = {omni_box.x + box_half + 0.3f, omni_box.y, 1.6f};
    const Matrix4x4 omni_pose = at(beside);
    units.push_back(world->spawn_unit(test::id("test/omni"), &omni_pose));

    const f32 face_x = omni_box.x - box_half;
    const f32 eye[3] = {face_x - 2.0f, omni_box.y, 0.7f};
    const Matrix4x4 eye_pose = test::rotation_z_then_x(-1.5707963f, -std::atan2(0.7f, 2.0f), eye);
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_night_view(eye_pose, pixels));

    const test::FloorImage image(pixels, close_width, close_height, eye_pose);
    const f32 deep = image.floor_channel(face_x - 0.3f, omni_box.y, green);
    EXPECT_LT(deep, 12);
    // The light reaches the floor beside its shadow.
    int lit_pixels = 0;
    for (std::size_t i = green; i < image.pixels.size(); i += 4)
        lit_pixels += image.pixels[i] > deep + 40 ? 1 : 0;
    EXPECT_GT(lit_pixels, int(close_width * close_height / 20));
    std::vector<int> lit_at;
    for (int step = -45; step <= 45; ++step) {
        int px = 0, py = 0;
        image.pixel_of(face_x - 0.004f, omni_box.y + 0.01f * static_cast<f32>(step), 0, px, py);
        ASSERT_TRUE(px >= 0 && py >= 0 && px < int(close_width) && py < int(close_height));
        if (image.pixels[(std::size_t(py) * close_width + px) * 4 + green] > deep + 12)
            lit_at.push_back(step);
    }
    EXPECT_TRUE(lit_at.empty()) << "floor pixels lit along the base, centimetres across: "
                                << ::testing::PrintToString(lit_at);
    for (Unit* unit : units)
        world->destroy_unit(unit);
}

}  // namespace
}  // namespace torven
