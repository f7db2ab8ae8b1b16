// `vantor` runs the end-to-end game (content/, built by the content tools as
// loose data and as bundles) headless to its last phase and must exit 0. On
// failure the test prints the process's output and its crash report, which
// names the phase that failed. The game reads its pads, keys and mouse from
// the fake input script fake_input.txt, finds a broken save in its save
// folder, and leaves the user settings it saved for the test to read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_directory.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;

// How long one run may take under the sanitizers before it counts as hung.
constexpr int run_seconds = 240;

struct GameRun {
    int exit_code = -1;
    std::string output;
    std::string crash_report;
};

// Runs vantor with arguments, its configuration folder (where the game's
// settings put the crash report, saves and user settings) in config.
GameRun run_vantor(const std::vector<std::string>& arguments, const test::TempDirectory& config) {
    const std::string log = config / "output.txt";
    // A broken save file, which the save phase must fail to load.
    std::filesystem::create_directories(config / "vantor_e2e/saves");
    config.write_file("vantor_e2e/saves/e2e_broken.sav", std::string(64, 'Z'));
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
        setenv("VANTOR_HEADLESS", "1", 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        setenv("VANTOR_FAKE_INPUT", E2E_FAKE_INPUT, 1);
        alarm(run_seconds);
        std::vector<char*> argv{const_cast<char*>(VANTOR_EXECUTABLE)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VANTOR_EXECUTABLE, argv.data());
        _exit(127);
    }
    GameRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = config.read_file("output.txt");
    run.crash_report = config.read_file("vantor_e2e/crash_report.txt");
    return run;
}

std::string report(const GameRun& run) {
    return "exit code " + std::to_string(run.exit_code) + "\noutput:\n" + run.output + "\ncrash report:\n" +
           (run.crash_report.empty() ? std::string("(none)") : run.crash_report);
}

struct ContentBuild {
    const char* name;
    const char* option;
    const char* folder;
};

class EndToEndGame : public ::testing::TestWithParam<ContentBuild> {};

TEST_P(EndToEndGame, RunsEveryPhaseAndExitsCleanly) {
    test::TempDirectory config;
    const GameRun run = run_vantor({GetParam().option, GetParam().folder, "-@1", "solo"}, config);
    EXPECT_EQ(run.exit_code, 0) << report(run);
    EXPECT_NE(run.output.find("e2e: all phases passed"), std::string::npos) << report(run);
    EXPECT_NE(run.output.find("e2e: solo done"), std::string::npos) << report(run);
    EXPECT_TRUE(run.crash_report.empty()) << report(run);
    // Memory reports blocks that nobody gave back when it goes down.
    EXPECT_EQ(run.output.find("still holds"), std::string::npos) << report(run);
    // The settings phase saved the user settings it set.
    const std::string user_settings = config.read_file("vantor_e2e/user_settings.ini");
    for (const char* text : {"e2e_play", "e2e tester", "volume", "jump", "second"})
        EXPECT_NE(user_settings.find(text), std::string::npos) << text << " in\n" << user_settings;
}

INSTANTIATE_TEST_SUITE_P(Content, EndToEndGame,
                         ::testing::Values(ContentBuild{"loose", "-data-dir", E2E_LOOSE_DIR},
                                           ContentBuild{"bundles", "-bundle-dir", E2E_BUNDLE_DIR}),
                         [](const ::testing::TestParamInfo<ContentBuild>& info) { return info.param.name; });

}  // namespace
}  // namespace torven
