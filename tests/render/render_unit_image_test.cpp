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

namespace fs = std::filesystem;

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// The sample's render configuration with what drawing into a window needs: a
// depth target beside the back buffer, one layer and a viewport of it.
constexpr const char* render_config_text = R"(
shader_libraries = ["core/shaders"]
texture_channels = ["diffuse_map"]
global_resources = [
	{ type = "render_target" name = "depth" depends_on = "back_buffer" format = "DEPTH_STENCIL" }
]
layer_configs = {
	main = [
		{ name = "opaque" render_targets = "back_buffer" depth_stencil_target = "depth" sort = "FRONT_BACK" }
	]
}
viewports = {
	default = { layer_config = "main" output_rt = "back_buffer" }
}
)";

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

content::UnitSource camera_unit() {
    content::UnitSource unit = content::minimal_unit_source();
    unit.cameras.push_back(content::UnitCameraSource{0x77, 0, 0.1f, 50.0f, 0.9f, camera_projection_perspective});
    return unit;
}

// The sample's content with the render configuration above, the two units
// and a package "test/units" of them, written as loose data.
bool write_content(const std::string& directory, std::string* why) {
    test::TempDirectory source;
    fs::copy(VANTOR_SAMPLE_CONTENT, source.path(), fs::copy_options::recursive);
    std::ofstream(source.path() + "/core/render.render_config") << render_config_text;
    content::ContentProject project;
    if (!content::read_source_folder(source.path(), project, why,
                                     {{"shader_library", &content::encode_shader_library_source},
                                      {"shader_library_group", &content::encode_shader_library_group_source}}))
        return false;
    project.add("unit", "test/cube", content::write_unit_resource(cube_unit()));
    project.add("unit", "test/camera", content::write_unit_resource(camera_unit()));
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
