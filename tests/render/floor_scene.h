#pragma once
// The image tests' scene of boxes on a light grey floor, drawn with the
// sample's render configuration: its content source written beside the
// sample's (a 2 x 2 grey texture and its "mesh" material, a 28 x 28 floor
// slab whose top is z = 0 around (0, 8), a box unit standing on its origin
// that casts shadows), the camera above the floor's near edge looking down
// at its middle, the test that draws it, and the read-back image with where
// floor points land.
//
//   std::string why;
//   ASSERT_TRUE(write_floor_content(folder.path(), &write_my_sources, &why)) << why;
//   FloorImage image(pixels, 160, 96);
//   f32 blue = image.floor_channel(2, 5, 2);

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_image_fixture.h"
#include "image_test_content.h"
#include "lit_cube.h"
#include "render/render_world_objects.h"

namespace torven::test {

// The camera: above the floor's near edge, looking down at its middle.
constexpr f32 floor_eye[3] = {0, -6, 9};
constexpr f32 floor_look_at[3] = {0, 8, 0};

inline Matrix4x4 floor_camera_pose() {
    const f32 along = floor_look_at[1] - floor_eye[1], down = floor_eye[2] - floor_look_at[2];
    return rotation_z_then_x(0, -std::atan2(down, along), floor_eye);
}

// A pose at (x, y, z), unturned.
inline Matrix4x4 floor_at(f32 x, f32 y, f32 z = 0) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Writes test/grey.texture, test/grey.material, test/ground.unit and
// test/box.unit (half extents box_half x box_half x box_height / 2, its
// bottom at the unit's origin) into the content folder.
inline void write_floor_sources(const std::string& folder, f32 box_half, f32 box_height) {
    std::filesystem::create_directories(folder + "/test");
    std::ofstream(folder + "/test/grey.texture") << "width = 2 height = 2 rows = [\"FFCCCCCC FFCCCCCC\" \"FFCCCCCC FFCCCCCC\"]\n";
    std::ofstream(folder + "/test/grey.material") << "grey = { shader = \"mesh\" textures = { diffuse_map = \"test/grey\" } }\n";
    std::ofstream(folder + "/test/ground.unit")
        << "nodes = [ { name = \"root\" } { name = \"slab\" parent = \"root\" position = [0, 8, -0.25] } ]\n"
        << "meshes = [ { name = \"slab\" node = \"slab\" box = [14, 14, 0.25] material = \"grey\" } ]\n";
    std::ofstream(folder + "/test/box.unit")
        << "nodes = [ { name = \"root\" } { name = \"box\" parent = \"root\" position = [0, 0, " << box_height / 2
        << "] } ]\n"
        << "meshes = [ { name = \"box\" node = \"box\" box = [" << box_half << ", " << box_half << ", "
        << box_height / 2 << "] material = \"grey\" cast_shadows = true } ]\n";
}

// A shading environment's source over the sample's lighting materials, the
// sun's material following its direction; values as settings text arrays.
inline std::string lighting_environment_source(const std::string& sun_direction, const std::string& sun_color,
                                               const std::string& ambient_color) {
    return "variables = {\n\tsun_direction = " + sun_direction + "\n\tsun_color = " + sun_color +
           "\n\tambient_color = " + ambient_color +
           "\n}\nmaterials = \"sample/lighting\"\n"
           "follow = [ { material = \"sun\" variable = \"sun_direction\" from = \"sun_direction\" } ]\n";
}

// The sample's content with what add_sources(folder) writes beside it, as
// loose data in directory; render_config, when not empty, is the text of
// the configuration in place of the sample's.
inline bool write_floor_content(const std::string& directory, void (*add_sources)(const std::string& folder),
                                std::string* why, const std::string& render_config = std::string()) {
    content::ContentProject project;
    if (!read_sample_content(project, why, render_config, add_sources))
        return false;
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

// An image test of the floor scene: draw_floor_frames looks at it through
// the sample's camera with a shading environment of the test's content.
class FloorImageTest : public DeviceImageTest {
protected:
    // Spawns the camera at floor_camera_pose and creates the environment,
    // draws two frames (before_frame(frame) first in each), reads the back
    // buffer into pixels, and destroys both.
    template <class BeforeFrame>
    void draw_floor_frames(const char* environment_name, std::vector<std::uint8_t>& pixels,
                           BeforeFrame before_frame) {
        const Matrix4x4 pose = floor_camera_pose();
        Unit* eye_unit = world->spawn_unit(id("sample/camera"), &pose);
        ASSERT_EQ(eye_unit->cameras.size(), 1u);
        ShadingEnvironment* environment = world->create_shading_environment(id(environment_name));
        ASSERT_NE(environment, nullptr);
        draw_frames(2, eye_unit, environment, before_frame);
        ASSERT_TRUE(read_back(pixels));
        world->destroy_shading_environment(environment);
        world->destroy_unit(eye_unit);
    }
    void draw_floor_frames(const char* environment_name, std::vector<std::uint8_t>& pixels) {
        draw_floor_frames(environment_name, pixels, [](int) {});
    }
};

class FloorImage {
public:
    FloorImage(std::vector<std::uint8_t> rgba, u32 image_width, u32 image_height,
               const Matrix4x4& camera_pose = floor_camera_pose())
        : pixels(std::move(rgba)), width(image_width), height(image_height) {
        CameraState state;
        state.near_range = 0.1f;
        state.far_range = 100;
        state.vertical_fov = 0.8f;
        RenderCamera camera(state, camera_pose);
        camera.update(static_cast<f32>(width), static_cast<f32>(height), -1);
        view_projection = matrix_product(camera.view, camera.projection);
    }

    // The pixel a world point lands on (column, row from the top).
    void pixel_of(f32 x, f32 y, f32 z, int& px, int& py) const {
        f32 clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = x * view_projection.m[0][c] + y * view_projection.m[1][c] + z * view_projection.m[2][c] +
                      view_projection.m[3][c];
        px = static_cast<int>((clip[0] / clip[3] + 1) * 0.5f * width);
        py = static_cast<int>((1 - clip[1] / clip[3]) * 0.5f * height);
    }

    // The mean of one channel over the 3 x 3 pixels around a floor point.
    f32 floor_channel(f32 x, f32 y, int channel) const {
        int px = 0, py = 0;
        pixel_of(x, y, 0, px, py);
        EXPECT_TRUE(px >= 1 && py >= 1 && px + 1 < int(width) && py + 1 < int(height))
            << "(" << x << ", " << y << ") is off the image";
        f32 sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int qx = std::clamp(px + dx, 0, int(width) - 1), qy = std::clamp(py + dy, 0, int(height) - 1);
                sum += pixels[(std::size_t(qy) * width + qx) * 4 + channel];
            }
        return sum / 9;
    }

    std::vector<std::uint8_t> pixels;
    u32 width, height;
    Matrix4x4 view_projection;
};

}  // namespace torven::test
