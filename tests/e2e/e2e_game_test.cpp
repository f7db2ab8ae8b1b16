// Two `vantor` processes play the end-to-end game (content/, built by the
// content tools as loose data and as bundles) headless to its last phase, one
// as the LAN game's host and one as its client, and both must exit 0. The
// host's lobby is on a loopback port that was free a moment before; each
// process's own sockets take ports the system picks. On failure the test
// prints each process's output and its crash report, which names the phase
// that failed.
// The game reads its pads, keys and mouse from the fake input script
// fake_input.txt, finds a broken save in its save folder, and leaves the user
// settings it saved for the test to read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_config.h"
#include "support/free_udp_port.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace torven {
namespace {

// How long one run may take under the sanitizers before it counts as hung.
constexpr int run_seconds = 240;

struct GameRun {
    int exit_code = -1;
    std::string output;
    std::string crash_report;
};

// Starts vantor with arguments, its configuration folder (where the game's
// settings put the crash report, saves and user settings) in config and its
// output in config's output.txt.
pid_t start_vantor(const std::vector<std::string>& arguments, const test::TempDirectory& config) {
    test::prepare_game_config(config.path());
    return test::start_vantor(VANTOR_EXECUTABLE, arguments, config.path(), config / "output.txt", run_seconds,
                              &test::use_fake_input_script);
}

// Waits for the run started as pid and collects what it left in config.
GameRun finish_vantor(pid_t pid, const test::TempDirectory& config) {
    GameRun run;
    run.exit_code = test::wait_for_exit(pid);
    run.output = config.read_file("output.txt");
    run.crash_report = config.read_file("vantor_e2e/crash_report.txt");
    return run;
}

std::string report(const char* role, const GameRun& run) {
    return std::string(role) + ": exit code " + std::to_string(run.exit_code) + "\noutput:\n" + run.output +
           "\ncrash report:\n" + (run.crash_report.empty() ? std::string("(none)") : run.crash_report);
}

struct ContentBuild {
    const char* name;
    const char* option;
    const char* folder;
};

class EndToEndGame : public ::testing::TestWithParam<ContentBuild> {};

TEST_P(EndToEndGame, HostAndClientRunEveryPhaseAndExitCleanly) {
    const unsigned port = test::free_udp_port();
    ASSERT_NE(port, 0u);
    const std::string port_text = std::to_string(port);
    test::TempDirectory host_config;
    test::TempDirectory client_config;
    // The client may reach the LAN game first: it asks the lobby again until
    // the host answers.
    const ContentBuild& build = GetParam();
    const pid_t host = start_vantor({build.option, build.folder, "-@1", "host", "-@2", port_text}, host_config);
    const pid_t client = start_vantor({build.option, build.folder, "-@1", "client", "-@2", port_text}, client_config);
    const GameRun runs[2] = {finish_vantor(host, host_config), finish_vantor(client, client_config)};
    const char* const roles[2] = {"host", "client"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(roles[i]);
        const GameRun& run = runs[i];
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.output.find("e2e: all phases passed"), std::string::npos);
        EXPECT_NE(run.output.find("e2e: lan: the " + std::string(roles[i]) + " left cleanly,"), std::string::npos);
        EXPECT_NE(run.output.find("e2e: " + std::string(roles[i]) + " done"), std::string::npos);
        EXPECT_TRUE(run.crash_report.empty());
        // Memory reports blocks that nobody gave back when it goes down.
        EXPECT_EQ(run.output.find("still holds"), std::string::npos);
    }
    // The settings phase saved the user settings it set.
    for (const test::TempDirectory* config : {&host_config, &client_config}) {
        const std::string user_settings = config->read_file("vantor_e2e/user_settings.ini");
        for (const char* text : {"e2e_play", "e2e tester", "volume", "jump", "second"})
            EXPECT_NE(user_settings.find(text), std::string::npos) << text << " in\n" << user_settings;
    }
    if (HasFailure())
        ADD_FAILURE() << "what the runs left:\n" << report(roles[0], runs[0]) << "\n" << report(roles[1], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(Content, EndToEndGame,
                         ::testing::Values(ContentBuild{"loose", "-data-dir", E2E_LOOSE_DIR},
                                           ContentBuild{"bundles", "-bundle-dir", E2E_BUNDLE_DIR}),
                         [](const ::testing::TestParamInfo<ContentBuild>& info) { return info.param.name; });

}  // namespace
}  // namespace torven
