// The end-to-end game's frames (the loose content, "-@1 solo") run in this
// program as `vantor` runs them, headless on the real device, measured:
//
//   - frame time (the wall time of Application::update_frame, summed over
//     every frame of the game) with 2 pool worker threads and with all of
//     them (processors - 2), each as a ratio to 1 worker thread. The pool
//     takes its size from the processors the process may run on, so each
//     run is a child process limited to workers + 2 processors (the main
//     and render threads keep theirs);
//   - the share of frame time spent in each subsystem's script functions:
//     in one more run (all workers) every C function of every script
//     module table is wrapped, from the first frame on, by a function that
//     times the call (nested calls count to the innermost), grouped by
//     subsystem;
//   - the peak of trace memory (the default allocator's back ends and the
//     application's statics) as a ratio to the bytes of the loaded
//     resources (the live bytes of the resource manager, which holds them,
//     the most seen at a frame's end).
//
// llvmpipe draws on the render thread itself (LP_NUM_THREADS=0), so the
// pool's threads are the only ones that scale. The first frame of a run is
// not counted. The game is short, so each measurement runs it several times
// (one process per run) until it has enough frames. No targets: the figures
// are printed as measurements.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <lua.hpp>

#include "e2e_config.h"
#include "application/application.h"
#include "application/resources/resource_manager.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/memory.h"
#include "script/game.h"
#include "script/my_game.h"
#include "window/win32_window.h"
#include "../goal_lines.h"

namespace {

using namespace torven;
using Clock = std::chrono::steady_clock;

// A measurement runs the game again until it has this many frames.
constexpr long wanted_frames = 240;
constexpr int most_runs = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The subsystem a script module belongs to; a module not listed is its own.
std::string subsystem_of(const std::string& module) {
    static const std::map<std::string, std::string> subsystems = {
        {"Application", "application"}, {"Window", "application"}, {"Game", "application"},
        {"Script", "script"},           {"Profiler", "script"},    {"LightUserData", "script"},
        {"ResourcePackage", "resources"}, {"SaveSystem", "save"},  {"DLC", "save"},
        {"Localizer", "application"},   {"LightFX", "application"}, {"World", "world"},
        {"Unit", "world"},              {"Level", "world"},        {"LineObject", "world"},
        {"Gui", "world"},               {"Camera", "render"},      {"Light", "render"},
        {"Mesh", "render"},             {"Material", "render"},    {"ShadingEnvironment", "render"},
        {"Viewport", "render"},         {"PhysicsWorld", "physics"}, {"Actor", "physics"},
        {"Mover", "physics"},           {"Raycast", "physics"},    {"Network", "network"},
        {"LanLobby", "network"},        {"LanLobbyBrowser", "network"}, {"LanClient", "network"},
        {"NetworkGame", "network"},     {"UnitSynchronizer", "network"}, {"AI", "ai"},
        {"Flock", "ai"},                {"FlockVisualizer", "ai"}, {"Broadphase", "ai"},
        {"Math", "math"},               {"Vector3", "math"},       {"Quaternion", "math"},
        {"Matrix4x4", "math"},          {"Keyboard", "input"},     {"Mouse", "input"},
    };
    auto found = subsystems.find(module);
    if (found != subsystems.end())
        return found->second;
    if (module.rfind("Pad", 0) == 0)
        return "input";
    return module;
}

struct Group {
    double seconds = 0;
    long calls = 0;
};

std::map<std::string, Group> groups;
// The time of timed calls made inside the one now running.
double nested_seconds = 0;

// Upvalues: the wrapped function and its group.
int timed_call(lua_State* L) {
    auto* group = static_cast<Group*>(lua_touserdata(L, lua_upvalueindex(2)));
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const double outer_nested = nested_seconds;
    nested_seconds = 0;
    const Clock::time_point start = Clock::now();
    const int status = lua_pcall(L, arguments, LUA_MULTRET, 0);
    const double elapsed = seconds_since(start);
    group->seconds += elapsed - nested_seconds;
    ++group->calls;
    nested_seconds = outer_nested + elapsed;
    if (status != 0)
        return lua_error(L);
    return lua_gettop(L);
}

// Wraps every C function of every global table named like a module (a
// capital first letter).
void time_script_modules(lua_State* L) {
    std::vector<std::string> modules;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
            const char* name = lua_tostring(L, -2);
            if (name[0] >= 'A' && name[0] <= 'Z')
                modules.push_back(name);
        }
        lua_pop(L, 1);
    }
    for (const std::string& module : modules) {
        Group* group = &groups[subsystem_of(module)];
        lua_getfield(L, LUA_GLOBALSINDEX, module.c_str());
        const int table = lua_gettop(L);
        std::vector<std::string> functions;
        lua_pushnil(L);
        while (lua_next(L, table)) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1))
                functions.push_back(lua_tostring(L, -2));
            lua_pop(L, 1);
        }
        for (const std::string& function : functions) {
            lua_getfield(L, table, function.c_str());
            lua_pushlightuserdata(L, group);
            lua_pushcclosure(L, &timed_call, 2);
            lua_setfield(L, table, function.c_str());
        }
        lua_settop(L, table - 1);
    }
}

