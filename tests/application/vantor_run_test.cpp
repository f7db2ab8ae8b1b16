// Runs the `vantor` program itself on a temporary content folder and reads
// the trace of its start-up, frame and shutdown steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "content/content_fixture.h"
#include "content/resource_encoders.h"
#include "support/display_required.h"
#include "support/temp_directory.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct ProgramRun {
    int exit_code = -1;
    std::vector<std::string> steps;  // the [Application] lines
    std::vector<std::string> lua;    // what the scripts printed
};

// Starts vantor with the given arguments and environment, waits until it has
// traced `until` (or a few seconds), runs `meanwhile`, then sends it SIGTERM
// and collects it.
ProgramRun run_vantor(const std::vector<std::string>& args, const std::string& until, const char* display = nullptr,
                      const std::function<void()>& meanwhile = {}) {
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
    std::thread waiter;
    FILE* in = fdopen(pipe_fds[0], "r");
    char line[512];
    alarm(0);
    while (fgets(line, sizeof line, in)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::string prefix = "[Application] ";
        const std::string lua_prefix = "[Lua] ";
        if (text.rfind(prefix, 0) == 0)
            run.steps.push_back(text.substr(prefix.size()));
        else if (text.rfind(lua_prefix, 0) == 0)
            run.lua.push_back(text.substr(lua_prefix.size()));
        if (!signalled && !run.steps.empty() && run.steps.back() == until) {
            // The lines keep being read while `meanwhile` runs: a full pipe
            // would stop the program in the middle of its frames.
            waiter = std::thread([pid, &meanwhile] {
                usleep(200 * 1000);
                if (meanwhile)
                    meanwhile();
                kill(pid, SIGTERM);
            });
            signalled = true;
        }
    }
    if (waiter.joinable())
        waiter.join();
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The smallest content a start needs, in either form, with boot script as
// the "main" script.
void write_content(const torven::test::TempDirectory& dir, torven::content::ContentMode mode, const std::string& boot_script) {
    torven::content::ContentProject project = torven::content::boot_fixture_project();
    for (auto& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = torven::content::encode_lua_resource(boot_script);
    std::string error;
    ASSERT_TRUE(torven::content::write_project(project, dir.path(), mode, {}, &error)) << error;
}

// Black pixels among those of a rectangle of the display's screen.
struct ScreenCounts {
    int total = 0;
    int black = 0;
};
ScreenCounts count_screen_pixels(const char* display_name, int x, int y, int width, int height) {
    ScreenCounts counts;
    Display* display = XOpenDisplay(display_name);
    if (!display)
        return counts;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                ++counts.total;
                counts.black += (XGetPixel(image, column, row) & 0xFFFFFF) == 0 ? 1 : 0;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return counts;
}

// Maps a white window over a rectangle of the screen for a moment and takes
// it away again: what lay below shows white until it is drawn anew.
void paint_over(const char* display_name, int x, int y, int width, int height) {
    Display* display = XOpenDisplay(display_name);
    if (!display)
        return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    ::Window cover = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    usleep(100 * 1000);
    XDestroyWindow(display, cover);
    XSync(display, False);
    XCloseDisplay(display);
}

const char* idle_script = R"(
function init() print("init") end
function update(dt) end
function render() end
function shutdown() print("shutdown") end
)";

const std::vector<std::string> start_up = {
    "thread allocator", "thread registry", "settings", "crash report", "dlc list", "performance counter",
    "platform information", "thread pool", "resource system", "window (headless)", "game object", "renderer",
    "render configuration", "boot packages", "input", "physics", "audio system", "network", "save system",
    "lightfx", "game init"};
const std::vector<std::string> shut_down = {
    "shutdown game object", "shutdown worlds", "shutdown lightfx", "shutdown save system", "shutdown network",
    "shutdown audio system", "shutdown physics", "shutdown input", "shutdown render configuration",
    "shutdown boot packages", "shutdown renderer", "shutdown window", "shutdown resource system",
    "shutdown thread pool", "shutdown platform information", "shutdown dlc list and crash report",
    "shutdown settings and thread registry"};

TEST(VantorRun, StartsFramesAndShutsDownInOrder) {
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, idle_script);
    ProgramRun run = run_vantor({"-data-dir", content.path()}, "first frame");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = start_up;
    expected.push_back("first frame");
    expected.insert(expected.end(), shut_down.begin(), shut_down.end());
    EXPECT_EQ(run.steps, expected);
    EXPECT_EQ(run.lua, (std::vector<std::string>{"init", "shutdown"}));
}

