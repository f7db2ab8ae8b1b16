// The Application and Window modules inside a running (headless)
// application: worlds in creation order, the user settings written to their
// file, the process values, the window flags, and the plain readers'
// conversions.

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "content/content_project.h"
#include "content/value_blob_writer.h"
#include "content/unit_resource_writer.h"
#include "game_fixture.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using ApplicationScriptApiTest = test::GameFixture;

// The script functions a game needs besides the ones a test defines.
constexpr const char* empty_game = R"(
function init() end  function update() end  function render() end  function shutdown() end
)";

// The script's update runs once, prints two lines and quits, so the expected output has just two
// entries. The first covers the list length, the metatable and box identity; the second covers the
// order.
TEST_F(ApplicationScriptApiTest, WorldsAreBoxedInCreationOrder) {
    // empty_game comes first because a Lua chunk runs top to bottom: the later definition of
    // update replaces the empty one. With the two swapped, the empty function would win and
    // nothing would be printed.
    write_content(std::string(empty_game) + R"(
function update()
    local worlds = Application.worlds()
    print(#worlds, getmetatable(worlds[1]) == World, worlds[1] ~= Application.worlds()[1])
    print(probe(worlds[1]), probe(worlds[2]), probe(worlds[3]))
    Application.quit()
end
)");
    start();
    // Stand-in world pointers: Application.worlds only boxes them.
    alignas(8) static u64 first = 1, second = 2, third = 3;
    // The list takes World pointers but these point at plain integers, so nothing may use them as
    // worlds while they are in it. They are static, so their addresses stay valid for the whole
    // run.
    app->worlds().push_back(reinterpret_cast<World*>(&first));
    app->worlds().push_back(reinterpret_cast<World*>(&second));
    app->worlds().push_back(reinterpret_cast<World*>(&third));
    // probe has to be registered between start(), which gives the script environment, and
    // run_frames, whose update calls it. It turns a box back into the number behind it, so that
    // the script can print which world each box holds.
    game().environment().set_global_function("probe", [](lua_State* L) {
        void* box = lua_touserdata(L, 1);
        u64* pointer;
        std::memcpy(&pointer, box, sizeof pointer);
        lua_pushinteger(L, static_cast<lua_Integer>(*pointer));
        return 1;
    });
    run_frames(10);
    app->worlds().resize(0);
    stop();
    // The last true on the first line comes from comparing worlds[1] with the first entry of a
    // second call: each call makes new boxes, so two boxes of one world are not equal in Lua.
    const std::vector<std::string> expected = {"3\ttrue\ttrue", "1\t2\t3"};
    EXPECT_EQ(lua_lines(), expected);
}

// The arguments before the last form a path of keys and the last is the value, so ("a", 2, "b",
// true) stores true under b, inside entry 2 of a. Reading takes the same path without the value.
TEST_F(ApplicationScriptApiTest, AUserSettingsPathRoundTripsAndIsWritten) {
    write_content(std::string(empty_game) + R"(
function init()
    Application.set_win32_user_setting("a", 2, "b", true)
    print(Application.win32_user_setting("a", 2, "b"), type(Application.win32_user_setting("a", 1)))
    Application.set_win32_user_setting("list", {10, 20})
    local list = Application.win32_user_setting("list")
    print(#list, list[1], list[2])
    print(Application.win32_user_setting("absent"))
    Application.save_win32_user_settings()
    Application.quit()
end
)");
    // The saved file goes under %APPDATA%, which in these tests leads into the config folder, so
    // nothing is written to the user's own settings.
    data.write_file("settings.ini", "boot_script = \"main\"\nrender_config = \"core/rc\"\nwin32 = {\n"
                                    "    crash_report = \"" + crash_report_path() + "\"\n"
                                    "    user_settings = \"%APPDATA%/game/user_settings.ini\"\n}\n");
    start();
    run_frames(10);
    stop();
    // The neighbouring path ("a", 1) reads as nil although ("a", 2, "b") is set. An absent setting
    // gives one nil, not an empty result: type() would raise an error if it got no argument, and
    // print would show an empty line.
    const std::vector<std::string> expected = {"true\tnil", "2\t10\t20", "nil"};
    EXPECT_EQ(lua_lines(), expected);

    // The text of each file below the config folder is joined, so these checks depend on what was
    // saved and not on where the file lies.
    std::string written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config.path()))
        if (entry.is_regular_file())
            written += test::read_text(entry.path());
    EXPECT_NE(written.find("a"), std::string::npos) << written;
    // Finding b with its value shows that the nested table was written out, not just the outer
    // key.
    EXPECT_NE(written.find("b = true"), std::string::npos) << written;
    EXPECT_NE(written.find("list"), std::string::npos) << written;
}

