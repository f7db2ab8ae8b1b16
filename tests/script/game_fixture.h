#pragma once
// A running application (headless, on a temporary content folder that holds
// an empty render configuration) whose game is MyGame over scripts held in
// memory, for the game layer's tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/application.h"
#include "foundation/memory/memory.h"
#include "script/my_game.h"
#include "script_test_support.h"
#include "support/render_config_content.h"
#include "support/temp_directory.h"

namespace torven::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scripts every game of a test runs on.
inline FakeScripts* g_scripts = nullptr;

inline Game* make_test_game(Application* application) {
    return application->make_new<MyGame>(application, g_scripts->source());
}

class GameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_scripts = &scripts;
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::win32::init_window_system(::win32::Backend::headless);
        write_start_content(data.path());
    }
    void TearDown() override {
        stop();
        ::win32::shutdown_window_system();
        ::unsetenv("XDG_CONFIG_HOME");
        g_scripts = nullptr;
    }

    // The scripts main (main_script) and more, and settings that name the
    // boot script (as boot_script_setting gives it), a render configuration
    // and a crash report in the content folder.
    void write_content(const std::string& main_script, const std::vector<std::pair<std::string, std::string>>& more = {},
                       const std::string& boot_script_setting = "boot_script = \"main\"\n") {
        scripts.add("main", main_script);
        for (const auto& [name, text] : more)
            scripts.add(name, text);
        data.write_file("settings.ini", boot_script_setting + "render_config = \"core/rc\"\nwin32 = {\n    crash_report = \"" +
                                            crash_report_path() + "\"\n}\n");
    }
    std::string crash_report_path() const { return data / "reports/crash.txt"; }

    // more: command-line arguments after "-data-dir <data>".
    void start(const std::vector<std::string>& more = {}) {
        arguments.push_back(String("/bin/vantor", default_allocator()));
        arguments.push_back(String("-data-dir", default_allocator()));
        arguments.push_back(String(data.path().c_str(), default_allocator()));
        for (const std::string& argument : more)
            arguments.push_back(String(argument.c_str(), default_allocator()));
        options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
        app = default_allocator().make_new<Application>(options, factory);
        app->init();
    }
    // Frames until the application quits (at most limit).
    int run_frames(int limit) {
        int frames = 0;
        while (frames < limit) {
            ++frames;
            if (!app->update_frame())
                break;
        }
        return frames;
    }
    void stop() {
        if (app)
            default_allocator().delete_object(app);
        app = nullptr;
        if (options)
            default_allocator().delete_object(options);
        options = nullptr;
        arguments.free();
    }
    MyGame& game() { return *static_cast<MyGame*>(app->game()); }
    std::vector<std::string> lua_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : LogRecorder::lines())
            if (line.rfind("Lua: ", 0) == 0)
                lines.push_back(line.substr(5));
        return lines;
    }

    GameFactory factory = &make_test_game;
    FakeScripts scripts;
    TempDirectory data;
    TempDirectory config;
    LogRecorder log;
    Array<String> arguments{default_allocator()};
    CommandLineOptions* options = nullptr;
    Application* app = nullptr;
};

}  // namespace torven::test
