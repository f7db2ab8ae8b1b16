#pragma once
// The smallest content a `vantor` start needs, for tests: a settings.ini and
// the boot and render configuration packages, in either form.
//
//   settings.ini   boot_package = "boot", boot_script = "main",
//                  render_config = "core/render", win32 = {window_name}
//   "boot"         lua "main" (init, update, render and shutdown, empty),
//                  config "settings/game",
//                  strings "lang/en", data "blob"
//   "core/render"  render_config "core/render"
//
// Not thread-safe (plain data).
//
//   std::string why; if (!write_boot_fixture(dir, ContentMode::bundle, &why)) fail(why);

#include <string>

#include "content/content_project.h"

namespace torven::content {

// The source text of the fixture's "main" script.
extern const char* const boot_fixture_script;

// The fixture as a project (tests add to it before writing).
ContentProject boot_fixture_project();
// Adds the render configuration name, with no shader libraries (nothing to
// draw with), and the package of that name holding it: what a start-up
// needs at least.
void add_empty_render_config(ContentProject& project, const std::string& name);
bool write_boot_fixture(const std::string& directory, ContentMode mode, std::string* error);

}  // namespace torven::content
