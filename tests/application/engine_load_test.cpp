// The sample run by several `vantor` processes at once on two processors
// (llvmpipe on two threads of its own), headless, each stopped a few
// seconds into its frames: every one must reach its frames, end cleanly at
// the stop request and leave nothing for the sanitizers of its build to
// report (they end the process with an error status). A run that never
// ends is ended by its alarm, which fails it. The longer form of this, many
// processes for minutes under the sanitizers and glibc's heap checks, is
// what found the faults this guards against; this is its short form. The
// threading tests' build runs it too, on its own `vantor`: two processes
// there, each several times slower under ThreadSanitizer, and any report of
// a sanitizer in a log fails the run even where the process's exit status
// hides it. The same runs in a window, on an Xvfb of the test's own: there
// the main thread pumps the window's events while the render thread
// presents to it, and the stop requests fall at different moments of the
// frames (one as soon as the first frame has begun, while the first frames
// are presented).

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/display_required.h"
#include "support/temp_directory.h"
#include "support/x_server.h"
#include "support/vantor_process.h"

namespace torven::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_log(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first two processors this process may run on.
cpu_set_t two_processors() {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int i = 0, taken = 0; i < CPU_SETSIZE && taken < 2; ++i)
        if (CPU_ISSET(i, &allowed)) {
            CPU_SET(i, &chosen);
            ++taken;
        }
    return chosen;
}

// The races inside the uninstrumented GL driver that ThreadSanitizer sees
// are left out as the test command leaves them out, also where the test
// runs without its options.
void use_the_thread_suppressions() {
    const char* options = std::getenv("TSAN_OPTIONS");
    std::string with = options ? options : "";
    if (with.find("suppressions=") != std::string::npos)
        return;
    with += std::string(with.empty() ? "" : ":") + "suppressions=" VANTOR_SOURCE_DIR "/tests/tsan.supp";
    setenv("TSAN_OPTIONS", with.c_str(), 1);
}

