#pragma once
// The fixture of tests that run a game in their own process as
// `vantor -data-dir DIR -rect 0 0 WIDTH HEIGHT` runs it: the window system
// headless, the configuration folder (user settings, crash report) the
// test's own, and the application with the game layer and its boot script.
//
//   class SampleGame : public test::GameInProcess {};
//   TEST_F(SampleGame, X) { start(VANTOR_SAMPLE_CONTENT_BUILT, 128, 72); app->update_frame(); }

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "application/application.h"
#include "foundation/memory/memory.h"
#include "script/my_game.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"

namespace torven::test {

class GameInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LP_NUM_THREADS", "0", 0);
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::win32::init_window_system(::win32::Backend::headless);
    }
    void TearDown() override {
        if (app)
            default_allocator().delete_object(app);
        if (options)
            default_allocator().delete_object(options);
        arguments.free();
        ::win32::shutdown_window_system();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Makes the application on the built content data_dir, with a window of
    // width x height pixels and the game the factory makes, and initialises
    // it (its boot script's init runs).
    void start(const char* data_dir, u32 width, u32 height, GameFactory factory = &make_my_game) {
        const std::string w = std::to_string(width);
        const std::string h = std::to_string(height);
        for (const char* a : {"/bin/vantor", "-data-dir", data_dir, "-rect", "0", "0", w.c_str(), h.c_str()})
            arguments.push_back(String(a, default_allocator()));
        options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
        app = default_allocator().make_new<Application>(options, factory);
        app->init();
    }

    TempDirectory config;
    Array<String> arguments{default_allocator()};
    CommandLineOptions* options = nullptr;
    Application* app = nullptr;
};

}  // namespace torven::test
