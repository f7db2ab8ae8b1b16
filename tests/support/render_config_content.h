#pragma once
// The least content an application start-up accepts: a render configuration
// with no shader libraries in the package of its name ("core/rc" unless
// given), and an empty package for each boot package the settings will name,
// written as loose data. Tests that start an application on a folder of their
// own write this first and their settings after it; a test that writes its
// own project adds content::add_empty_render_config to it instead, or
// back_buffer_render_config for a configuration that draws.
// Link content_writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "content/content_fixture.h"
#include "content/value_blob_writer.h"

namespace torven::test {

constexpr const char* empty_render_config = "core/rc";

inline void write_start_content(const std::string& folder, const char* render_config = empty_render_config,
                                std::initializer_list<const char*> boot_packages = {}) {
    content::ContentProject project;
    content::add_empty_render_config(project, render_config);
    for (const char* package : boot_packages)
        project.packages.push_back({package, {}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, folder, content::ContentMode::loose, {}, &why)) << why;
}

// One layer drawn into the back buffer and a "default" viewport of it, with
// no shader libraries: a render configuration's blob.
inline std::vector<std::uint8_t> back_buffer_render_config() {
    using content::Value;
    Value layer = Value::object();
    layer.set("name", Value("opaque"));
    layer.set("render_targets", Value("back_buffer"));
    layer.set("sort", Value("FRONT_BACK"));
    Value layer_configs = Value::object();
    layer_configs.set("main", Value::array({layer}));
    Value viewport = Value::object();
    viewport.set("layer_config", Value("main"));
    viewport.set("output_rt", Value("back_buffer"));
    Value viewports = Value::object();
    viewports.set("default", viewport);
    Value config = Value::object();
    config.set("shader_libraries", Value::array());
    config.set("layer_configs", layer_configs);
    config.set("viewports", viewports);
    std::vector<std::uint8_t> blob;
    content::write_value_blob(config, blob, nullptr);
    return blob;
}

}  // namespace torven::test