// The boot package comes from loose data or from bundles; the boot script
// counts frames and ends the program itself.
class VantorContentRun : public ::testing::TestWithParam<torven::content::ContentMode> {};

TEST_P(VantorContentRun, BootScriptRunsAndQuits) {
    torven::test::TempDirectory content;
    write_content(content, GetParam(), R"(
local frames = 0
function init() print("init") end
function update(dt)
    frames = frames + 1
    print("frame " .. frames)
    if frames == 3 then Application.quit() end
end
function render() end
function shutdown() print("shutdown after " .. frames) end
)");
    const char* root_option = GetParam() == torven::content::ContentMode::bundle ? "-bundle-dir" : "-data-dir";
    ProgramRun run = run_vantor({root_option, content.path()}, "never");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lua, (std::vector<std::string>{"init", "frame 1", "frame 2", "frame 3", "shutdown after 3"}));
}

INSTANTIATE_TEST_SUITE_P(BothModes, VantorContentRun,
                         ::testing::Values(torven::content::ContentMode::loose, torven::content::ContentMode::bundle));

TEST(VantorRun, PumpedRunsNoFrame) {
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose,
                  "function init() end function update(dt) print('update') end function render() end "
                  "function shutdown() end");
    ProgramRun run = run_vantor({"-data-dir", content.path(), "-pumped"}, "game init");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = start_up;
    expected.insert(expected.end(), shut_down.begin(), shut_down.end());
    EXPECT_EQ(run.steps, expected);
    EXPECT_TRUE(run.lua.empty()) << "a pumped frame updated the game";
}

// A display named but not there (no server on it): the run goes on
// headless and says so once, naming the display.
TEST(VantorRun, ADisplayThatIsNotThereIsNamedOnce) {
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, idle_script);
    int number = 59317;
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
        ++number;
    const std::string display = ":" + std::to_string(number);
    ProgramRun run = run_vantor({"-data-dir", content.path()}, "first frame", display.c_str());
    EXPECT_EQ(run.exit_code, 0);
    const std::string opening = "the display \"" + display + "\" could not be opened (";
    const std::string closing = "); the game runs headless, without a window";
    const auto said = std::count_if(run.steps.begin(), run.steps.end(), [&](const std::string& line) {
        return line.rfind(opening, 0) == 0 && line.size() > opening.size() + closing.size() &&
               line.compare(line.size() - closing.size(), closing.size(), closing) == 0;
    });
    EXPECT_EQ(said, 1);
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "window (headless)"), run.steps.end());
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "first frame"), run.steps.end());
}

