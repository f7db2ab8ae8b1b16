#pragma once
// Content of the image tests: the sample's content source (render
// configuration, shader libraries, textures, materials) read into a project,
// optionally under a render configuration of the test's own, and a camera
// unit. VANTOR_SAMPLE_CONTENT names the sample's content folder.

#include <filesystem>
#include <fstream>
#include <string>

#include "content/content_project.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "content/unit_resource_writer.h"
#include "render/render_world_objects.h"
#include "support/temp_directory.h"

namespace torven::test {

// A render configuration of the sample's shader libraries with one layer
// (name, sort) drawing into the back buffer, a depth target beside it, and
// the viewport "default" of that layer.
inline std::string one_layer_render_config(const char* layer, const char* sort) {
    return std::string(R"(
shader_libraries = ["core/shaders"]
texture_channels = ["diffuse_map"]
global_resources = [
	{ type = "render_target" name = "depth" depends_on = "back_buffer" format = "DEPTH_STENCIL" }
]
layer_configs = {
	main = [
		{ name = ")") + layer + R"(" render_targets = "back_buffer" depth_stencil_target = "depth" sort = ")" + sort +
           R"(" }
	]
}
viewports = {
	default = { layer_config = "main" output_rt = "back_buffer" }
}
)";
}

// Reads a copy of the sample's content source into project. render_config,
// unless empty, replaces core/render.render_config; add_sources(folder) may
// write more source files into the copy first.
template <class AddSources>
bool read_sample_content(content::ContentProject& project, std::string* why, const std::string& render_config,
                         AddSources add_sources) {
    TempDirectory source;
    std::filesystem::copy(VANTOR_SAMPLE_CONTENT, source.path(), std::filesystem::copy_options::recursive);
    if (!render_config.empty())
        std::ofstream(source.path() + "/core/render.render_config") << render_config;
    add_sources(source.path());
    return content::read_source_folder(source.path(), project, why,
                                       {{"shader_library", &content::encode_shader_library_source},
                                        {"shader_library_group", &content::encode_shader_library_group_source}});
}

inline bool read_sample_content(content::ContentProject& project, std::string* why,
                                const std::string& render_config = std::string()) {
    return read_sample_content(project, why, render_config, [](const std::string&) {});
}

// A unit of one node with a perspective camera (near 0.1, far 50, vertical
// field of view 0.9) that looks along the node's y axis.
inline content::UnitSource camera_unit_source() {
    content::UnitSource unit = content::minimal_unit_source();
    unit.cameras.push_back(content::UnitCameraSource{0x77, 0, 0.1f, 50.0f, 0.9f, camera_projection_perspective});
    return unit;
}

}  // namespace torven::test
