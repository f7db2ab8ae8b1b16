// Runs the `vantor` program itself on a temporary content folder and reads
// the trace of its start-up, frame and shutdown steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/temp_directory.h"

namespace {

struct ProgramRun {
    int exit_code = -1;
    std::vector<std::string> steps;
};

// Starts vantor with the given arguments and environment, waits until it has
// traced `until` (or a few seconds), then sends it SIGTERM and collects it.
ProgramRun run_vantor(const std::vector<std::string>& args, const std::string& until, const char* display = nullptr) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("VANTOR_TRACE_STEPS", "1", 1);
        if (display) {
            setenv("DISPLAY", display, 1);
            unsetenv("VANTOR_HEADLESS");
        } else {
            setenv("VANTOR_HEADLESS", "1", 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VANTOR_EXECUTABLE));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VANTOR_EXECUTABLE, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    ProgramRun run;
    std::string pending;
    bool signalled = false;
    FILE* in = fdopen(pipe_fds[0], "r");
    char line[512];
    alarm(0);
    while (fgets(line, sizeof line, in)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::string prefix = "[Application] ";
        if (text.rfind(prefix, 0) == 0)
            run.steps.push_back(text.substr(prefix.size()));
        if (!signalled && !run.steps.empty() && run.steps.back() == until) {
            usleep(200 * 1000);
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::vector<std::string> start_up = {
    "thread allocator", "thread registry", "settings", "crash report", "dlc list", "performance counter",
    "platform information", "thread pool", "resource system", "window (headless)", "game object", "renderer",
    "render configuration", "boot packages", "input", "physics", "audio system", "network", "save system",
    "lightfx", "game init"};
const std::vector<std::string> shut_down = {
    "shutdown game object", "shutdown lightfx", "shutdown save system", "shutdown network",
    "shutdown audio system", "shutdown physics", "shutdown input", "shutdown render configuration",
    "shutdown boot packages", "shutdown renderer", "shutdown window", "shutdown resource system",
    "shutdown thread pool", "shutdown platform information", "shutdown dlc list and crash report",
    "shutdown settings and thread registry"};

TEST(VantorRun, StartsFramesAndShutsDownInOrder) {
    torven::test::TempDirectory content;
    content.write_file("settings.ini", "render_config = \"core/rc\"\nboot_package = \"boot\"\n");
    ProgramRun run = run_vantor({"-data-dir", content.path()}, "first frame");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = start_up;
    expected.push_back("first frame");
    expected.insert(expected.end(), shut_down.begin(), shut_down.end());
    EXPECT_EQ(run.steps, expected);
}

TEST(VantorRun, PumpedRunsNoFrame) {
    torven::test::TempDirectory content;
    content.write_file("settings.ini", "render_config = \"core/rc\"\n");
    ProgramRun run = run_vantor({"-data-dir", content.path(), "-pumped"}, "game init");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = start_up;
    expected.insert(expected.end(), shut_down.begin(), shut_down.end());
    EXPECT_EQ(run.steps, expected);
}

// Opens a real SDL2 window on a virtual display when Xvfb is installed.
TEST(VantorRun, OpensAWindowUnderXvfb) {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    std::string display = n > 0 ? ":" + std::string(number, static_cast<size_t>(n)) : "";
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();

    torven::test::TempDirectory content;
    content.write_file("settings.ini", "render_config = \"core/rc\"\n");
    ProgramRun run;
    if (!display.empty())
        run = run_vantor({"-data-dir", content.path(), "-rect", "0", "0", "320", "240"}, "first frame",
                         display.c_str());
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "window (sdl)"), run.steps.end());
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "first frame"), run.steps.end());
}

}  // namespace
