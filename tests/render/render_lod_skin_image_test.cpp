// A LOD unit and a skinned unit written as unit descriptions, built by the
// content tool with the sample's content (the "checker" and
// "skinned_checker" materials, the skinning variant of the base library)
// and drawn on the real device (headless OpenGL 4.5 behind the Direct3D 11
// stand-in) through one forward layer; each image is compared with its
// reference in reference/ (every channel within 3).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/content_source.h"
#include "device_image_fixture.h"
#include "image_test_content.h"
#include "render/render_world_objects.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// The camera the views are drawn through, at the origin looking along y.
const CameraState eye_state{0.1f, 100.0f, 0.8f, 0, 0, 0, 0, camera_projection_perspective};

// Level switch at a projected size of 0.5: the cube above it, the flat slab
// below it.
constexpr f32 level_switch = 0.5f;
constexpr const char* lod_unit = R"(
meshes = [
	{ name = "near" box = [0.8, 0.8, 0.8] material = "checker" }
	{ name = "far" box = [0.8, 0.8, 0.2] material = "checker" }
]
lods = [
	{ box = [0.8, 0.8, 0.8] steps = [ { meshes = ["near"] upper = 1 lower = 0.5 } { meshes = ["far"] upper = 0.5 } ] }
]
)";

// A box 2 high whose top half follows the bone "upper".
constexpr const char* skinned_unit = R"(
nodes = [
	{ name = "root" }
	{ name = "lower" parent = "root" position = [0, 0, -0.5] }
	{ name = "upper" parent = "lower" position = [0, 0, 1] }
]
meshes = [ { name = "arm" box = [0.25, 0.25, 1] material = "skinned_checker" skin = ["lower", "upper"] } ]
)";

bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    auto add_sources = [](const std::string& folder) {
        std::filesystem::create_directories(folder + "/test");
        std::ofstream(folder + "/test/lod.unit") << lod_unit;
        std::ofstream(folder + "/test/skinned.unit") << skinned_unit;
        std::ofstream(folder + "/test/eye.unit")
            << "cameras = [ { name = \"eye\" near = 0.1 far = 100 vertical_fov = 0.8 } ]\n";
        std::ofstream(folder + "/test/shapes.package") << "test/lod.unit\ntest/skinned.unit\ntest/eye.unit\n";
    };
    if (!test::read_sample_content(project, why, test::one_layer_render_config("opaque", "FRONT_BACK"), add_sources))
        return false;
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

// A pose at distance ahead of the eye (along y), or above (along z).
Matrix4x4 ahead_by(f32 distance, f32 up = 0) {
    const f32 at[3] = {0, distance, up};
    return test::rotation_z_then_x(0, 0, at);
}

// The view-projection of the eye for a square image.
Matrix4x4 eye_view_projection() {
    RenderCamera camera(eye_state, matrix4x4_identity());
    camera.update(image_size, image_size, -1);
    return matrix_product(camera.view, camera.projection);
}

// The pixel (column, row from the top) a world point lands on.
void pixel_of(const Vector3& point, u32& column, u32& row) {
    const Matrix4x4 vp = eye_view_projection();
    f32 clip[4];
    for (int c = 0; c < 4; ++c)
        clip[c] = point.x * vp.m[0][c] + point.y * vp.m[1][c] + point.z * vp.m[2][c] + vp.m[3][c];
    column = static_cast<u32>((clip[0] / clip[3] + 1) * 0.5f * image_size);
    row = static_cast<u32>((1 - clip[1] / clip[3]) * 0.5f * image_size);
}

bool drawn_at(const std::vector<std::uint8_t>& image, u32 column, u32 row) {
    // The clear colour is (0.1, 0.2, 0.3).
    const std::uint8_t* p = &image[(std::size_t{row} * image_size + column) * 4];
    return std::abs(p[0] - 26) > 8 || std::abs(p[1] - 51) > 8 || std::abs(p[2] - 77) > 8;
}

class LodSkinImage : public test::DeviceImageTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(write_content(folder.path(), &why)) << why;
        ASSERT_NO_FATAL_FAILURE(
            start(folder.path(), image_size, image_size, "lod_skin", {"sample/scene", "test/shapes"}));
        if (IsSkipped())
            return;
        const Matrix4x4 origin = matrix4x4_identity();
        eye = world->spawn_unit(test::id("test/eye"), &origin);
        ASSERT_NE(eye, nullptr);
        outdoor = world->create_shading_environment(test::id("sample/outdoor"));
        ASSERT_NE(outdoor, nullptr);
    }

    void draw(std::vector<std::uint8_t>& image) {
        draw_frames(2, eye, outdoor);
        ASSERT_TRUE(read_back(image));
    }

    test::TempDirectory folder;
    Unit* eye = nullptr;
    ShadingEnvironment* outdoor = nullptr;
};