// One run of the program in a 320x240 window on a fresh Xvfb screen, with
// what the screen showed inside and beside the window once it had been
// painted over.
struct WindowedRun {
    bool server_started = false;
    bool server_lost = false;  // the server had gone before the screen was read
    int server_status = 0;     // its wait status when it had gone
    ProgramRun run;
    ScreenCounts inside, outside;
};
WindowedRun run_in_xvfb_window(const std::string& content, const std::string& server_log) {
    WindowedRun result;
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        int log_fd = open(server_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        std::string fd = std::to_string(fds[1]);
        // -noreset: the server keeps running when its last client goes
        // (the screen is read by clients of their own after the program's).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-retro", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    std::string display = n > 0 ? ":" + std::string(number, static_cast<size_t>(n)) : "";
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    result.server_started = !display.empty();
    if (result.server_started)
        result.run = run_vantor({"-data-dir", content, "-rect", "0", "0", "320", "240"}, "first frame",
                                display.c_str(), [&] {
                                    paint_over(display.c_str(), 0, 0, 320, 240);
                                    // Frames keep coming; on a loaded machine the next
                                    // one may take a while, so look again for up to 10 s.
                                    for (int tries = 0; tries < 100; ++tries) {
                                        usleep(100 * 1000);
                                        result.inside = count_screen_pixels(display.c_str(), 0, 0, 320, 240);
                                        if (result.inside.total > 0 && result.inside.black == result.inside.total)
                                            break;
                                    }
                                    result.outside = count_screen_pixels(display.c_str(), 400, 300, 64, 64);
                                    result.server_lost = waitpid(xvfb, &result.server_status, WNOHANG) == xvfb;
                                });
    if (!result.server_lost) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}

// Opens a real SDL2 window on a virtual display and presents into it.
TEST(VantorRun, OpensAWindowAndPresentsClearedFramesUnderXvfb) {
    if (!torven::test::program_on_path("Xvfb"))
        VANTOR_DISPLAY_UNAVAILABLE("Xvfb is not installed");
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, idle_script);
    // A virtual server that goes away under a heavily loaded machine is not
    // the program's failure: such a run is repeated on a new server, up to
    // three runs in all, each time with what the server said.
    torven::test::TempDirectory server_folder;
    const std::string server_log = server_folder.path() + "/xvfb.log";
    WindowedRun attempt;
    for (int run = 0; run < 3; ++run) {
        attempt = run_in_xvfb_window(content.path(), server_log);
        if (!attempt.server_lost)
            break;
        const std::string said = server_folder.read_file("xvfb.log");
        std::fprintf(stderr, "the X server went away during the run (wait status %#x); it said:\n%s\n",
                     static_cast<unsigned>(attempt.server_status), said.c_str());
    }
    ASSERT_TRUE(attempt.server_started) << "Xvfb did not start";
    ASSERT_FALSE(attempt.server_lost) << "the X server went away in three runs";
    const ProgramRun& run = attempt.run;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "window (sdl)"), run.steps.end());
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), "first frame"), run.steps.end());
    // The window shows the frames presented after it was painted over,
    // cleared to black; the screen around it keeps the server's patterned
    // background.
    EXPECT_EQ(attempt.inside.total, 320 * 240);
    EXPECT_EQ(attempt.inside.black, attempt.inside.total);
    EXPECT_GT(attempt.outside.total, 0);
    EXPECT_LT(attempt.outside.black, attempt.outside.total);
}

// A run of the program whose output goes to a file, stopped by the test.
struct StoppedRun {
    pid_t pid = -1;
    std::string log;
    // The wait status, once collected.
    int status = -1;

    StoppedRun(const std::vector<std::string>& args, const std::string& log_path, const char* display) : log(log_path) {
        pid = fork();
        if (pid == 0) {
            const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
            if (display) {
                setenv("DISPLAY", display, 1);
                unsetenv("WAYLAND_DISPLAY");
                unsetenv("VANTOR_HEADLESS");
            } else {
                setenv("VANTOR_HEADLESS", "1", 1);
            }
            std::vector<char*> argv{const_cast<char*>(VANTOR_EXECUTABLE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VANTOR_EXECUTABLE, argv.data());
            _exit(127);
        }
    }
    ~StoppedRun() {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // True once the program has ended (within seconds).
    bool ended_within(double seconds) {
        for (int waited = 0; status == -1 && waited < seconds * 100; ++waited) {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid)
                status = s;
            else
                usleep(10 * 1000);
        }
        return status != -1;
    }
    std::string output() const {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Waits up to seconds for the line in the output.
    bool said(const std::string& line, double seconds) const {
        for (int waited = 0; waited < seconds * 100; ++waited) {
            if (output().find(line + "\n") != std::string::npos)
                return true;
            usleep(10 * 1000);
        }
        return false;
    }
};

// A stop request while the display is being opened (an X server that takes
// the connection and never answers, as one that resets at that moment
// does) ends the program at once: no frame loop is there to hear it.
TEST(VantorRun, AStopRequestBeforeTheFrameLoopEndsTheProgramAtOnce) {
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, idle_script);
    // A silent "server" on a display's TCP port of the loopback address.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int number = 40;
    for (; number < 100; ++number) {
        address.sin_port = htons(static_cast<uint16_t>(6000 + number));
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
    }
    ASSERT_LT(number, 100) << "no free display port";
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string display = "127.0.0.1:" + std::to_string(number);
    torven::test::TempDirectory logs;
    StoppedRun run({"-data-dir", content.path()}, logs.path() + "/run.log", display.c_str());
    ASSERT_GT(run.pid, 0);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "the program never opened the display:\n" << run.output();
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    usleep(200 * 1000);
    EXPECT_FALSE(run.ended_within(0)) << run.output();
    kill(run.pid, SIGTERM);
    EXPECT_TRUE(run.ended_within(10)) << "a stop request left the program waiting for the display";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << "wait status " << run.status;
    close(connection);
    close(listener);
}

// In the frame loop the first stop request ends the game cleanly at the
// next frame; a frame that never ends is ended by a second request.
TEST(VantorRun, ASecondStopRequestEndsAFrameThatNeverEnds) {
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, R"(
local frames = 0
function init() end
function update(dt)
    frames = frames + 1
    if frames == 3 then
        print("spinning")
        while true do end
    end
end
function render() end
function shutdown() print("shutdown") end
)");
    torven::test::TempDirectory logs;
    StoppedRun run({"-data-dir", content.path()}, logs.path() + "/run.log", nullptr);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.said("[Lua] spinning", 60)) << run.output();
    kill(run.pid, SIGTERM);
    EXPECT_FALSE(run.ended_within(1)) << "the first request did not wait for the frame: " << run.output();
    kill(run.pid, SIGTERM);
    EXPECT_TRUE(run.ended_within(10)) << "a second stop request left the frame running";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << "wait status " << run.status;
    EXPECT_EQ(run.output().find("[Lua] shutdown"), std::string::npos);
}