bool timing_modules = false;

// The game layer of vantor; with timing_modules, the script modules are
// timed from the first frame on.
class BenchGame final : public Game {
public:
    explicit BenchGame(Application* application)
        : application_(application), game_(static_cast<MyGame*>(make_my_game(application))) {}
    ~BenchGame() override { application_->delete_object(game_); }
    void init() override { game_->init(); }
    void update(f32 dt) override {
        if (timing_modules && !wrapped_) {
            time_script_modules(game_->environment().state());
            wrapped_ = true;
        }
        game_->update(dt);
    }
    void render() override { game_->render(); }
    void on_script_error() override { game_->on_script_error(); }
    void reload(const Id64& type, const Id64& name) override { game_->reload(type, name); }
    void console_command(ConfigTree& command) override { game_->console_command(command); }

private:
    Application* application_;
    MyGame* game_;
    bool wrapped_ = false;
};

Game* make_bench_game(Application* application) { return application->make_new<BenchGame>(application); }

struct RunResult {
    bool passed = false;
    long frames = 0;
    double frame_seconds = 0;
    double peak_bytes = 0;
    double resource_bytes = 0;
    std::map<std::string, Group> groups;
};

// One run of the game to its end in this process.
RunResult run_game() {
    RunResult result;
    const std::string base = std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp");
    std::string config = base + "/bench_e2e_XXXXXX";
    std::vector<char> config_chars(config.begin(), config.end());
    config_chars.push_back(0);
    const char* made = mkdtemp(config_chars.data());
    if (!made)
        return result;
    config = made;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("LP_NUM_THREADS", "0", 1);
    test::prepare_game_config(config);
    test::use_fake_input_script();

    memory_init();
    ::win32::init_window_system(::win32::Backend::headless);
    {
        Array<String> arguments(default_allocator());
        for (const char* a : {"/bin/vantor", "-data-dir", E2E_LOOSE_DIR, "-@1", "solo"})
            arguments.push_back(String(a, default_allocator()));
        auto* options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
        auto* app = default_allocator().make_new<Application>(options, &make_bench_game);
        app->init();
        ResourceManager& manager = *app->resource_manager();
        u64 resources = manager.live_bytes();
        // The first frame makes what is made on first use (the device's
        // programs among them): not counted.
        bool going = app->update_frame();
        for (auto& [name, group] : groups)
            group = Group{};
        while (going) {
            const Clock::time_point start = Clock::now();
            going = app->update_frame();
            result.frame_seconds += seconds_since(start);
            ++result.frames;
            resources = std::max<u64>(resources, manager.live_bytes());
        }
        result.resource_bytes = static_cast<double>(resources);
        const double statics_peak = app->statics().peak_bytes();
        default_allocator().delete_object(app);
        default_allocator().delete_object(options);
        arguments.free();
        auto& generic = static_cast<GenericAllocator&>(default_allocator());
        result.peak_bytes = statics_peak + generic.slot_trace().peak_bytes() + generic.heap_trace().peak_bytes() +
                            generic.page_trace().peak_bytes();
    }
    ::win32::shutdown_window_system();
    memory_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    result.groups = groups;
    result.passed = true;
    return result;
}

// The processors this process may run on.
std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                processors.push_back(i);
    return processors;
}

// Runs the game once in a child process limited to the first processors of
// the allowed ones; false when it failed (its output says why).
bool run_in_child(const std::vector<int>& processors, bool time_modules, RunResult& result) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int p : processors)
            CPU_SET(p, &set);
        sched_setaffinity(0, sizeof set, &set);
        // The game's own output would bury the figures.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        timing_modules = time_modules;
        const RunResult run = run_game();
        std::ostringstream out;
        out.precision(17);
        out << "frames " << run.frames << "\nseconds " << run.frame_seconds << "\npeak " << run.peak_bytes
            << "\nresources " << run.resource_bytes << "\n";
        for (const auto& [name, group] : run.groups)
            out << "group " << name << " " << group.seconds << " " << group.calls << "\n";
        const std::string text = out.str();
        if (write(pipe_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(3);
        _exit(run.passed ? 0 : 2);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            std::printf("a run of the game ended by signal %d\n", WTERMSIG(status));
        else
            std::printf("a run of the game ended with status %d\n", WEXITSTATUS(status));
        return false;
    }
    std::istringstream in(text);
    for (std::string key; in >> key;) {
        if (key == "frames")
            in >> result.frames;
        else if (key == "seconds")
            in >> result.frame_seconds;
        else if (key == "peak")
            in >> result.peak_bytes;
        else if (key == "resources")
            in >> result.resource_bytes;
        else if (key == "group") {
            std::string name;
            Group group;
            in >> name >> group.seconds >> group.calls;
            result.groups[name] = group;
        }
    }
    return result.frames > 0;
}