// Just nearer than where the LOD box's projected size falls to the switch,
// the cube; just farther, the slab.
TEST_F(LodSkinImage, LodUnitSwitchesLevelWhereTheProjectedSizeCrossesTheStep) {
    if (IsSkipped())
        return;
    const f32 box_min[3] = {-0.8f, -0.8f, -0.8f}, box_max[3] = {0.8f, 0.8f, 0.8f};
    const Matrix4x4 view_projection = eye_view_projection();
    auto size_at = [&](f32 distance) {
        return projected_size(box_min, box_max, view_projection, ahead_by(distance));
    };
    f32 nearer = 2, farther = 20;
    while (farther - nearer > 1e-4f) {
        const f32 middle = (nearer + farther) / 2;
        (size_at(middle) > level_switch ? nearer : farther) = middle;
    }
    const f32 switch_distance = nearer;
    struct View {
        f32 distance;
        const char* reference;
        const char* level;
    };
    for (const View& view : {View{switch_distance * 0.95f, "lod_near_64x64.ppm", "near"},
                             View{switch_distance * 1.05f, "lod_far_64x64.ppm", "far"}}) {
        SCOPED_TRACE(view.level);
        const Matrix4x4 pose = ahead_by(view.distance);
        Unit* unit = world->spawn_unit(test::id("test/lod"), test::id("sample/lit"), &pose);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->lod_objects.size(), 1u);
        std::vector<std::uint8_t> image;
        ASSERT_NO_FATAL_FAILURE(draw(image));
        EXPECT_TRUE(matches_reference(view.reference, image, tolerance));
        // The cube reaches where the slab does not: 0.5 above the centre.
        u32 column, row;
        pixel_of(Vector3{0, view.distance - 0.8f, 0.5f}, column, row);
        EXPECT_EQ(drawn_at(image, column, row), view.level == std::string("near"));
        world->destroy_unit(unit);
    }
}

// The top half bends with "upper", turned 60 degrees about the view axis;
// the bottom stays with "lower".
TEST_F(LodSkinImage, SkinnedBoxFollowsItsTurnedBone) {
    if (IsSkipped())
        return;
    const Matrix4x4 pose = ahead_by(5);
    Unit* unit = world->spawn_unit(test::id("test/skinned"), test::id("sample/lit"), &pose);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->meshes.size(), 1u);
    ASSERT_NE(unit->meshes[0]->record->skin, nullptr);
    const u32 upper = 2;
    const f32 angle = 1.0471976f;  // 60 degrees about y
    Matrix4x4 turned = ahead_by(0, 1);
    turned.m[0][0] = std::cos(angle);
    turned.m[0][2] = -std::sin(angle);
    turned.m[2][0] = std::sin(angle);
    turned.m[2][2] = std::cos(angle);
    unit->scene_graph.set_local_pose(upper, &turned);
    world->update_unit(unit);

    std::vector<std::uint8_t> image;
    ASSERT_NO_FATAL_FAILURE(draw(image));
    EXPECT_TRUE(matches_reference("skinned_box_bent_64x64.ppm", image, tolerance));
    // A point of the top half, 0.45 along "upper" from its node: drawn where
    // the bone took it, not where the unbent box had it.
    const Matrix4x4& bone = unit->scene_graph.world[upper];
    const Vector3 followed{0.45f * bone.m[2][0] + bone.m[3][0], 0.45f * bone.m[2][1] + bone.m[3][1] - 0.25f,
                           0.45f * bone.m[2][2] + bone.m[3][2]};
    u32 column, row;
    pixel_of(followed, column, row);
    EXPECT_TRUE(drawn_at(image, column, row)) << column << ", " << row;
    pixel_of(Vector3{0, 5 - 0.25f, 0.95f}, column, row);
    EXPECT_FALSE(drawn_at(image, column, row)) << "the unbent top at " << column << ", " << row;
    // The bottom half stays: its centre line 0.5 below the root.
    pixel_of(Vector3{0, 5 - 0.25f, -0.5f}, column, row);
    EXPECT_TRUE(drawn_at(image, column, row)) << column << ", " << row;
}

}  // namespace
}  // namespace torven
