#pragma once
// The game object of this game: a thin layer that owns the main Lua
// environment, gives every pool thread an environment of its own, registers
// the script modules, runs the boot script named by the setting "boot_script"
// and calls the script functions init, update (with the time step), render
// and shutdown. When the boot script or one of those four fails, the error
// text with its traceback is logged and written to the crash report, and the
// program ends with the fatal error "The application must exit immediately.".
//
// Made by the application through make_my_game (allocated from the
// application) after the window exists; init runs last in start-up; update
// and render once per frame; destroyed first at shutdown. Main thread only,
// apart from the per-thread jobs of init and the destructor.
//
//   GameFactory factory = &make_my_game;
//   Game* game = factory(application);  game->init();

#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "script/game.h"
#include "script/lua_environment.h"
#include "script/script_job_system.h"

namespace torven {

class Application;
struct ReloadRecord;
struct JobContext;

class MyGame final : public Game {
public:
    // Scripts come from the application's resource manager.
    explicit MyGame(Application* application);
    // Scripts come from scripts (tests run the game on scripts held in memory).
    MyGame(Application* application, const ScriptSource& scripts);
    // Clears the pool threads' environments, calls the script's shutdown,
    // then releases the script objects of the bindings.
    ~MyGame() override;

    void init() override;
    void update(f32 dt) override;
    void render() override;
    // Nothing: the failed call has logged its error and the game goes on.
    void on_script_error() override {}
    void reload(const Id64& type, const Id64& name) override;
    // Gives the command an "arg" array of at least one element.
    void console_command(ConfigTree& command) override;

    LuaEnvironment& environment() { return environment_; }
    ScriptJobSystem& script_jobs() { return jobs_; }

private:
    static void init_script_job(JobContext* context);
    static void shutdown_script_job(JobContext* context);
    static void reload_job(JobContext* context);
    // Hands every world the current resources of the records of type
    // ("unit", "particles" or "shading_environment"): its units, effects or
    // shading environments of the old ones move onto them. For units and
    // effects it then waits until the render side has let go of the old ones.
    void reload_in_worlds(const Id64& type, const Array<ReloadRecord>& records);
    // Runs function once on every pool thread and waits for all of them.
    void run_on_all_threads(void (*function)(JobContext*), const char* name);

    TraceAllocator allocator_;
    TraceAllocator script_allocator_;
    Application* application_;
    LuaEnvironment environment_;
    ScriptJobSystem jobs_;
    CriticalSection lock_;
};

// The game factory the application is given.
Game* make_my_game(Application* application);

}  // namespace torven