// The game run again until it has wanted_frames frames; the sums of its
// runs (the most seen of the memory figures). False when a run failed.
bool measure(const std::vector<int>& processors, bool time_modules, RunResult& total) {
    for (int run = 0; run < most_runs && total.frames < wanted_frames; ++run) {
        RunResult one;
        if (!run_in_child(processors, time_modules, one))
            return false;
        total.frames += one.frames;
        total.frame_seconds += one.frame_seconds;
        total.peak_bytes = std::max(total.peak_bytes, one.peak_bytes);
        total.resource_bytes = std::max(total.resource_bytes, one.resource_bytes);
        for (const auto& [name, group] : one.groups) {
            total.groups[name].seconds += group.seconds;
            total.groups[name].calls += group.calls;
        }
    }
    return true;
}

double milliseconds_per_frame(const RunResult& r) { return r.frames ? 1000 * r.frame_seconds / r.frames : -1; }

}  // namespace

int main() {
    const std::vector<int> allowed = allowed_processors();
    // The pool has (processors - 2) workers; the main and render threads are
    // members too.
    auto processors_for = [&](int workers) {
        return std::vector<int>(allowed.begin(), allowed.begin() + std::min<size_t>(allowed.size(), workers + 2));
    };
    const int all_workers = allowed.size() > 2 ? static_cast<int>(allowed.size()) - 2 : 0;
    std::printf("the end-to-end game, %d processors allowed (%d pool workers at most)\n",
                static_cast<int>(allowed.size()), all_workers);
    if (all_workers < 1) {
        std::printf("bench_e2e_game: needs at least 3 processors for a pool worker\n");
        return 1;
    }

    RunResult one, two, all, timed;
    if (!measure(processors_for(1), false, one) || !measure(processors_for(2), false, two) ||
        !measure(processors_for(all_workers), false, all) || !measure(processors_for(all_workers), true, timed)) {
        std::printf("bench_e2e_game: a run of the game failed (run the e2e tests)\n");
        return 1;
    }
    std::printf("%-28s %10s %14s\n", "pool workers", "frames", "ms per frame");
    std::printf("%-28d %10ld %14.3f\n", 1, one.frames, milliseconds_per_frame(one));
    std::printf("%-28d %10ld %14.3f\n", std::min(2, all_workers), two.frames, milliseconds_per_frame(two));
    std::printf("%-28d %10ld %14.3f\n", all_workers, all.frames, milliseconds_per_frame(all));
    std::printf("\nscript functions by subsystem (%d workers, %ld frames, %.3f ms per frame):\n", all_workers,
                timed.frames, milliseconds_per_frame(timed));
    std::printf("%-20s %10s %14s %8s\n", "subsystem", "calls", "ms per frame", "share");
    for (const auto& [name, group] : timed.groups)
        if (group.calls)
            std::printf("%-20s %10ld %14.4f %8.4f\n", name.c_str(), group.calls, 1000 * group.seconds / timed.frames,
                        group.seconds / timed.frame_seconds);
    std::printf("\npeak trace memory %.0f bytes, loaded resources %.0f bytes\n\n", timed.peak_bytes,
                timed.resource_bytes);

    const double base = milliseconds_per_frame(one);
    bench::print_measurement("e2e frame time, 2 pool threads / 1", milliseconds_per_frame(two) / base);
    bench::print_measurement("e2e frame time, all " + std::to_string(all_workers) + " pool threads / 1",
                             milliseconds_per_frame(all) / base);
    for (const auto& [name, group] : timed.groups)
        if (group.calls)
            bench::print_measurement("e2e frame time share in " + name + " script functions",
                                     group.seconds / timed.frame_seconds);
    bench::print_measurement("e2e peak trace memory / loaded resource bytes",
                             timed.resource_bytes > 0 ? timed.peak_bytes / timed.resource_bytes : -1);
    return 0;
}
