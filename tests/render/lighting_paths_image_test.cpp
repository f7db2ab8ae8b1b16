// The sample's two ways of adding lights, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): tile by tile in a compute
// pass, and light by light with proxy meshes (per_light_shading). A floor,
// two boxes and three lights of each kind of reach, written as content
// source beside the sample's and loaded through the resource manager.
//
// - A light lights every pixel within its reach, however its proxy meets
//   the camera: through a camera whose far plane cuts the proxies of two
//   lights (whose pools lie before it) and that stands inside the third's,
//   compared with reference/light_reach_160x96.ppm (every channel within 3),
//   and read at each pool's middle.
// - Both ways light a light alike: the same scene without shadows drawn each
//   way, every channel of every pixel within a few levels of the other, and
//   the tiled image compared with reference/lighting_paths_160x96.ppm.
//
// The lights are red, green and blue, one each; the sun is dark and the
// ambient light a dim grey, so each light shows in a channel of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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
constexpr int red = 0, green = 1, blue = 2;

struct Point {
    f32 x, y, z;
};
// Boxes of half extents 0.5 x 0.5 x 0.8 standing on the floor, beside the
// pools' middles.
constexpr Point boxes[2] = {{-1.5f, 6, 0}, {5.5f, 10.5f, 0}};
constexpr f32 box_half = 0.5f, box_height = 1.6f;

// A light of the scene: where it is, what it lights, how far it reaches, and
// the middle of its pool on the floor (spot lights look straight down).
struct Lamp {
    const char* type;
    Point position;
    int channel;
    f32 falloff_start, falloff_end, falloff_exponent;
    f32 pool_x, pool_y;
};
constexpr Lamp lamps[3] = {
    // A spot light 5 above the floor, and an omni light 3 above it: their
    // proxies reach past the near camera's far plane.
    {"spot", {-3.5f, 8, 5}, red, 1, 7, 1, -3.5f, 8},
    {"omni", {3, 8, 3}, green, 1, 6, 2, 3, 8},
    // Over the floor's near edge, reaching the camera.
    {"omni", {0, -1, 5.5f}, blue, 2, 9, 1, 0, 1},
};

// The sample's camera lens with a far plane of 20: the pools' middles, 17
// from the camera, lie before it, the back of their proxies behind it.
constexpr f32 near_far_range = 20;

std::string lamps_source(bool cast_shadows) {
    std::ostringstream text;
    text << "nodes = [ { name = \"root\" }";
    for (u32 i = 0; i < 3; ++i) {
        const Lamp& l = lamps[i];
        text << " { name = \"lamp" << i << "\" parent = \"root\" position = [" << l.position.x << ", "
             << l.position.y << ", " << l.position.z << "]";
        // A light looks along its y axis: a quarter turn about x turns it
        // to look down.
        if (std::string(l.type) == "spot")
            text << " rotation = [-0.70710678, 0, 0, 0.70710678]";
        text << " }";
    }
    text << " ]\nlights = [\n";
    for (u32 i = 0; i < 3; ++i) {
        const Lamp& l = lamps[i];
        f32 colour[3] = {0, 0, 0};
        colour[l.channel] = 1.4f;
        text << "\t{ name = \"lamp" << i << "\" node = \"lamp" << i << "\" type = \"" << l.type << "\" colour = ["
             << colour[0] << ", " << colour[1] << ", " << colour[2] << "] falloff_start = " << l.falloff_start
             << " falloff_end = " << l.falloff_end << " falloff_exponent = " << l.falloff_exponent
             << " spot_start = 1.0 spot_end = 1.6 cast_shadows = " << (cast_shadows ? "true" : "false") << " }\n";
    }
    text << "]\n";
    return text.str();
}

