/*
 * Starts whole applications on temporary folders with a headless window system and checks what the
 * settings turn into: a window, device settings, log lines or a fatal exit. A test writes
 * settings.ini, and the user file if it needs one, before start, because the start reads them;
 * then it inspects app. A test that starts more than once must end the running application first
 * and free its arguments. Log checks record one system's lines through a sink that is installed
 * just before the code under test and keeps its record in static storage.
 */
#include "application/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/config/value_text_reader.h"
#include "foundation/core/log.h"
#include "input/input_backend.h"
#include "input/input_controller.h"
#include "foundation/memory/memory.h"
#include "support/render_config_content.h"
#include "support/temp_directory.h"
#include "d3d11/standin.h"
#include "render/d3d11/d3d_render_device.h"

namespace torven {
namespace {

constexpr const char* render_config_line = "render_config = \"core/rc\"\n";

// An application started on a temporary content folder, headless, with its
// user settings under a temporary configuration folder.
class ApplicationTest : public ::testing::Test {
protected:
    // The environment variable has to point at the temporary folder before a start: %APPDATA% in a
    // settings path is resolved under it, which is how game/user.ini in config becomes the user
    // file. The settings.ini written here is the bare minimum and replaces one a test wrote
    // earlier.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::win32::init_window_system(::win32::Backend::headless);
        // The least content and settings a start needs: without a render
        // configuration there is nothing to draw with.
        test::write_start_content(content.path(), test::empty_render_config, {"boot/main", "editor/boot"});
        content.write_file("settings.ini", render_config_line);
    }
    // The application goes before the options it was given a pointer to. The pointers keep their
    // old values here, so a test that calls this itself must set both to null, or a later TearDown
    // would delete them again. The temporary folders are members and live on, with whatever
    // user.ini was written in them.
    void TearDown() override {
        if (app)
            default_allocator().delete_object(app);
        if (options)
            default_allocator().delete_object(options);
        arguments.free();
        ::win32::shutdown_window_system();
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void start(std::initializer_list<const char*> extra = {}) { start_with(std::vector<const char*>(extra)); }
    // Argument 0 is the program's own path, as in main; the extra arguments follow -data-dir. The
    // array is only appended to, so it must be freed before a second start, or the new options
    // would be built from both sets of arguments.
    void start_with(const std::vector<const char*>& extra) {
        arguments.push_back(String("/bin/vantor", default_allocator()));
        arguments.push_back(String("-data-dir", default_allocator()));
        arguments.push_back(String(content.path().c_str(), default_allocator()));
        for (const char* a : extra)
            arguments.push_back(String(a, default_allocator()));
        options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
        app = default_allocator().make_new<Application>(options, nullptr);
        app->init();
    }
    std::string user_settings_text() { return config.read_file("game/user.ini"); }

    test::TempDirectory content;
    test::TempDirectory config;
    Array<String> arguments{default_allocator()};
    CommandLineOptions* options = nullptr;
    Application* app = nullptr;
};

// Size, adapter and vsync differ from the defaults, so a test can tell where a result came from:
// 800 x 600 against 1280 x 720, adapter 2 against 0, vsync on against off.
constexpr const char* base_settings = R"(
boot_package = "boot/main"
render_config = "core/rc"
win32 = {
    window_name = "Game"
    user_settings = "%APPDATA%/game/user.ini"
    renderer = { screen_resolution = [800, 600] adapter_index = 2 vsync = true d3d_debug = true fullscreen_output = 1 }
}
)";

TEST_F(ApplicationTest, DefaultsWithoutOtherSettingsOrCommandLine) {
    start();
    EXPECT_EQ(app->window()->width(), 1280);
    EXPECT_EQ(app->window()->height(), 720);
    // The window is centred on a desktop 1920 wide: (1920 - 1280) / 2 puts it at x = 320.
    EXPECT_EQ(app->window()->x(), (1920 - 1280) / 2);
    const DeviceInitParams& d = app->device_settings();
    EXPECT_EQ(d.adapter_index, 0u);
    EXPECT_FALSE(d.vsync);
    // 0xA000 is D3D_FEATURE_LEVEL_10_0, the least the device may reach; the one in this test
    // reaches 0xB000, level 11_0, as checked further down.
    EXPECT_EQ(d.minimum_feature_level, 0xA000u);
    EXPECT_EQ(d.sample_count, 1u);
    EXPECT_EQ(app->boot_package_id(), Id64());
    EXPECT_FALSE(app->sound_disabled());
    ASSERT_NE(app->audio_system(), nullptr);
    EXPECT_EQ(*static_cast<u8*>(app->audio_system()), 0);
    // The renderer drives the Direct3D 11 device, started, with the window's swap chain.
    auto* device = dynamic_cast<D3DRenderDevice*>(&app->render_interface()->device());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->achieved_feature_level(), 0xB000u);
    ASSERT_NE(device->swap_chain_entry(0), nullptr);
    EXPECT_EQ(device->swap_chain_entry(0)->window, app->window());
}

