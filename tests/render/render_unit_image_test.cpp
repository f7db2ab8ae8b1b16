// A unit drawn as a game draws it, on the real device (headless OpenGL 4.5
// behind the Direct3D 11 stand-in): the sample's shaders, checker texture,
// "checker" material and outdoor shading environment plus a cube unit and a
// camera unit, all loaded from loose content through the resource manager;
// the units spawned in a world, the world rendered through the render
// interface and the back buffer compared with
// reference/lit_unit_cube_64x64.ppm (every channel within 3 of it).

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
#include "device_image_fixture.h"
#include "image_test_content.h"
#include "lit_cube.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/shading_environment.h"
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

std::vector<std::uint8_t> bytes_of(const Array<u8>& array) {
    return std::vector<std::uint8_t>(array.data(), array.data() + array.size());
}

// A unit of one node carrying the cube, whose one batch draws with the
// material "checker".
content::UnitSource cube_unit() {
    Array<u8> vertices(default_allocator()), indices(default_allocator());
    u32 triangles = 0;
    test::cube(vertices, indices, triangles);
    content::UnitGeometrySource geometry;
    geometry.vertex_data = bytes_of(vertices);
    geometry.vertex_count = vertices.size() / sizeof(test::Vertex);
    geometry.vertex_stride = sizeof(test::Vertex);
    geometry.channels = {{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 0, 0}};  // position, normal, texcoord
    geometry.index_count = triangles * 3;
    geometry.index_data = bytes_of(indices);
    geometry.batches.push_back(content::UnitBatchSource{0, 0, triangles, 0});
    geometry.bounds = {-1, -1, -1, 1, 1, 1, 0};
    geometry.material_names.push_back("checker");
    content::UnitSource unit = content::minimal_unit_source();
    unit.geometries.push_back(geometry);
    unit.meshes.push_back(content::UnitMeshSource{0x55, 0, unit.table_geometry(0), 0, 1});
    return unit;
}

// The sample's content drawn through one layer "opaque", the two units
// and a package "test/units" of them, written as loose data.
bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    if (!test::read_sample_content(project, why, test::one_layer_render_config("opaque", "FRONT_BACK")))
        return false;
    project.add("unit", "test/cube", content::write_unit_resource(cube_unit()));
    project.add("unit", "test/camera", content::write_unit_resource(test::camera_unit_source()));
    project.packages.push_back({"test/units", {{"unit", "test/cube"}, {"unit", "test/camera"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

class RenderUnitImage : public test::DeviceImageTest {};

TEST_F(RenderUnitImage, LitTexturedUnitFromContentMatchesItsReference) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(write_content(folder.path(), &why)) << why;
    ASSERT_NO_FATAL_FAILURE(start(folder.path(), image_size, image_size, "unit", {"sample/scene", "test/units"}));
    if (IsSkipped())
        return;
    const auto* cube = static_cast<const UnitResource*>(system->manager->get(resource_type_id("unit"),
                                                                            test::id("test/cube")));
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->geometries[0]->resources.vertex_buffer.handle != invalid_render_resource_handle)
        << "the unit's geometry was created in the load's resource context";

    const f32 ahead[3] = {0, 5, 0};
    const Matrix4x4 pose = test::rotation_z_then_x(0.6f, 0.45f, ahead);
    Unit* box = world->spawn_unit(test::id("test/cube"), test::id("sample/lit"), &pose);
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* eye = world->spawn_unit(test::id("test/camera"), &origin);
    ASSERT_EQ(box->meshes.size(), 1u);
    ASSERT_EQ(box->meshes[0]->materials.size(), 1u);
    EXPECT_EQ(box->meshes[0]->materials[0].shader, name_id("mesh")) << "the mesh took the \"checker\" material";
    ASSERT_EQ(eye->cameras.size(), 1u);
    ShadingEnvironment* outdoor = world->create_shading_environment(test::id("sample/outdoor"));
    ASSERT_NE(outdoor, nullptr);
    ASSERT_NE(outdoor->resource(), nullptr);

    // Two frames as the game loop draws them: the present after the first
    // clears the targets for the second.
    draw_frames(2, eye, outdoor);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_back(image));
    EXPECT_TRUE(matches_reference("lit_unit_cube_64x64.ppm", image, tolerance));

    world->destroy_shading_environment(outdoor);
    world->destroy_unit(eye);
    world->destroy_unit(box);
}

}  // namespace
}  // namespace torven