cpu_set_t pinned;
// The X display of the window runs; empty: the runs are headless.
std::string window_display;
void pin_to_two_processors() {
    sched_setaffinity(0, sizeof pinned, &pinned);
    setenv("LP_NUM_THREADS", "2", 1);
    use_the_thread_suppressions();
    if (!window_display.empty()) {
        setenv("DISPLAY", window_display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VANTOR_HEADLESS");
        setenv("VANTOR_TRACE_STEPS", "1", 1);  // its first frame is told by a line
    }
}

// Under ThreadSanitizer a process takes several times the time and memory.
#if defined(__SANITIZE_THREAD__)
constexpr int processes_at_once = 2;
#else
constexpr int processes_at_once = 4;
#endif

// What a sanitizer prints first in a report.
bool has_sanitizer_report(const std::string& log) {
    for (const char* head : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:"})
        if (log.find(head) != std::string::npos)
            return true;
    return false;
}

struct ProcessRun {
    std::string log;
    pid_t pid = -1;
    Clock::time_point started_frames{};
    bool stopped = false;
    int code = -1;
};

// Runs the sample in `processes` processes at once, each prepared by
// prepare in its child, and stops each once its game has run for
// frames_for; the runs once all have ended. Staggered: each is stopped that
// long after its first frame, the first at once and the others at even
// steps up to frames_for (a stop before the first frame ends a process at
// once, as it should, so the frames must have begun). The alarm of
// start_vantor ends one that hangs.
// Another game than the sample: its options and the line that tells that
// its frames have begun.
struct Game {
    std::vector<std::string> arguments;
    const char* started;
};
const Game the_sample{{"-data-dir", VANTOR_SAMPLE_CONTENT_BUILT}, "[Lua] sample: started\n"};

std::vector<ProcessRun> run_and_stop(const TempDirectory& work, int processes, void (*prepare)(),
                                     std::chrono::milliseconds frames_for, bool staggered,
                                     const Game& game = the_sample) {
    std::vector<ProcessRun> runs(processes);
    for (int i = 0; i < processes; ++i) {
        runs[i].log = work / ("run" + std::to_string(i) + ".log");
        const std::string config = work / ("config" + std::to_string(i));
        runs[i].pid = start_vantor(VANTOR_EXECUTABLE, game.arguments, config, runs[i].log, 240, prepare);
        if (runs[i].pid <= 0)
            ADD_FAILURE() << "vantor did not start";
    }
    const char* started = staggered ? "[Application] first frame\n" : game.started;
    for (int left = processes; left > 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (ProcessRun& run : runs) {
            if (run.code != -1)
                continue;
            int status = 0;
            if (run.pid <= 0 || waitpid(run.pid, &status, WNOHANG) == run.pid) {
                run.code = run.pid <= 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                --left;
                continue;
            }
            if (run.started_frames == Clock::time_point{} && read_log(run.log).find(started) != std::string::npos)
                run.started_frames = Clock::now();
            const auto own_time = staggered ? frames_for * (&run - runs.data()) / (processes - 1) : frames_for;
            if (!run.stopped && run.started_frames != Clock::time_point{} &&
                Clock::now() - run.started_frames >= own_time) {
                kill(run.pid, SIGTERM);
                run.stopped = true;
            }
        }
    }
    return runs;
}

// Runs the sample in processes_at_once processes at once (see run_and_stop)
// and checks that each ended cleanly at its stop request with no report of
// a sanitizer.
void run_samples_at_once(std::chrono::milliseconds frames_for, bool staggered) {
    pinned = two_processors();
    TempDirectory work;
    for (const ProcessRun& run : run_and_stop(work, processes_at_once, &pin_to_two_processors, frames_for, staggered)) {
        const std::string text = read_log(run.log);
        EXPECT_TRUE(run.stopped) << "it ended before it was stopped:\n" << text;
        EXPECT_EQ(run.code, 0) << text;
        EXPECT_FALSE(has_sanitizer_report(text)) << text;
        if (!window_display.empty()) {
            EXPECT_EQ(text.find("the game runs headless"), std::string::npos) << text;
        }
    }
}

TEST(EngineUnderLoad, SeveralSamplesAtOnceOnTwoProcessorsStartRunAndStopCleanly) {
    window_display.clear();
    run_samples_at_once(std::chrono::seconds(2), false);
}

TEST(EngineUnderLoad, SeveralSamplesInWindowsAtOnceOnTwoProcessorsStartRunAndStopCleanly) {
    if (!program_on_path("Xvfb"))
        VANTOR_DISPLAY_UNAVAILABLE("Xvfb is not installed");
    XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    window_display = server.display;
    run_samples_at_once(std::chrono::seconds(2), true);
    window_display.clear();
}

// The GL driver (llvmpipe) ends each scene with a fence that its rasteriser
// threads mark done under the fence's mutex; its context thread reads the
// mark without the mutex and once it reads "done" may free the fence while
// the last thread still holds it (the device keeps a sync on each scene it
// ends, so that the driver does not). The preloaded check library widens
// that window to 10 ms and reports a mutex destroyed while held: the first
// seconds of the sample and of crowds of 100 and 4,000 boxes (the frame
// bench's crowd content), headless and in a window, where the driver freed
// such fences, must bring no report.
struct FenceRun {
    const char* name;
    const char* settings;  // the crowd content's settings file; null: the sample
    const char* started;
    bool window;
};

void PrintTo(const FenceRun& row, std::ostream* out) { *out << row.name; }

class DriverFence : public ::testing::TestWithParam<FenceRun> {};

TEST_P(DriverFence, NoFenceOfTheDriverIsFreedWhileARasteriserThreadStillHoldsIt) {
    const FenceRun& row = GetParam();
    std::unique_ptr<XServer> server;
    window_display.clear();
    if (row.window) {
        if (!program_on_path("Xvfb"))
            VANTOR_DISPLAY_UNAVAILABLE("Xvfb is not installed");
        server = std::make_unique<XServer>();
        ASSERT_TRUE(server->start()) << "Xvfb did not start";
        window_display = server->display;
    }
    const Game game = row.settings ? Game{{"-data-dir", VANTOR_CROWD_CONTENT_BUILT, "-ini", row.settings}, row.started}
                                   : the_sample;
    pinned = two_processors();
    TempDirectory work;
    const std::vector<ProcessRun> runs = run_and_stop(
        work, 1,
        [] {
            pin_to_two_processors();
            setenv("LD_PRELOAD", VANTOR_DRIVER_FENCE_CHECK, 1);
        },
        std::chrono::seconds(4), false, game);
    window_display.clear();
    const ProcessRun& run = runs.front();
    const std::string text = read_log(run.log);
    ASSERT_NE(text.find("driver fence check: loaded"), std::string::npos) << text;
    EXPECT_TRUE(run.stopped) << "it ended before it was stopped:\n" << text;
    EXPECT_EQ(run.code, 0) << text;
    EXPECT_EQ(text.find("destroyed while a thread held it"), std::string::npos) << text;
    EXPECT_FALSE(has_sanitizer_report(text)) << text;
    if (row.window) {
        EXPECT_EQ(text.find("the game runs headless"), std::string::npos) << text;
    }
}

// Under ThreadSanitizer the crowds would take minutes to start: the sample
// alone.
const FenceRun fence_runs[] = {
    {"SampleHeadless", nullptr, nullptr, false},
    {"SampleInAWindow", nullptr, nullptr, true},
#if !defined(__SANITIZE_THREAD__)
    {"HundredBoxesHeadless", "settings_100", "[Lua] crowd: 100 units\n", false},
    {"HundredBoxesInAWindow", "settings_100", "[Lua] crowd: 100 units\n", true},
    {"FourThousandBoxesHeadless", "settings_4000", "[Lua] crowd: 4000 units\n", false},
    {"FourThousandBoxesInAWindow", "settings_4000", "[Lua] crowd: 4000 units\n", true},
#endif
};

INSTANTIATE_TEST_SUITE_P(ScenesAndModes, DriverFence, ::testing::ValuesIn(fence_runs),
                         [](const ::testing::TestParamInfo<FenceRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torven::test