TEST_F(ApplicationTest, SoundDisabledSettingIsReadAsABool) {
    // The number 1 does not count as true: the key takes a bool, so the third row leaves the sound
    // on.
    const std::pair<const char*, bool> cases[] = {{"sound = { disabled = true }\n", true},
                                                  {"sound = { disabled = false }\n", false},
                                                  {"sound = { disabled = 1 }\n", false}};
    for (const auto& [text, disabled] : cases) {
        content.write_file("settings.ini", std::string(render_config_line) + text);
        start();
        EXPECT_EQ(app->sound_disabled(), disabled) << text;
        // SetUp writes the minimal settings.ini again, so each pass writes its own first; the last
        // SetUp leaves the window system running for the fixture's final TearDown.
        TearDown();
        app = nullptr;
        options = nullptr;
        SetUp();
    }
}

// Log lines of one system (the settings' by default), while the object lives.
class SettingsLog {
public:
    explicit SettingsLog(const char* system = "Settings") {
        // A sink is a plain function and carries no object, so the lines and the system name are
        // static. Starting a new log clears what the last one recorded, so only one should be
        // alive at a time.
        lines().clear();
        recorded_system() = system;
        previous_ = set_log_sink(&SettingsLog::sink);
    }
    // Putting the earlier sink back keeps the lines of a later shutdown out of the record; the
    // recorded lines themselves stay readable.
    ~SettingsLog() { set_log_sink(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    static std::string& recorded_system() {
        static std::string system;
        return system;
    }
    static void sink(const char* system, const char* message) {
        if (recorded_system() == system)
            lines().push_back(message);
    }
    LogSink previous_ = nullptr;
};

// Settings text for values at dotted paths, nested objects written out.
std::string settings_text(const std::vector<std::pair<std::string, std::string>>& values) {
    // A node either holds the text of a value or has children; if it got both, the children win
    // and the value is not written. The map sorts the keys, so the text does not depend on the
    // order of the rows.
    struct Node {
        std::string value;
        std::map<std::string, Node> children;
    };
    Node root;
    for (const auto& [path, value] : values) {
        Node* at = &root;
        // Walks one path, making the objects on the way: win32.renderer.vsync steps through win32
        // and renderer to vsync, where no dot is left and the value is stored. Paths that share a
        // start share their nodes.
        for (size_t start = 0;;) {
            const size_t dot = path.find('.', start);
            at = &at->children[path.substr(start, dot == std::string::npos ? std::string::npos : dot - start)];
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        at->value = value;
    }
    std::function<std::string(const Node&)> write = [&](const Node& node) {
        std::string text;
        for (const auto& [key, child] : node.children)
            text += key + " = " + (child.children.empty() ? child.value : "{ " + write(child) + "}") + "\n";
        return text;
    };
    return write(root);
}

// One start-up per run on the rows' values together (a path "user." is a key
// of the user settings file): the "Settings" lines it logs are the rows'.
struct SettingsCase {
    const char* path;
    const char* value;
    const char* line;  // null: none
    // Used where one value is named twice: a whole number past the int range is reported by the
    // text reader and again by the check of the setting.
    const char* also = nullptr;  // a second line the same value gives
};

class SettingsLinesTest : public ApplicationTest {
protected:
    // Starts the application once per run (the last one is left running).
    void expect_lines(const std::vector<std::vector<SettingsCase>>& runs);
    // Ends the application and sets up the content and configuration
    // folders anew.
    void reset() {
        TearDown();
        app = nullptr;
        options = nullptr;
        SetUp();
    }
};

// Every known key given a value of the wrong type is named once, with what
// it takes; the default applies.
TEST_F(SettingsLinesTest, KnownSettingsOfTheWrongTypeAreNamedOnce) {
    using Case = SettingsCase;
    // The rows are split where one text could not hold them: win32 cannot be the number 5 and also
    // hold a renderer. A run with user rows needs the win32.user_settings row, which names the
    // user file and logs nothing itself.
    const std::vector<std::vector<Case>> runs = {
        {
            {"win32.renderer.screen_resolution", "\"wide\"",
             "settings.ini: \"win32.renderer.screen_resolution\" takes an array of two whole numbers such as [1280 720], "
             "not the text \"wide\"; it is ignored"},
            {"win32.renderer.adapter_index", "1.5",
             "settings.ini: \"win32.renderer.adapter_index\" takes a whole number, not the number 1.5; it is ignored"},
            {"win32.renderer.fullscreen_output", "false",
             "settings.ini: \"win32.renderer.fullscreen_output\" takes a whole number, not false; it is ignored"},
            {"win32.renderer.fullscreen", "1",
             "settings.ini: \"win32.renderer.fullscreen\" takes true or false, not the number 1; it is ignored"},
            {"win32.renderer.vsync", "\"yes\"",
             "settings.ini: \"win32.renderer.vsync\" takes true or false, not the text \"yes\"; it is ignored"},
            {"win32.renderer.aspect_ratio", "\"wide\"",
             "settings.ini: \"win32.renderer.aspect_ratio\" takes a number above 0, or -1 for the back buffer's own, "
             "not the text \"wide\"; it is ignored"},
            {"win32.renderer.d3d_debug", "[]",
             "settings.ini: \"win32.renderer.d3d_debug\" takes true or false, not an array; it is ignored"},
            {"win32.renderer.render_settings", "3",
             "settings.ini: \"win32.renderer.render_settings\" takes an object, not the number 3; it is ignored"},
            {"win32.renderer.win_caps", "true",
             "settings.ini: \"win32.renderer.win_caps\" takes an object, not true; it is ignored"},
            {"win32.window_name", "5",
             "settings.ini: \"win32.window_name\" takes a text, not the number 5; it is ignored"},
            {"win32.save_dir", "true", "settings.ini: \"win32.save_dir\" takes a text, not true; it is ignored"},
            {"win32.crash_report", "2",
             "settings.ini: \"win32.crash_report\" takes a text, not the number 2; it is ignored"},
            {"win32.input.keyboard", "1",
             "settings.ini: \"win32.input.keyboard\" takes a text, not the number 1; it is ignored"},
            {"win32.input.mouse", "false", "settings.ini: \"win32.input.mouse\" takes a text, not false; it is ignored"},
            {"win32.query_performance_counter_affinity_mask", "\"1\"",
             "settings.ini: \"win32.query_performance_counter_affinity_mask\" takes a whole number, not the text \"1\"; "
             "it is ignored"},
            {"sound.disabled", "1",
             "settings.ini: \"sound.disabled\" takes true or false, not the number 1; it is ignored"},
            {"win32.user_settings", "\"%APPDATA%/game/user.ini\"", nullptr},
            {"user.vsync", "0", "user.ini: \"vsync\" takes true or false, not the number 0; it is ignored"},
            {"user.adapter_index", "\"2\"",
             "user.ini: \"adapter_index\" takes a whole number, not the text \"2\"; it is ignored"},
            {"user.fullscreen_output", "1.5",
             "user.ini: \"fullscreen_output\" takes a whole number, not the number 1.5; it is ignored"},
            {"user.fullscreen", "\"no\"",
             "user.ini: \"fullscreen\" takes true or false, not the text \"no\"; it is ignored"},
            {"user.aspect_ratio", "true",
             "user.ini: \"aspect_ratio\" takes a number above 0, or -1 for the back buffer's own, not true; it is "
             "ignored"},
            {"user.render_settings", "4",
             "user.ini: \"render_settings\" takes an object, not the number 4; it is ignored"},
            {"user.screen_resolution", "\"wide\"",
             "user.ini: \"screen_resolution\" takes an array of two numbers such as [1280 720], not the text "
             "\"wide\"; it is ignored"},
        },
        {
            {"win32", "5", "settings.ini: \"win32\" takes an object, not the number 5; it is ignored"},
            {"sound", "\"off\"", "settings.ini: \"sound\" takes an object, not the text \"off\"; it is ignored"},
        },
        {
            {"win32.renderer", "7", "settings.ini: \"win32.renderer\" takes an object, not the number 7; it is ignored"},
            {"win32.input", "\"directx\"",
             "settings.ini: \"win32.input\" takes an object, not the text \"directx\"; it is ignored"},
        },
        {
            // Read before the blob is built (whose arrays hold one type, so
            // that "x" would read as 0).
            {"win32.renderer.screen_resolution", "[800 \"x\"]",
             "settings.ini: \"win32.renderer.screen_resolution\" takes an array of two whole numbers such as "
             "[1280 720]; its element 1 is the text \"x\""},
            {"win32.user_settings", "{}",
             "settings.ini: \"win32.user_settings\" takes a text, not an object; it is ignored"},
        },
        {
            // Beyond the whole numbers' range: named, not read as 2147483647;
            // the text reader names the digits as written.
            {"win32.renderer.screen_resolution", "[99999999999 1e30]",
             "settings.ini: \"win32.renderer.screen_resolution\" takes an array of two whole numbers such as "
             "[1280 720]; its element 0 is a whole number of 2147483647 or more",
             "settings.ini: line 2: win32.renderer.screen_resolution = 99999999999 is out of the int range; it "
             "reads as 2147483647"},
            {"win32.user_settings", "\"%APPDATA%/game/user.ini\"", nullptr},
            {"user.screen_resolution", "[1e30 600]",
             "user.ini: \"screen_resolution\" takes an array of two numbers such as [1280 720]; its element 0 is the "
             "number 1e+30"},
        },
        {
            {"win32.user_settings", "\"%APPDATA%/game/user.ini\"", nullptr},
            {"user.screen_resolution", "[1024 true]",
             "user.ini: \"screen_resolution\" takes an array of two numbers such as [1280 720]; its element 1 is true"},
        },
    };
    expect_lines(runs);
}

// Keys no reader takes, wherever they stand, and values out of range are
// named; the settings text may start with a UTF-8 byte order mark.
TEST_F(SettingsLinesTest, UnknownSettingsAndValuesOutOfRangeAreNamed) {
    // An unknown object is named at its own level, so win32.renderr is reported once and the vsync
    // inside it is not. A key known elsewhere is unknown in the wrong place, as aspect_ratio is at
    // the root.
    expect_lines({{
        {"bootscript", "\"main\"", "settings.ini has the unknown key \"bootscript\""},
        {"win32.renderr.vsync", "true", "settings.ini has the unknown key \"win32.renderr\""},
        {"aspect_ratio", "-1", "settings.ini has the unknown key \"aspect_ratio\""},
        {"network.loopback_gard", "true", "settings.ini has the unknown key \"network.loopback_gard\""},
        {"win32.renderer.screen_resolution", "[320]",
         "settings.ini: \"win32.renderer.screen_resolution\" takes an array of two whole numbers such as [1280 720]; "
         "its element 1 is missing"},
        {"win32.renderer.aspect_ratio", "-2",
         "settings.ini: \"win32.renderer.aspect_ratio\" takes a number above 0, or -1 for the back buffer's own, not "
         "the number -2; it is ignored"},
        {"win32.user_settings", "\"%APPDATA%/game/user.ini\"", nullptr},
        {"user.aspect_ratio", "0", "user.ini: \"aspect_ratio\" takes a number above 0, or -1 for the back buffer's own, "
                                   "not the number 0; it is ignored"},
        // What the user file may hold besides the renderer's keys is the game's.
        {"user.keys", "{ jump = \"space\" }", nullptr},
    }});
    // The array [320] gives the width only; the missing height keeps its default of 720.
    EXPECT_EQ(app->window()->width(), 320);
    EXPECT_EQ(app->window()->height(), 720);

    reset();
    SettingsLog log;
    // The literal is split after the byte order mark: a hex escape takes as many hex digits as
    // follow, and the b of boot_package is one. The checks below show that the mark does not
    // become part of the first key: the package is found and no unknown key is logged.
    content.write_file("settings.ini", "\xEF\xBB\xBF" "boot_package = \"boot/main\"\nrender_config = \"core/rc\"\n");
    start();
    EXPECT_EQ(app->boot_package_id(), Id64("boot/main"));
    EXPECT_EQ(SettingsLog::lines(), std::vector<std::string>{});
}

// What the settings reader takes with a change is named with the file and
// the line: a key given twice (the later value is kept) and a whole number
// past the int range.
TEST_F(SettingsLinesTest, KeysGivenTwiceAndNumbersOutOfRangeAreNamed) {
    struct Case {
        const char* label;
        std::string settings;
        std::string user;
        std::vector<std::string> lines;
    };
    const std::string head = "render_config = \"core/rc\"\nwin32 = { user_settings = \"%APPDATA%/game/user.ini\"\n";
    // 2147483648 is one more than an int holds. The row of 400 digits expects the message to cut
    // the number short, while the value still reads as the largest int.
    const Case cases[] = {
        {"renderer_key_twice", head + "renderer = { vsync = true\nvsync = false } }\n", "",
         {"settings.ini: line 4: the key win32.renderer.vsync is given twice; the later value is kept"}},
        {"root_key_twice", "render_config = \"core/rc\"\nrender_config = \"core/rc\"\n", "",
         {"settings.ini: line 2: the key render_config is given twice; the later value is kept"}},
        {"adapter_index_past_the_range", head + "renderer = { adapter_index = 2147483648 } }\n", "",
         {"settings.ini: line 3: win32.renderer.adapter_index = 2147483648 is out of the int range; it reads as "
          "2147483647"}},
        {"adapter_index_of_400_digits", head + "renderer = { adapter_index = " + std::string(400, '9') + " } }\n", "",
         {"settings.ini: line 3: win32.renderer.adapter_index = 999999999999999999999999... is out of the int "
          "range; it reads as 2147483647"}},
        {"user_key_twice", head + "}\n", "vsync = true\nvsync = false\n",
         {"user.ini: line 2: the key vsync is given twice; the later value is kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (app)
            reset();
        std::filesystem::create_directories(config / "game");
        content.write_file("settings.ini", c.settings);
        config.write_file("game/user.ini", c.user);
        // Made after reset and just before start, so it records this start alone and none of the
        // previous application's shutdown.
        SettingsLog log;
        start();
        EXPECT_EQ(SettingsLog::lines(), c.lines);
    }
}

// Turns the rows into the two files, starts once per run and compares the whole log of the
// settings system. Because complete lists are compared, a line logged twice fails just as a
// missing one does, and a row without a line asserts that nothing is said about it.
void SettingsLinesTest::expect_lines(const std::vector<std::vector<SettingsCase>>& runs) {
    using Case = SettingsCase;
    for (const std::vector<Case>& run : runs) {
        if (app)
            reset();
        std::filesystem::create_directories(config / "game");
        std::vector<std::pair<std::string, std::string>> settings = {{"render_config", "\"core/rc\""}}, user;
        std::vector<std::string> expected;
        for (const Case& c : run) {
            const std::string path = c.path;
            // Searching with rfind from position 0 tests for a prefix; user.vsync loses its five
            // leading characters and goes to the user file as vsync.
            if (path.rfind("user.", 0) == 0)
                user.push_back({path.substr(5), c.value});
            else
                settings.push_back({path, c.value});
            if (c.line)
                expected.push_back(c.line);
            if (c.also)
                expected.push_back(c.also);
        }
        SCOPED_TRACE(settings_text(settings) + settings_text(user));
        content.write_file("settings.ini", settings_text(settings));
        config.write_file("game/user.ini", settings_text(user));
        SettingsLog log;
        start();
        std::vector<std::string> logged = SettingsLog::lines();
        // Sorting both sides leaves the order in which settings are checked out of the test.
        std::sort(logged.begin(), logged.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(logged, expected);
    }
}

// Start-ups that cannot go on end the program with a message.
TEST_F(ApplicationTest, StartUpWithoutRenderConfigBootPackageOrFeatureLevelIsFatal) {
    struct Case {
        const char* settings;
        D3D_FEATURE_LEVEL level;
        // A regular expression searched for in the error output, hence the escaped brace in the
        // row for network.
        const char* message;
    };
    // Unlike a wrong vsync, which is ignored, these values end the start. In the last row the
    // bytes FF FE are the UTF-16 little-endian mark; r is no hex digit, so it ends the escape.
    const Case cases[] = {
        {"boot_package = \"boot/main\"\n", D3D_FEATURE_LEVEL_11_0, "The setting \"render_config\" is missing"},
        {"render_config = 3\n", D3D_FEATURE_LEVEL_11_0, "The setting \"render_config\" is missing or not a string"},
        {render_config_line, D3D_FEATURE_LEVEL_9_3,
         "Requires a graphics card that supports at least feature level: DX10_0"},
        // Named, but not in the content: the message names them as given.
        {"render_config = \"core/none\"\n", D3D_FEATURE_LEVEL_11_0,
         "The render configuration \"core/none\" could not be loaded"},
        {"render_config = \"core/rc\"\nboot_package = \"boot/none\"\n", D3D_FEATURE_LEVEL_11_0,
         "The boot package \"boot/none\" could not be loaded"},
        // Of the wrong type: the boot cannot go on without what it names.
        {"render_config = \"core/rc\"\nboot_package = 5\n", D3D_FEATURE_LEVEL_11_0,
         "settings.ini: \"boot_package\" takes a text naming a package, not the number 5"},
        {"render_config = \"core/rc\"\nnetwork = 5\n", D3D_FEATURE_LEVEL_11_0,
         "settings.ini: \"network\" takes an object such as \\{ broadcast_address"},
        {"render_config = \"core/rc\"\nnetwork = \"x\"\n", D3D_FEATURE_LEVEL_11_0,
         "settings.ini: \"network\" takes an object"},
        {"render_config = \"core/rc\"\nnetwork = [1 2]\n", D3D_FEATURE_LEVEL_11_0,
         "settings.ini: \"network\" takes an object"},
        // Saved as UTF-16: not read as keys of garbage, but named.
        {"\xFF\xFEr", D3D_FEATURE_LEVEL_11_0, "settings.ini: the file is UTF-16; settings text is read as UTF-8"},
    };
    // In this style each statement runs in a newly started process. The feature level is set and
    // the application started only there, so app stays null here and the next pass needs no reset.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        content.write_file("settings.ini", c.settings);
        EXPECT_EXIT(
            {
                ::d3d11_gl::set_max_feature_level(c.level);
                start();
            },
            ::testing::ExitedWithCode(255), c.message)
            << c.settings;
    }
}

// An option given an empty value would be taken as not given (an empty
// -bundle-dir runs the game from -data-dir): start-up ends naming it.
TEST_F(ApplicationTest, AnEmptyOptionValueEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start({"-bundle-dir", ""}), ::testing::ExitedWithCode(255),
                "The option -bundle-dir was given an empty value");
}

TEST_F(ApplicationTest, SettingsAndUserOverrides) {
    content.write_file("settings.ini", base_settings);
    std::filesystem::create_directories(config / "game");
    // A float element is truncated; vsync given as an int is not a bool and is
    // ignored; d3d_debug never comes from the user.
    config.write_file("game/user.ini", "screen_resolution = [1024.7, 768]\nvsync = 0\nd3d_debug = false\n"
                                       "adapter_index = 5\n");
    start();
    EXPECT_EQ(app->window()->width(), 1024);
    EXPECT_EQ(app->window()->height(), 768);
    // The adapter is the user's 5 over the settings' 2. The user file has no fullscreen_output, so
    // the output stays the settings' 1, and its rejected vsync leaves the settings' true in place.
    const DeviceInitParams& d = app->device_settings();
    EXPECT_EQ(d.adapter_index, 5u);
    EXPECT_EQ(d.output_index, 1u);
    EXPECT_TRUE(d.vsync);
    EXPECT_TRUE(d.debug);
    EXPECT_EQ(app->boot_package_id(), Id64("boot/main"));
    EXPECT_STREQ(app->settings().get("win32").get("window_name").to_string(), "Game");
}

TEST_F(ApplicationTest, CommandLineRectWinsOverSettings) {
    content.write_file("settings.ini", base_settings);
    // The option takes x, y, width and height in that order; its 640 x 480 replaces the 800 x 600
    // of the settings.
    start({"-rect", "10", "20", "640", "480"});
    EXPECT_EQ(app->window()->width(), 640);
    EXPECT_EQ(app->window()->height(), 480);
    EXPECT_EQ(app->window()->x(), 10);
    EXPECT_EQ(app->window()->y(), 20);
}

// Sizes and positions from the command line and the user settings, in and out
// of range; the settings file gives 800 by 600. A size no frame can be drawn
// at is refused for the default size; positions are brought into range.
TEST_F(ApplicationTest, WindowRectangleIsBoundedAndShortUserResolutionFallsBack) {
    struct Case {
        std::vector<const char*> args;
        const char* user;
        // An x of -1 means that the row does not check the position.
        i32 width, height, x, y;
    };
    // A refused size goes back as a whole: the height of 5 in the first row is dropped along with
    // its width, and the result is 1280 x 720, not the 800 x 600 of the settings. Positions are
    // clamped one by one, here to -32768 and 32767. A short user array replaces just what it
    // holds, so [1024] gives 1024 x 600.
    const Case cases[] = {
        {{"-rect", "100", "0", "2147483647", "5"}, nullptr, 1280, 720, 100, 0},
        {{"-rect", "-2147483648", "99999999999", "0", "-7"}, nullptr, 1280, 720, -32768, 32767},
        {{}, "screen_resolution = [1e10, -3]", 1280, 720, -1, -1},
        // Both beyond the whole numbers: the user's line names the first,
        // and the settings' size stays.
        {{}, "screen_resolution = [-1e30, 1e30]", 800, 600, -1, -1},
        {{}, "screen_resolution = [1024]", 1024, 600, -1, -1},
        {{}, "screen_resolution = []", 800, 600, -1, -1},
    };
    std::filesystem::create_directories(config / "game");
    for (const Case& c : cases) {
        content.write_file("settings.ini", base_settings);
        std::string label = c.user ? c.user : "";
        for (const char* a : c.args)
            label += std::string(" ") + a;
        // Written for rows without user text too: the folder outlives the reset, so an older
        // user.ini would otherwise be read again.
        config.write_file("game/user.ini", c.user ? c.user : "");
        ::win32::headless::set_desktop_size(1920, 1080);
        std::vector<const char*> args = c.args;
        start_with(args);
        EXPECT_EQ(app->window()->width(), c.width) << label;
        EXPECT_EQ(app->window()->height(), c.height) << label;
        if (c.x != -1) {
            EXPECT_EQ(app->window()->x(), c.x) << label;
            EXPECT_EQ(app->window()->y(), c.y) << label;
        }
        TearDown();
        app = nullptr;
        options = nullptr;
        SetUp();
    }
}

// A screen size no frame can be drawn at, from the settings, the user
// settings or -rect: a side beyond what the device draws, or render targets
// more than the device's memory holds. It is refused in one line naming
// where it came from and what it takes, and the game starts at 1280 x 720.
TEST_F(ApplicationTest, ScreenSizesNoFrameCanBeDrawnAtAreRefused) {
    struct Case {
        const char* resolution;  // the settings file's win32.renderer.screen_resolution
        const char* user;        // the user settings file
        std::vector<const char*> args;
        u64 adapter_memory;  // 0: the stand-in's default
        i32 width, height;
        const char* line;  // logged by the application (null: nothing)
    };
    constexpr u64 mebibyte = 1024 * 1024;
    // The memory rule in numbers: a pixel takes 4 bytes in each of two buffers. 3000 x 2000 makes
    // 48,000,000 bytes, about 45.8 MiB and logged as 46, which is over the 32 MiB that is half of
    // 64; 1600 x 1200 makes under 15 MiB and passes. The side limit includes 16384, so 16385 is
    // the first size refused.
    const Case cases[] = {
        {"[100000, 100000]", "", {}, 0, 1280, 720,
         "The setting win32.renderer.screen_resolution 100000 x 100000 is refused: a side of a frame is 1 to 16384 "
         "pixels; the game starts at 1280 x 720"},
        {"[800, 600]", "screen_resolution = [20000, 600]", {}, 0, 1280, 720,
         "The user setting screen_resolution 20000 x 600 is refused: a side of a frame is 1 to 16384 pixels; the game "
         "starts at 1280 x 720"},
        {"[800, 600]", "", {"-rect", "0", "0", "16385", "100"}, 0, 1280, 720,
         "-rect 16385 x 100 is refused: a side of a frame is 1 to 16384 pixels; the game starts at 1280 x 720"},
        // Not four integers: -rect is ignored (the command line says so) and
        // the settings decide.
        {"[800, 600]", "", {"-rect", "0", "0", "99999999999", "1e9"}, 0, 800, 600, nullptr},
        // Beyond the whole numbers: the settings' line names it, and the
        // elements keep their defaults (no second line of numbers nobody
        // wrote).
        {"[99999999999, 1e30]", "", {}, 0, 1280, 720, nullptr},
        {"[800, 600]", "screen_resolution = [1e30, 600]", {}, 0, 800, 600, nullptr},
        // Two 4096 x 4096 buffers take 128 MiB, more than half of 64 MiB.
        {"[4096, 4096]", "", {}, 64 * mebibyte, 1280, 720,
         "The setting win32.renderer.screen_resolution 4096 x 4096 is refused: its render targets take 128 MiB and "
         "the device has 64 MiB, of which they may take half; the game starts at 1280 x 720"},
        {"[800, 600]", "", {"-rect", "-1", "-1", "3000", "2000"}, 64 * mebibyte, 1280, 720,
         "-rect 3000 x 2000 is refused: its render targets take 46 MiB and the device has 64 MiB, of which they may "
         "take half; the game starts at 1280 x 720"},
        {"[1600, 1200]", "", {}, 64 * mebibyte, 1600, 1200, nullptr},
    };
    std::filesystem::create_directories(config / "game");
    for (const Case& c : cases) {
        std::string label = std::string(c.resolution) + " " + c.user;
        for (const char* a : c.args)
            label += std::string(" ") + a;
        SCOPED_TRACE(label);
        content.write_file("settings.ini", std::string(render_config_line) +
                                               "win32 = { user_settings = \"%APPDATA%/game/user.ini\" renderer = { "
                                               "screen_resolution = " +
                                               c.resolution + " } }\n");
        config.write_file("game/user.ini", c.user);
        // The adapters have to be replaced before the start that creates the device; the empty
        // list set after the checks takes the small adapter away again.
        if (c.adapter_memory != 0) {
            const ::d3d11_gl::OutputSettings output = {{0, 0, 1920, 1080}, {{1920, 1080, 60}}};
            ::d3d11_gl::set_adapters({{"small", {output}, c.adapter_memory}});
        }
        {
            SettingsLog log("Application");
            start_with(c.args);
            // Only refusals are kept, so other lines of the application do not matter; the
            // comparison then asks for exactly one, or for none.
            std::vector<std::string> refused;
            for (const std::string& line : SettingsLog::lines())
                if (line.find("refused") != std::string::npos)
                    refused.push_back(line);
            EXPECT_EQ(refused, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        }
        EXPECT_EQ(app->window()->width(), c.width);
        EXPECT_EQ(app->window()->height(), c.height);
        // The renderer's back buffer must agree with the window: a refused size reaches neither of
        // them.
        u32 width = 0, height = 0;
        app->render_interface()->back_buffer_size(width, height);
        EXPECT_EQ(width, static_cast<u32>(c.width));
        EXPECT_EQ(height, static_cast<u32>(c.height));
        ::d3d11_gl::set_adapters({});
        TearDown();
        app = nullptr;
        options = nullptr;
        SetUp();
    }
}

// Applied later, such a size leaves the window as it is.
TEST_F(ApplicationTest, AppliedScreenSizesNoFrameCanBeDrawnAtAreRefused) {
    start();
    // The tree is filled by hand: type says which value field is read, so the two are assigned
    // together, and the key is made an array before its elements are touched.
    ConfigTree& resolution = app->user_settings()[String("screen_resolution")];
    resolution.make_array();
    resolution.element(0).type = ConfigTree::type_int;
    resolution.element(0).int_value = 100000;
    resolution.element(1).type = ConfigTree::type_int;
    resolution.element(1).int_value = 100000;
    {
        SettingsLog log("RenderInterface");
        // A running window keeps the size it has, where a start falls back to the default. The
        // line is logged under another system name than at the start, hence the argument of the
        // log.
        app->apply_win32_user_settings();
        EXPECT_EQ(SettingsLog::lines(),
                  std::vector<std::string>{"screen_resolution 100000 x 100000 is refused: a side of a frame is 1 to "
                                           "16384 pixels; the window keeps 1280 x 720"});
    }
    EXPECT_EQ(app->window()->width(), 1280);
    EXPECT_EQ(app->window()->height(), 720);
    EXPECT_TRUE(app->update_frame());
}

TEST_F(ApplicationTest, EditorOverlayReplacesRootKeysWhole) {
    content.write_file("settings.ini", base_settings);
    content.write_file("ed.ini", "boot_package = \"editor/boot\"\nwin32 = { window_name = \"Editor\" }\n");
    // The option takes the name without its extension: ed reads ed.ini.
    start({"-editor-ini", "ed"});
    // Two views of one key: the id of the game's boot package is still that of settings.ini, while
    // the merged settings show the editor's.
    EXPECT_EQ(app->boot_package_id(), Id64("boot/main"));
    EXPECT_EQ(app->editor_boot_package_id(), Id64("editor/boot"));
    EXPECT_STREQ(app->settings().get("boot_package").to_string(), "editor/boot");
    // The whole win32 section was replaced: the renderer settings are gone.
    EXPECT_TRUE(app->settings().get("win32").get("renderer").is_nil());
    EXPECT_STREQ(app->settings().get("win32").get("window_name").to_string(), "Editor");
    // The 800 x 600 went with the replaced win32 section, so the default width applies.
    EXPECT_EQ(app->window()->width(), 1280);
}

TEST_F(ApplicationTest, UserSettingsSaveExactlyAndReadBack) {
    content.write_file("settings.ini", base_settings);
    start();
    ConfigTree& user = app->user_settings();
    user[String("fullscreen")].type = ConfigTree::type_bool;
    user[String("fullscreen")].bool_value = true;
    ConfigTree& res = user[String("screen_resolution")];
    res.make_array();
    res.element(0).type = ConfigTree::type_int;
    res.element(0).int_value = 1920;
    res.element(1).type = ConfigTree::type_int;
    res.element(1).int_value = 1080;
    ASSERT_TRUE(app->save_win32_user_settings());
    // The renderer filled the display keys the user lacked from the
    // settings; reading the others added nothing.
    EXPECT_EQ(user_settings_text(),
              "\nadapter_index = 2\naspect_ratio = -10e-1\nfullscreen = true\nfullscreen_output = 1\n"
              "render_settings = {\n}\nscreen_resolution = [\n\t1920\n\t1080\n]\n");

    // Ended by hand rather than with TearDown and SetUp, which would put the minimal settings.ini
    // back and lose the path of the user file. The second start then reads what was saved: 1920 x
    // 1080, not 800 x 600.
    default_allocator().delete_object(app);
    app = nullptr;
    default_allocator().delete_object(options);
    options = nullptr;
    arguments.free();
    start();
    EXPECT_EQ(app->window()->width(), 1920);
    EXPECT_EQ(app->window()->height(), 1080);
    EXPECT_TRUE(app->user_settings()[String("fullscreen")].bool_value);
}

TEST_F(ApplicationTest, AspectRatioFromSettingsThenUser) {
    content.write_file("settings.ini", std::string(render_config_line) + "win32 = { renderer = { aspect_ratio = 2 } user_settings = \"%APPDATA%/game/user.ini\" }\n");
    start();
    // After the start the ratio is still -1; the settings' 2 arrives with the first apply, and the
    // user's 1.5 wins over it at the next.
    EXPECT_EQ(app->aspect_ratio(), -1.0f);
    app->apply_win32_user_settings();
    EXPECT_EQ(app->aspect_ratio(), 2.0f);
    ConfigTree& r = app->user_settings()[String("aspect_ratio")];
    r.type = ConfigTree::type_float;
    r.float_value = 1.5f;
    app->apply_win32_user_settings();
    EXPECT_EQ(app->aspect_ratio(), 1.5f);
}

TEST_F(ApplicationTest, AppliedUserSettingsResizeTheWindow) {
    start();
    ConfigTree& resolution = app->user_settings()[String("screen_resolution")];
    resolution.make_array();
    resolution.element(0).type = ConfigTree::type_int;
    resolution.element(0).int_value = 640;
    resolution.element(1).type = ConfigTree::type_float;
    // A float element is cut, not rounded: 480.9 gives 480. Whole and fractional elements may
    // stand in one array.
    resolution.element(1).float_value = 480.9f;
    app->apply_win32_user_settings();
    EXPECT_EQ(app->window()->width(), 640);
    EXPECT_EQ(app->window()->height(), 480);
    // The resized window is centred anew: (1920 - 640) / 2 is 640.
    EXPECT_EQ(app->window()->x(), (1920 - 640) / 2);
    u32 width = 0, height = 0;
    app->render_interface()->back_buffer_size(width, height);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_TRUE(app->update_frame());
}

TEST_F(ApplicationTest, OnlyTheFirstAppDataIsReplaced) {
    // The first %APPDATA% becomes the configuration folder and the second stays as a folder of
    // that very name. Nothing in the test creates that folder, so the start or the save has to.
    content.write_file("settings.ini", std::string(render_config_line) + "win32 = { user_settings = \"%APPDATA%/%APPDATA%/u.ini\" }\n");
    start();
    ASSERT_TRUE(app->save_win32_user_settings());
    EXPECT_TRUE(std::filesystem::exists(config.path() + "/%APPDATA%/u.ini"));
}

TEST_F(ApplicationTest, FramesRunUntilTheWindowCloses) {
    start();
    EXPECT_TRUE(app->update_frame());
    EXPECT_TRUE(app->update_frame());
    EXPECT_GT(app->dt(), 0.0f);
    ::win32::post_message(app->window()->hwnd(), ::win32::WM_CLOSE, 0, 0);
    // The posted close message waits until this frame takes it; the same call then returns false,
    // which is the signal to stop calling it.
    EXPECT_FALSE(app->update_frame());
    EXPECT_TRUE(app->quitting());
}

TEST_F(ApplicationTest, InputManagerTakesTheWindowsKeysAndItsSettings) {
    ::win32::set_input_backend(::win32::InputBackend::fake);
    // The fake input backend and this setting both have to be in place before the start, which
    // creates the input devices; the value directx picks the DirectInput mouse.
    content.write_file("settings.ini", std::string(render_config_line) + "win32 = { input = { mouse = \"directx\" } }\n");
    start();
    InputManager* input = app->input_manager();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->controllers().size(), 6u);
    EXPECT_STREQ(input->mouse()->name().c_str(), "Mouse");  // the DirectInput mouse
    ::win32::post_message(app->window()->hwnd(), ::win32::WM_KEYDOWN, 'A', 1);
    EXPECT_TRUE(app->update_frame());
    EXPECT_TRUE(input->keyboard()->pressed('A'));
    // No key-up was posted, yet pressed turns false: it tells of the frame in which the key went
    // down, not of the key being held.
    EXPECT_TRUE(app->update_frame());
    EXPECT_FALSE(input->keyboard()->pressed('A'));
}

}  // namespace
}  // namespace torven