void write_scene_sources(const std::string& folder) {
    test::write_floor_sources(folder, box_half, box_height);
    std::ofstream(folder + "/test/dim.shading_environment")
        << test::lighting_environment_source("[0.3, 0.5, -0.8]", "[0, 0, 0]", "[0.1, 0.1, 0.1]");
    std::ofstream(folder + "/test/lamps.unit") << lamps_source(false);
    std::ofstream(folder + "/test/shadowing_lamps.unit") << lamps_source(true);
    std::ofstream(folder + "/test/near_far_camera.unit")
        << "cameras = [ { name = \"camera\" near = 0.1 far = " << near_far_range << " vertical_fov = 0.8 } ]\n";
    std::ofstream(folder + "/test/lit_scene.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/dim.shading_environment\n"
           "test/ground.unit\ntest/box.unit\ntest/lamps.unit\ntest/shadowing_lamps.unit\n"
           "test/near_far_camera.unit\nsample/camera.unit\n";
}

class LightingPathsImage : public test::FloorImageTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(test::write_floor_content(folder.path(), &write_scene_sources, &why)) << why;
        ASSERT_NO_FATAL_FAILURE(start(folder.path(), width, height, "lighting paths", {"test/lit_scene"}, 0xB000));
        if (IsSkipped())
            return;
        const Matrix4x4 origin = matrix4x4_identity();
        world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin);
        for (const Point& box : boxes) {
            const Matrix4x4 pose = test::floor_at(box.x, box.y, box.z);
            world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose);
        }
    }

    void set_per_light_shading(bool on) {
        renderer->set_render_setting(true, "per_light_shading", on ? "true" : "false");
        renderer->wait_until_idle();
    }

    // Two frames of the scene through the camera unit camera_name at the
    // floor scene's pose, read back into pixels.
    void draw(const char* camera_name, std::vector<std::uint8_t>& pixels) {
        const Matrix4x4 pose = test::floor_camera_pose();
        Unit* eye = world->spawn_unit(test::id(camera_name), &pose);
        ASSERT_EQ(eye->cameras.size(), 1u);
        ShadingEnvironment* environment = world->create_shading_environment(test::id("test/dim"));
        ASSERT_NE(environment, nullptr);
        draw_frames(2, eye, environment);
        ASSERT_TRUE(read_back(pixels));
        world->destroy_shading_environment(environment);
        world->destroy_unit(eye);
    }

    test::TempDirectory folder;
};

TEST_F(LightingPathsImage, LightsWhoseProxiesPassTheFarPlaneLightTheirWholePools) {
    if (IsSkipped())
        return;
    set_per_light_shading(true);
    const Matrix4x4 origin = matrix4x4_identity();
    world->spawn_unit(test::id("test/shadowing_lamps"), &origin);
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw("test/near_far_camera", pixels));
    EXPECT_TRUE(matches_reference("light_reach_160x96.ppm", pixels, tolerance));

    // Each pool's middle, and the floor 1 farther from the camera, is lit
    // well above the ambient light (0.1 of the grey 204).
    const test::FloorImage image(pixels, width, height);
    const f32 ambient = 0.1f * 204;
    for (const Lamp& lamp : lamps)
        for (f32 beyond : {0.0f, 1.0f})
            EXPECT_GT(image.floor_channel(lamp.pool_x, lamp.pool_y + beyond, lamp.channel) - ambient, 40)
                << lamp.type << " light at (" << lamp.position.x << ", " << lamp.position.y << "), floor at ("
                << lamp.pool_x << ", " << lamp.pool_y + beyond << ")";
}

TEST_F(LightingPathsImage, TiledAndPerLightShadingLightTheSameLightsAlike) {
    if (IsSkipped())
        return;
    const Matrix4x4 origin = matrix4x4_identity();
    world->spawn_unit(test::id("test/lamps"), &origin);
    std::vector<std::uint8_t> tiled, per_light;
    set_per_light_shading(false);
    ASSERT_NO_FATAL_FAILURE(draw("sample/camera", tiled));
    set_per_light_shading(true);
    ASSERT_NO_FATAL_FAILURE(draw("sample/camera", per_light));
    EXPECT_TRUE(matches_reference("lighting_paths_160x96.ppm", tiled, tolerance));

    // Accumulation rounds a little apart: one sum of every light in the
    // tiled pass, one blended sum per light drawn.
    constexpr int paths_tolerance = 4;
    int worst = 0;
    u32 where = 0;
    for (u32 p = 0; p < width * height; ++p)
        for (u32 c = 0; c < 3; ++c) {
            const int d = std::abs(int(tiled[p * 4 + c]) - int(per_light[p * 4 + c]));
            if (d > worst) {
                worst = d;
                where = p;
            }
        }
    EXPECT_LE(worst, paths_tolerance) << "at pixel (" << where % width << ", " << where / width << ")";

    // The omni light 3 above the floor shows in both.
    const f32 ambient = 0.1f * 204;
    const Lamp& low = lamps[1];
    for (const std::vector<std::uint8_t>* pixels : {&tiled, &per_light}) {
        const test::FloorImage image(*pixels, width, height);
        EXPECT_GT(image.floor_channel(low.pool_x, low.pool_y, low.channel) - ambient, 40)
            << (pixels == &tiled ? "tiled" : "per light");
    }
}

}  // namespace
}  // namespace torven
