// The sun's cascaded shadow on the faces of a box, on the real device
// (headless OpenGL 4.5 behind the Direct3D 11 stand-in), through the sample's
// render configuration: a face the sun grazes is lit as the angle says, and
// a face turned from the sun lies in its own shadow, both evenly, without the
// grain of a shadow map sampled against the surface that wrote it. A floor
// and a box turned an eighth of a turn, written as content source beside
// the sample's; the back buffer is compared with
// reference/cascade_faces_256x144.ppm (every channel within 3 of it), and
// each face in sight is read: its brightness against the lighting's, and its
// grain, the mean absolute difference between its pixels and their 3 x 3
// mean.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_image_fixture.h"
#include "floor_scene.h"
#include "image_test_content.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

constexpr u32 width = 256;
constexpr u32 height = 144;
constexpr int tolerance = 3;

constexpr f32 box_half = 1.5f, box_height = 3;
constexpr f32 box_at[3] = {0.5f, 5, 0};
constexpr f32 box_turn = 0.5235988f;  // a twelfth of a turn about z
// Towards the sun: high on the left. The box's left face (outward normal
// (-cos, -sin, 0) of the turn) meets it at a grazing 0.3, its front face
// ((sin, -cos, 0)) is turned from it, its top faces it.
constexpr f32 to_sun[3] = {-0.335f, -0.02f, 0.942f};
constexpr f32 sun_colour = 0.8f, ambient = 0.2f, albedo = 204;

void write_scene_sources(const std::string& folder) {
    test::write_floor_sources(folder, box_half, box_height);
    std::ostringstream sun;
    sun << "[" << -to_sun[0] << ", " << -to_sun[1] << ", " << -to_sun[2] << "]";
    std::ofstream(folder + "/test/high_sun.shading_environment")
        << test::lighting_environment_source(sun.str(), "[0.8, 0.8, 0.8]", "[0.2, 0.2, 0.2]");
    std::ofstream(folder + "/test/faces.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/high_sun.shading_environment\n"
           "test/ground.unit\ntest/box.unit\nsample/camera.unit\n";
}

// A face of the box: the side (+-1) of the box's axis it faces.
struct Face {
    const char* name;
    int axis;
    f32 side;
};

class CascadeFacesImage : public test::FloorImageTest {};

TEST_F(CascadeFacesImage, FacesTheSunGrazesOrLeavesAreShadedEvenly) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(test::write_floor_content(folder.path(), &write_scene_sources, &why)) << why;
    ASSERT_NO_FATAL_FAILURE(start(folder.path(), width, height, "cascade faces", {"test/faces"}, 0xB000));
    if (IsSkipped())
        return;
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* ground = world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin);
    const Matrix4x4 pose = test::rotation_z_then_x(box_turn, 0, box_at);
    Unit* box = world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose);
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/high_sun", pixels));
    EXPECT_TRUE(matches_reference("cascade_faces_256x144.ppm", pixels, tolerance));

    const test::FloorImage image(pixels, width, height);
    const f32 half[3] = {box_half, box_half, box_height / 2};
    auto value = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
        return (p[0] + p[1] + p[2]) / 3.0f;
    };
    const Face faces[] = {{"left (grazed)", 0, -1}, {"front (turned away)", 1, -1}, {"top", 2, 1}};
    for (const Face& face : faces) {
        f32 normal[3], lit = 0;
        for (int c = 0; c < 3; ++c) {
            normal[c] = pose.m[face.axis][c] * face.side;
            lit += normal[c] * to_sun[c];
        }
        const int u = (face.axis + 1) % 3, v = (face.axis + 2) % 3;
        std::set<std::pair<int, int>> inside;
        for (int i = 0; i <= 60; ++i)
            for (int j = 0; j <= 60; ++j) {
                f32 local[3];
                local[face.axis] = face.side * half[face.axis];
                local[u] = half[u] * (-0.5f + i / 60.0f);
                local[v] = half[v] * (-0.5f + j / 60.0f);
                // The box's node stands half its height above its origin.
                local[2] += box_height / 2;
                f32 world_point[3];
                for (int c = 0; c < 3; ++c)
                    world_point[c] = pose.m[0][c] * local[0] + pose.m[1][c] * local[1] + pose.m[2][c] * local[2] +
                                     pose.m[3][c];
                int px = 0, py = 0;
                image.pixel_of(world_point[0], world_point[1], world_point[2], px, py);
                if (px >= 1 && py >= 1 && px + 1 < int(width) && py + 1 < int(height))
                    inside.insert({px, py});
            }
        ASSERT_GT(inside.size(), 100u) << face.name << " face in sight";
        f32 sum = 0, grain = 0;
        for (const auto& [x, y] : inside) {
            f32 around = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    around += value(x + dx, y + dy);
            sum += value(x, y);
            grain += std::fabs(value(x, y) - around / 9);
        }
        const f32 mean = sum / inside.size();
        grain /= inside.size();
        const f32 expected = (ambient + sun_colour * std::fmax(lit, 0.0f)) * albedo;
        EXPECT_NEAR(mean, expected, 4) << face.name << " face, lit " << lit;
        EXPECT_LT(grain, 0.3f) << face.name << " face, lit " << lit;
    }

    world->destroy_unit(box);
    world->destroy_unit(ground);
}

}  // namespace
}  // namespace torven
