// The README's run command without a display: scripts/run_headless.sh runs
// the sample for some seconds and stops it with one request, and the game
// must shut down cleanly (its shutdown callback prints its frame count) and
// the script end with the game's status, also on a busy machine and when
// the user stops it early with Ctrl-C. Each run is started in a process
// group of its own, as a terminal starts a foreground job; whatever is left
// of the group afterwards is killed by its group id.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content/content_fixture.h"
#include "content/resource_encoders.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using Clock = std::chrono::steady_clock;

// What the sample prints when it starts its frames, and what a game's
// shutdown callback prints: the sample's and the small game's of the timed
// runs.
constexpr const char* started_line = "[Lua] sample: started\n";

bool has_shutdown_line(const std::string& log) {
    for (const auto& [head, words] :
         {std::pair{"[Lua] sample: ", " frames in "}, std::pair{"[Lua] shutdown after ", " frames"}})
        for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
            const size_t end = log.find('\n', at);
            if (log.substr(at, end - at).find(words) != std::string::npos)
                return true;
        }
    return false;
}

// A game that starts in a moment even under the sanitizers on a busy
// machine: the smallest content a start needs, with a boot script that
// counts its frames.
void write_small_game(const TempDirectory& dir) {
    content::ContentProject project = content::boot_fixture_project();
    for (auto& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = content::encode_lua_resource(R"(
local frames = 0
function init() end
function update(dt) frames = frames + 1 end
function render() end
function shutdown() print("shutdown after " .. frames .. " frames") end
)");
    std::string error;
    ASSERT_TRUE(content::write_project(project, dir.path(), content::ContentMode::loose, {}, &error)) << error;
}

// A process that keeps a processor busy until it is killed by its pid.
class BusyProcess {
public:
    BusyProcess() {
        pid_ = fork();
        if (pid_ == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            execlp("yes", "yes", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~BusyProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;

private:
    pid_t pid_ = -1;
};

// One run of the script, the leader of its own process group.
class ScriptRun {
public:
    ScriptRun(const TempDirectory& work, const std::string& name, int seconds,
              const std::string& content = VANTOR_SAMPLE_CONTENT_BUILT)
        : log_(work / (name + ".log")) {
        const std::string config = work / (name + "-config");
        const std::string seconds_text = std::to_string(seconds);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("LP_NUM_THREADS", "2", 1);
            setenv("VANTOR_TRACE_STEPS", "1", 1);  // its first frame is told by a line
            const char* script = VANTOR_SOURCE_DIR "/scripts/run_headless.sh";
            execl(script, script, seconds_text.c_str(), VANTOR_EXECUTABLE, "-data-dir", content.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0)
            setpgid(pid_, pid_);  // also here: the group exists before any signal is sent to it
    }
    ~ScriptRun() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            if (status_ == -1)
                waitpid(pid_, nullptr, 0);
        }
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Collects the script if it has ended; true once it has.
    bool ended() {
        int status = 0;
        if (status_ == -1 && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return status_ != -1;
    }
    // The script's exit code (128 + the signal that ended it), or -1 while
    // it runs.
    int code() const {
        if (status_ == -1)
            return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    // Whether any process of the run's group is still there.
    bool group_left() const { return kill(-pid_, 0) == 0 || errno != ESRCH; }

private:
    std::string log_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits until every run has ended or the time is up.
void wait_for(std::vector<ScriptRun*> runs, std::chrono::seconds most) {
    const Clock::time_point until = Clock::now() + most;
    for (;;) {
        bool all = true;
        for (ScriptRun* run : runs)
            all = run->ended() && all;
        if (all || Clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Ten timed runs beside three busy processes, two at a time: each ends with
// status 0 and the game's shutdown line. The game's stop request is sent
// once; before, the run command's time limit sent it to the game and again
// to its process group, and the copy ended the game at once (143). A stop
// request before the first frame ends a game at once, and under the
// sanitizers on a busy machine the sample may take longer than the
// README's five seconds to start (half a minute was seen): these runs take
// the small game, which starts within seconds there, and last fifteen.
constexpr int timed_run_seconds = 15;

TEST(RunCommand, TenHeadlessRunsBesideBusyProcessesAllShutDownCleanly) {
    TempDirectory work, game;
    write_small_game(game);
    std::vector<std::unique_ptr<BusyProcess>> busy;
    for (int i = 0; i < 3; ++i)
        busy.push_back(std::make_unique<BusyProcess>());
    constexpr int at_once = 2;
    for (int round = 0; round < 10 / at_once; ++round) {
        std::vector<std::unique_ptr<ScriptRun>> runs;
        std::vector<ScriptRun*> waiting;
        for (int i = 0; i < at_once; ++i) {
            const std::string name = "run" + std::to_string(round * at_once + i);
            runs.push_back(std::make_unique<ScriptRun>(work, name, timed_run_seconds, game.path()));
            waiting.push_back(runs.back().get());
        }
        wait_for(waiting, std::chrono::seconds(timed_run_seconds + 120));
        for (const auto& run : runs) {
            const std::string text = run->output();
            EXPECT_NE(text.find("[Application] first frame\n"), std::string::npos)
                << "stopped before its first frame: its start-up took longer than the run\n"
                << text;
            EXPECT_EQ(run->code(), 0) << text;
            EXPECT_TRUE(has_shutdown_line(text)) << text;
            EXPECT_FALSE(run->group_left()) << "a process of the run outlived it:\n" << text;
        }
    }
}

// A request to stop early: Ctrl-C in a terminal (SIGINT to the foreground
// process group: the script and the game) or a stop request to the script
// alone. The game shuts down cleanly at once, the script waits for it and
// ends with its status, and nothing of the run is left.
struct EarlyStop {
    const char* name;
    int signal_number;
    bool to_the_group;
};

void PrintTo(const EarlyStop& row, std::ostream* out) { *out << row.name; }

class RunCommandStopped : public ::testing::TestWithParam<EarlyStop> {};

TEST_P(RunCommandStopped, TheGameShutsDownCleanlyAndTheScriptEndsWithItsStatus) {
    const EarlyStop& row = GetParam();
    TempDirectory work;
    ScriptRun run(work, "run", 60);
    ASSERT_GT(run.pid(), 0);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(90);
    while (run.output().find(started_line) == std::string::npos && !run.ended() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(run.ended()) << run.output();
    ASSERT_NE(run.output().find(started_line), std::string::npos) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(row.to_the_group ? -run.pid() : run.pid(), row.signal_number);
    wait_for({&run}, std::chrono::seconds(30));
    const std::string text = run.output();
    ASSERT_TRUE(run.ended()) << "the script did not end 30 s after it was stopped:\n" << text;
    EXPECT_EQ(run.code(), 0) << text;
    EXPECT_TRUE(has_shutdown_line(text)) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(run.group_left()) << "a process of the run outlived it:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Rows, RunCommandStopped,
                         ::testing::Values(EarlyStop{"CtrlC", SIGINT, true},
                                           EarlyStop{"StopRequestToTheScript", SIGTERM, false}),
                         [](const ::testing::TestParamInfo<EarlyStop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torven::test
