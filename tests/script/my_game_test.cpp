// MyGame inside a running application: the boot script, the four script
// functions, reload, console commands, the sample game, and the fatal error path
// (run in a child process, which must end with the fatal error's exit code
// after writing the crash report).

#include "script/my_game.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/config/config_tree.h"
#include "game_fixture.h"
#include "script/script_application.h"
#include "script/script_call.h"
#include "script/script_modules.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using MyGameTest = test::GameFixture;

// Three frames are enough to see the whole life cycle, since the third update asks to quit. The
// extra parameter and the varargs print what the engine passes: nil and 0 show that update gets dt
// alone and render gets nothing.
constexpr const char* frame_counting_script = R"(
local helper = require('helper')
frames = 0
function init() print('init', helper.name) end
function update(dt, extra)
    frames = frames + 1
    print('update', frames, type(dt), dt > 0, extra)
    if frames == 3 then Application.quit() end
end
function render(...) print('render', frames, select('#', ...)) end
function shutdown() print('shutdown', frames) end
)";

TEST_F(MyGameTest, BootScriptCountsFramesAndQuits) {
    write_content(frame_counting_script, {{"helper", "print('helper loaded') return { name = 'helper' }"}});
    start();
    // 100 is only a ceiling. The quit in the third update ends the run, and the frame that asked
    // for it is still counted.
    EXPECT_EQ(run_frames(100), 3);
    stop();
    // Tabs are what print puts between its arguments. The helper's line comes first because
    // require runs while the boot script loads, before init. The frame that quits still renders,
    // so "render 3" stands before "shutdown".
    const std::vector<std::string> expected = {
        "helper loaded",
        "init\thelper",
        "update\t1\tnumber\ttrue\tnil",
        "render\t1\t0",
        "update\t2\tnumber\ttrue\tnil",
        "render\t2\t0",
        "update\t3\tnumber\ttrue\tnil",
        "render\t3\t0",
        "shutdown\t3",
    };
    EXPECT_EQ(lua_lines(), expected);
}

TEST_F(MyGameTest, AReloadThatMatchesNoLoadedResourceDoesNothing) {
    // The global loads counts runs of the boot script: a second run in the same environment would
    // make it 2.
    write_content("loads = (loads or 0) + 1 "
                  "function init() end function update() end function render() end function shutdown() end");
    start();
    // Each call misses in one way: the first has the type of a loaded script but an empty name,
    // the second the boot script's name under another type.
    game().reload(Id64(String("lua")), Id64());
    game().reload(Id64(String("texture")), Id64(String("main")));
    EXPECT_EQ(test::eval_lua(game().environment(), "loads"), "1");
}

// A game object that counts the script errors reported to it.
struct RecordingGame final : Game {
    void on_script_error() override { ++errors; }
    int errors = 0;
};

Game* make_recording_game(Application* application) { return application->make_new<RecordingGame>(); }

TEST_F(MyGameTest, ErrorsOfCallsThatGoOnReachTheGamesHook) {
    // The settings name no boot script, because RecordingGame takes the place of MyGame and the
    // test runs its Lua in an environment of its own.
    data.write_file("settings.ini", "render_config = \"core/rc\"\n");
    // Must be set before start(), which creates the game; the static_cast below relies on it.
    factory = &make_recording_game;
    start();
    RecordingGame& recording = *static_cast<RecordingGame*>(app->game());
    LuaEnvironment environment(scripts.source());
    register_script_modules(environment, app, nullptr);
    LuaStack stack(environment.state());
    ASSERT_EQ(test::run_lua(environment, "object = { broken = function() error('x') end } "
                                         "function fails() error('y') end"),
              "");
    lua_getglobal(environment.state(), "object");
    // luaL_ref pops the table and returns its registry key, which keeps the table alive and is how
    // the callback calls below name it.
    const int object = luaL_ref(environment.state(), LUA_REGISTRYINDEX);
    const CallbackArgument none{0, nullptr};

    // Four kinds of failure, one report each: an error in a global function (no table name), an
    // error in a running chunk, a chunk that does not compile, and an error in a unit callback.
    call_script_method(stack, nullptr, "fails", 0, nullptr, nullptr);
    do_string(stack, "error('z')", 0, nullptr, nullptr);
    do_string(stack, "x = = 1", 0, nullptr, nullptr);
    call_unit_callback(stack, object, "broken", none);
    EXPECT_EQ(recording.errors, 4);
    // Missing tables, methods and callbacks are only logged.
    call_script_method(stack, "Nowhere", "fails", 0, nullptr, nullptr);
    call_script_method(stack, nullptr, "absent", 0, nullptr, nullptr);
    call_unit_callback(stack, object, "absent", none);
    // LUA_NOREF is a key luaL_ref never returns, so there is no table to look in.
    call_unit_callback(stack, LUA_NOREF, "broken", none);
    EXPECT_EQ(recording.errors, 4);
    // Lets go of the application given to the script modules above, before the test ends.
    record_script_application(nullptr);
}

