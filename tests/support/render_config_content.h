#pragma once
// The least content an application start-up accepts: a render configuration
// with no shader libraries in the package of its name ("core/rc" unless
// given), and an empty package for each boot package the settings will name,
// written as loose data. Tests that start an application on a folder of their
// own write this first and their settings after it; a test that writes its
// own project adds content::add_empty_render_config to it instead.
// Link content_writer.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "content/content_fixture.h"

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

}  // namespace torven::test