// One stop request often comes as several signals at once: a terminal's
// Ctrl-C reaches every process of its group, a supervisor signals the
// process and then its group. Those that arrive within half a second of the
// first are copies of it; a later one is a second request, which ends a
// frame that never ends at once.
struct StopSignals {
    const char* name;
    bool spinning;           // the game's third frame never ends
    int first, second;       // the signals sent
    int gap_ms;              // between them
    bool second_ends_it;     // at once, by its signal
};

void PrintTo(const StopSignals& row, std::ostream* out) { *out << row.name; }

class VantorStopSignals : public ::testing::TestWithParam<StopSignals> {};

TEST_P(VantorStopSignals, CopiesOfOneRequestAreOneRequest) {
    const StopSignals& row = GetParam();
    torven::test::TempDirectory content;
    write_content(content, torven::content::ContentMode::loose, std::string(R"(
local frames = 0
function init() end
function update(dt)
    frames = frames + 1
    if frames == 3 then
        print("third frame")
        while )") + (row.spinning ? "true" : "false") + R"( do end
    end
end
function render() end
function shutdown() print("shutdown") end
)");
    torven::test::TempDirectory logs;
    StoppedRun run({"-data-dir", content.path()}, logs.path() + "/run.log", nullptr);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.said("[Lua] third frame", 60)) << run.output();
    kill(run.pid, row.first);
    usleep(static_cast<useconds_t>(row.gap_ms) * 1000);
    kill(run.pid, row.second);
    if (row.second_ends_it) {
        EXPECT_TRUE(run.ended_within(10)) << "a second stop request left the frame running";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == row.second) << "wait status " << run.status;
        EXPECT_EQ(run.output().find("[Lua] shutdown"), std::string::npos);
    } else if (row.spinning) {
        EXPECT_FALSE(run.ended_within(1)) << "a copy of the first request ended the program: " << run.output();
        // A request well after the first is a second one.
        kill(run.pid, SIGTERM);
        EXPECT_TRUE(run.ended_within(10)) << "a second stop request left the frame running";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << "wait status " << run.status;
    } else {
        ASSERT_TRUE(run.ended_within(30)) << run.output();
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status << "\n"
                                                                            << run.output();
        EXPECT_NE(run.output().find("[Lua] shutdown"), std::string::npos) << run.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VantorStopSignals,
    ::testing::Values(StopSignals{"InterruptAndStopTogether", false, SIGINT, SIGTERM, 0, false},
                      StopSignals{"StopAndStopTogether", false, SIGTERM, SIGTERM, 0, false},
                      StopSignals{"StopAndInterruptATenthApart", false, SIGTERM, SIGINT, 100, false},
                      StopSignals{"ACopyAFifthLaterInAFrameThatNeverEnds", true, SIGTERM, SIGTERM, 200, false},
                      StopSignals{"ASecondRequestLaterEndsAFrameThatNeverEnds", true, SIGTERM, SIGINT, 800, true}),
    [](const ::testing::TestParamInfo<StopSignals>& info) { return std::string(info.param.name); });

}  // namespace