TEST_F(MyGameTest, ConsoleCommandsGetAnArgArray) {
    write_content("function init() end function update() end function render() end function shutdown() end");
    start();
    ConfigTree command(default_allocator());
    // The command starts without an "arg", so the call has to create one: an array holding a
    // single nil.
    game().console_command(command);
    ConfigTree& arg = command[String("arg")];
    EXPECT_EQ(arg.type, static_cast<u32>(ConfigTree::type_array));
    ASSERT_EQ(arg.array.size(), 1u);
    EXPECT_EQ(arg.array[0].type, static_cast<u32>(ConfigTree::type_nil));

    // Asking for element 2 grows the array from one element to three (0 to 2). The call then has
    // to leave an existing array as it is.
    arg.element(2).type = ConfigTree::type_int;
    game().console_command(command);
    EXPECT_EQ(command[String("arg")].array.size(), 3u);

    // An "arg" of another type is replaced, not wrapped: the text gives way to a fresh array of
    // one element.
    command[String("arg")].set_string("text");
    game().console_command(command);
    EXPECT_EQ(command[String("arg")].type, static_cast<u32>(ConfigTree::type_array));
    EXPECT_EQ(command[String("arg")].array.size(), 1u);
}

TEST_F(MyGameTest, TheSampleGameRunsAndShutsDown) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(VANTOR_SAMPLE_CONTENT)) {
        if (entry.path().extension() != ".lua")
            continue;
        scripts.add(fs::relative(entry.path(), VANTOR_SAMPLE_CONTENT).replace_extension().string(),
                    test::read_text(entry.path()));
    }
    test::write_start_content(data.path(), "core/render", {"boot"});
    data.write_file("settings.ini", test::read_text(fs::path(VANTOR_SAMPLE_CONTENT) / "settings.ini"));
    start();
    // The sample does not quit by itself, so the run goes to its limit.
    EXPECT_EQ(run_frames(20), 20);
    stop();
    const std::vector<std::string> lines = lua_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "sample: started");
    // rfind from position 0 can match only at the start, so it returns 0 exactly when the line has
    // this prefix. What follows the prefix is left open.
    EXPECT_EQ(lines.back().rfind("sample: 20 frames in ", 0), 0u) << lines.back();
}

// Each row: a boot script (or settings without one) and the error that the
// crash report must start with.
struct FatalCase {
    const char* name;
    const char* script;
    // The whole text of the setting, line end included; empty leaves the setting out.
    const char* boot_script_setting;
    // Only a prefix, so a row can stop where the wording is Lua's own, as "compile" does after
    // "main.lua:1: ".
    const char* report_start;
};

// Line numbers in the expected text count the line breaks of the script: in "update" the error
// call is on the third line, hence main.lua:3.
const FatalCase fatal_cases[] = {
    {"update", "function init() end\nfunction update(dt)\n  error('update failed')\nend\nfunction render() end",
     "boot_script = \"main\"\n", "main.lua:3: update failed\nstack traceback:\n"},
    {"render", "function init() end function update() end\nfunction render() local x = nil; x.field = 1 end",
     "boot_script = \"main\"\n", "main.lua:2: attempt to index local 'x' (a nil value)\nstack traceback:\n"},
    {"init", "function init() error('init failed') end", "boot_script = \"main\"\n",
     "main.lua:1: init failed\nstack traceback:\n"},
    // A game function the scripts do not define is named, with the boot script.
    {"no init", "x = 1", "boot_script = \"main\"\n",
     "attempt to call the global function init (a nil value): the boot script \"main\" does not define it; a game "
     "defines init, update, render and shutdown"},
    {"no render", "function init() end function update() end", "boot_script = \"main\"\n",
     "attempt to call the global function render (a nil value): the boot script \"main\" does not define it"},
    {"update is a number", "function init() end update = 5 function render() end", "boot_script = \"main\"\n",
     "attempt to call the global function update (a number value): the boot script \"main\" does not define it"},
    {"compile", "function init(", "boot_script = \"main\"\n", "main.lua:1: "},
    {"boot script run", "error('at load')", "boot_script = \"main\"\n", "main.lua:1: at load\nstack traceback:\n"},
    // Without a boot package nothing loads the boot script: that is named.
    {"no boot package", "", "boot_script = \"nowhere\"\n",
     "lua \"nowhere\" is not loaded: the settings name no boot_package to load it from"},
    {"no boot script setting", "", "", "The setting boot_script names no script"},
    {"shutdown", "function init() end function update() Application.quit() end function render() end "
                 "function shutdown() error('shutdown failed') end",
     "boot_script = \"main\"\n", "main.lua:1: shutdown failed\nstack traceback:\n"},
};

TEST_F(MyGameTest, ScriptErrorsOfTheGameFunctionsEndTheProgramWithACrashReport) {
    for (const FatalCase& c : fatal_cases) {
        SCOPED_TRACE(c.name);
        // Without this, a case that writes no report could pass on the one left by the case
        // before.
        std::remove(crash_report_path().c_str());
        write_content(c.script, {}, c.boot_script_setting);
        // The block runs in the child. A case that raises no fatal error reaches _Exit(0), and
        // code 0 fails the check for 255. The "shutdown" row fails only in stop(), after its first
        // update has quit.
        EXPECT_EXIT(
            {
                start();
                run_frames(5);
                stop();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(255), "The application must exit immediately\\.");
        const std::string report = data.read_file("reports/crash.txt");
        EXPECT_EQ(report.rfind(c.report_start, 0), 0u) << report;
    }
}

}  // namespace
}  // namespace torven