// What a script sets and the engine saves is what the next start reads: a
// whole number is stored as one, and reading a setting adds nothing to the
// file.
TEST_F(ApplicationScriptApiTest, SavedUserSettingsAreTakenAtTheNextStart) {
    // The three values cover a whole number, a zero and a fraction. Lua hands over 1 and 0 as
    // numbers like 1.5, so the engine has to tell whole ones apart when it stores them.
    write_content(std::string(empty_game) + R"(
function init()
    Application.set_win32_user_setting("adapter_index", 1)
    Application.set_win32_user_setting("fullscreen_output", 0)
    Application.set_win32_user_setting("aspect_ratio", 1.5)
    Application.save_win32_user_settings()
    Application.quit()
end
)");
    data.write_file("settings.ini", "boot_script = \"main\"\nrender_config = \"core/rc\"\nwin32 = {\n"
                                    "    user_settings = \"%APPDATA%/game/user_settings.ini\"\n}\n");
    start();
    run_frames(10);
    stop();
    const std::string written = config.read_file("game/user_settings.ini");
    // The newline is part of the searched text: adapter_index = 1.0 or = 10 would not match.
    EXPECT_NE(written.find("adapter_index = 1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("fullscreen_output = 0\n"), std::string::npos) << written;
    // A null in the file would mean that an entry without a value had been saved.
    EXPECT_EQ(written.find("null"), std::string::npos) << written;

    // The log is emptied so that the loop at the end judges just the second start, which reads the
    // file saved by the first.
    test::LogRecorder::lines().clear();
    start();
    // The saved fullscreen_output arrives as output_index, while adapter_index keeps its name.
    EXPECT_EQ(app->device_settings().adapter_index, 1u);
    EXPECT_EQ(app->device_settings().output_index, 0u);
    // The aspect ratio is checked after an explicit apply call. 1.5 has an exact float value, so
    // comparing with EXPECT_EQ is sound here.
    app->apply_win32_user_settings();
    EXPECT_EQ(app->aspect_ratio(), 1.5f);
    stop();
    // rfind with position 0 gives 0 just when the line begins with the text, so a message from the
    // settings reader about a saved value would fail the test.
    for (const std::string& line : test::LogRecorder::lines())
        EXPECT_NE(line.rfind("Settings: ", 0), 0u) << line;
}

// Values that differ from run to run, such as the time, are reduced in the script to a type or a
// comparison, so that they can be compared with fixed text.
TEST_F(ApplicationScriptApiTest, ProcessValuesComeFromTheRunningProgram) {
    write_content(std::string(empty_game) + R"(
function init()
    print(Application.process_id(), select('#', Application.argv()), Application.argv())
    print(type(Application.time_since_launch()), Application.time_since_launch() >= 0)
    Application.set_data("k", 3)
    print(Application.get_data("k"), Application.has_data("k"), Application.has_data("j"))
    Application.quit()
end
)");
    start();
    run_frames(10);
    stop();
    const std::vector<std::string> lines = lua_lines();
    // This is an assertion that ends the test, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u);
    // The test program's own arguments: argv()'s count, then the program path.
    EXPECT_EQ(lines[0].find(std::to_string(::getpid()) + "\t"), 0u) << lines[0];
    EXPECT_EQ(lines[1], "number\ttrue");
    // get_data returns the stored 3, and has_data tells the key that was set from one that was
    // not.
    EXPECT_EQ(lines[2], "3\ttrue\tfalse");
}

// Packages a script opens and never releases, loaded or not, are the
// application's to release when it shuts down: nothing is left allocated.
TEST_F(ApplicationScriptApiTest, PackagesTheScriptLeavesOpenAreReleasedAtShutdown) {
    // The script opens the package twice and leaves both open: the first is loaded and flushed,
    // the second is just opened. Shutdown has to deal with both states.
    write_content(std::string(empty_game) + R"(
function init()
    local loaded = Application.resource_package("kept")
    loaded:load()
    loaded:flush()
    Application.resource_package("kept")
    print(#Application.worlds())
    Application.quit()
end
)");
    // The package the script names has to exist in the content, with at least one resource for
    // load to bring in, so a project with one minimal unit is written to the data folder before
    // start().
    content::ContentProject project;
    project.add("unit", "units/kept", content::write_unit_resource(content::minimal_unit_source()));
    project.packages.push_back({"kept", {{"unit", "units/kept"}}});
    content::add_empty_render_config(project, test::empty_render_config);
    std::string why;
    ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    start();
    run_frames(10);
    stop();
    const std::vector<std::string> expected = {"0"};
    EXPECT_EQ(lua_lines(), expected);
    // The log is read after stop(), since a complaint about something that still holds memory can
    // come as late as the shutdown itself.
    for (const std::string& line : test::LogRecorder::lines())
        EXPECT_EQ(line.find("still holds"), std::string::npos) << line;
}

// The flags follow Lua's own truth rule: nil and a missing argument are false, while 0 and the
// empty string are true. A reader using C's rule would turn 0 into false and fail on the second
// line.
TEST_F(ApplicationScriptApiTest, WindowFlagsUseThePlainReaders) {
    write_content(std::string(empty_game) + R"(
function init()
    Window.set_mouse_focus(nil)   print(Window.mouse_focus())
    Window.set_mouse_focus(0)     print(Window.mouse_focus())
    Window.set_clip_cursor(true)  print(Window.clip_cursor())
    Window.set_clip_cursor()      print(Window.clip_cursor())
    Window.set_show_cursor("")    print(Window.show_cursor())
    Window.set_title(42)
    Window.set_cursor("")
    Window.set_cursor("no_such_cursor")
    print(select('#', Application.resolution()), type(Application.enum_display_modes()))
    print(Application.get_animation("no_such_animation") == nil, Application.render_config("settings", "no_such_setting"))
    print(select('#', Application.sample_camera_animation("no_such_animation", 0, 0)))
    Application.quit()
end
)");
    start();
    run_frames(10);
    stop();
    // The entry "false" has one column because render_config gives no value at all for an unknown
    // setting, and it is false because get_animation returns something other than nil. The closing
    // "0" shows that sampling an unknown animation returns no values.
    const std::vector<std::string> expected = {"false", "true", "true", "false", "true", "2\ttable",
                                               "false", "0"};
    EXPECT_EQ(lua_lines(), expected);
}

// Application.set_render_setting takes a name and a value as text (a number
// as its text); each refusal says which of the two is wrong and what it was.
TEST_F(ApplicationScriptApiTest, RenderSettingsRefuseValuesThatAreNotText) {
    // The cases cover a wrong value, a missing value, which is reported as nil, a table and a
    // wrong name, followed by two accepted calls.
    struct Case {
        const char* call;
        const char* line;  // empty: accepted
    } cases[] = {
        {R"(Application.set_render_setting("per_light_shading", true))",
         "Application.set_render_setting: the value of the render setting per_light_shading must be text (a string or "
         "a number), not a boolean value"},
        {R"(Application.set_render_setting("per_light_shading"))",
         "Application.set_render_setting: the value of the render setting per_light_shading must be text (a string or "
         "a number), not a nil value"},
        {R"(Application.set_render_setting("quality", {3}))",
         "Application.set_render_setting: the value of the render setting quality must be text (a string or a "
         "number), not a table value"},
        {R"(Application.set_render_setting(false, "true"))",
         "Application.set_render_setting: the name of the render setting must be text, not a boolean value"},
        {R"(Application.set_render_setting("per_light_shading", "true"))", ""},
        {R"(Application.set_render_setting("quality", 3))", ""},
    };
    // All the calls go into one init function in table order, so a refusal must not raise a script
    // error, or the later calls and the quit would not be reached.
    std::string calls;
    for (const Case& c : cases)
        calls += std::string("    ") + c.call + "\n";
    write_content(std::string(empty_game) + "function init()\n" + calls + "    Application.quit()\nend\n");
    start();
    run_frames(10);
    stop();
    std::vector<std::string> expected, logged;
    for (const Case& c : cases)
        if (*c.line)
            expected.push_back(std::string("Script: ") + c.line);
    // Only lines naming the function are kept. Comparing whole lists then also catches a repeated
    // message, a wrong order, or a message from one of the accepted calls.
    for (const std::string& line : test::LogRecorder::lines())
        if (line.find("Application.set_render_setting") != std::string::npos)
            logged.push_back(line);
    EXPECT_EQ(logged, expected);
}

// A switch among the render settings takes "true" or "false": any other
// text, a number's included, reads as false and logs one line when the
// renderer reaches it.
TEST_F(ApplicationScriptApiTest, ASwitchRenderSettingTakesOnlyTrueOrFalse) {
    using content::Value;
    // The setting is declared with a boolean value in the render config, which is what makes it a
    // switch. The library list is empty, as the test needs no shaders.
    Value settings = Value::object();
    settings.set("per_light_shading", Value(false));
    Value config = Value::object();
    config.set("shader_libraries", Value::array());
    config.set("render_settings", settings);
    std::vector<u8> blob;
    content::write_value_blob(config, blob, nullptr);
    content::ContentProject project;
    project.add("render_config", "core/rc", blob);
    project.packages.push_back({"core/rc", {{"render_config", "core/rc"}}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    // The number 1 arrives as the text "1", and "TRUE" shows that the comparison is
    // case-sensitive. The first print comes after all three refused values, the second after
    // "true" has been accepted.
    write_content(std::string(empty_game) + R"(
function init()
    for _, value in ipairs({1, "yes", "TRUE"}) do Application.set_render_setting("per_light_shading", value) end
    print(Application.render_config("settings", "per_light_shading"))
    Application.set_render_setting("per_light_shading", "true")
    print(Application.render_config("settings", "per_light_shading"))
    Application.set_render_setting("per_light_shading", "false")
    Application.quit()
end
)");
    start();
    run_frames(10);
    stop();
    const std::vector<std::string> expected = {"false", "true"};
    EXPECT_EQ(lua_lines(), expected);
    for (const char* value : {"1", "yes", "TRUE"})
        EXPECT_TRUE(test::LogRecorder::holds(std::string("RenderInterface: The render setting per_light_shading is a "
                                                         "switch: its value must be \"true\" or \"false\", not \"") +
                                             value + "\", which reads as false"))
            << value;
}

}  // namespace
}  // namespace torven
