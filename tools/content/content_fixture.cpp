/*
 * Builds a small project in memory and writes it to a folder. boot_fixture_project fills the
 * settings, four resources and the package listing them, then calls add_empty_render_config for
 * the render resource and its package; write_boot_fixture hands the result to write_project.
 * Settings and packages refer to resources by text, so a name changed in one place must change in
 * the others.
 */
#include "content/content_fixture.h"

#include "content/byte_writer.h"
#include "content/resource_encoders.h"
#include "content/settings_text_writer.h"
#include "content/value_blob_writer.h"

namespace torven::content {

const char* const boot_fixture_script =
    "-- The fixture's boot script: the game functions, doing nothing.\n"
    "function init() end\n"
    "function update(dt) end\n"
    "function render() end\n"
    "function shutdown() end\n";

ContentProject boot_fixture_project() {
    ContentProject project;

    Value settings = Value::object();
    settings.set("boot_package", Value("boot"));
    settings.set("boot_script", Value("main"));
    settings.set("render_config", Value("core/render"));
    // win32 refers to the object held in settings, so it must be filled before the settings are
    // turned into text.
    Value& win32 = settings.set("win32", Value::object());
    win32.set("window_name", Value("vantor fixture"));
    project.settings_text = write_settings_text(settings);

    project.add("lua", "main", encode_lua_resource(boot_fixture_script));

    Value game = Value::object();
    game.set("title", Value("fixture"));
    game.set("lives", Value(3));
    game.set("speeds", Value::array({Value(1.5f), Value(2.5f)}));
    std::vector<std::uint8_t> game_blob;
    write_value_blob(game, game_blob, nullptr);
    project.add("config", "settings/game", game_blob);

    std::vector<std::uint8_t> strings;
    encode_strings_resource({{"greeting", "Hello"}, {"farewell", "Goodbye"}}, strings, nullptr);
    project.add("strings", "lang/en", strings);

    // The explicit length keeps the zero byte: 13 characters, the zero and 11 more make 25, where
    // a plain literal would stop at 13.
    project.add("data", "blob", to_bytes(std::string("fixture bytes\0with a zero", 25)));

    project.packages.push_back(
        {"boot", {{"lua", "main"}, {"config", "settings/game"}, {"strings", "lang/en"}, {"data", "blob"}}});
    add_empty_render_config(project, "core/render");
    return project;
}

// The package may take the resource's own name, because write_project tells resources apart by
// type as well as name.
void add_empty_render_config(ContentProject& project, const std::string& name) {
    Value render = Value::object();
    render.set("shader_libraries", Value::array());
    std::vector<std::uint8_t> render_blob;
    write_value_blob(render, render_blob, nullptr);
    project.add("render_config", name, render_blob);
    project.packages.push_back({name, {{"render_config", name}}});
}

bool write_boot_fixture(const std::string& directory, ContentMode mode, std::string* error) {
    return write_project(boot_fixture_project(), directory, mode, WriteOptions{}, error);
}

}  // namespace torven::content
