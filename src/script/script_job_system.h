#pragma once
// Script jobs: many independent Lua calls run in parallel on the thread pool.
//
// The main script queues jobs (a global function name and a unit) and job
// globals through the Game module, then runs them all with Game.run_jobs.
// The queue runs as the kernel "script_job": the pool cuts the jobs into
// slices by the default split (45 jobs: 20, 20 and 5), and each slice runs on
// one pool thread in that thread's own Lua state (script_thread_environment),
// which first receives every queued global, then calls each job's function
// with the job's unit. An error in a job is logged under "[Lua]" as
// "Script job error %s"; the thread pauses 100 ms and skips the rest of that
// slice; other slices go on and no error reaches the main script.
//
// A job keeps its unit's handle, not a pointer: a unit destroyed between
// add_job and run_jobs resolves to no unit, and the job's function then gets
// nil. Names are copied when queued and live until run ends.
//
// Owns its arrays and name copies (on itself, the trace allocator
// "script_jobs"). The queue is filled and run on the main thread; while the
// kernel runs it is only read.
//
//   ScriptJobSystem jobs(application->job_system());
//   jobs.add_job("update_unit", handle); jobs.set_job_global("dt", true, dt); jobs.run();

#include <cstddef>

#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

class JobSystem;
class LuaEnvironment;
class MyGame;

struct ScriptJob {
    static constexpr u32 no_unit = 0xFFFFFFFFu;
    const char* function_name;
    // The unit's handle (generation << 16 | slot), or no_unit.
    u32 unit_handle;
};

struct ScriptJobGlobal {
    const char* name;
    u32 has_value;  // 1: the global is value; 0: it is nil
    f32 value;
};

// The 64-bit layouts (the 32-bit records were 8 and 12 bytes).
static_assert(sizeof(ScriptJob) == 16 && offsetof(ScriptJob, unit_handle) == 8, "ScriptJob is {name, u32 handle}");
static_assert(sizeof(ScriptJobGlobal) == 16 && offsetof(ScriptJobGlobal, has_value) == 8 &&
                  offsetof(ScriptJobGlobal, value) == 12,
              "ScriptJobGlobal is {name, u32 has value, f32 value}");

class ScriptJobSystem : public TraceAllocator {
public:
    // Pause after a failed job, before the thread goes on with other work.
    static constexpr u32 error_pause_ms = 100;

    // Without a job system (no pool), queued jobs are dropped when run.
    explicit ScriptJobSystem(JobSystem* job_system);
    ~ScriptJobSystem() override;
    ScriptJobSystem(const ScriptJobSystem&) = delete;
    ScriptJobSystem& operator=(const ScriptJobSystem&) = delete;

    void add_job(const char* function_name, u32 unit_handle);
    // Globals are applied in the order set, so a later one of the same name
    // wins.
    void set_job_global(const char* name, bool has_value, f32 value);
    // Runs every queued job and waits for all of them, then empties the jobs
    // and the globals. Returns at once when nothing is queued.
    void run();

    u32 job_count() const { return jobs_.size(); }
    JobSystem* job_system() const { return job_system_; }

private:
    // A copy of name that lives until run ends (the previous job's copy when
    // the name is the same).
    const char* keep_name(const char* name);

    Array<ScriptJob> jobs_;
    Array<ScriptJobGlobal> globals_;
    JobSystem* job_system_;
    KernelDescriptor kernel_;
    Array<String> names_;
};

// The kernel function: one slice of jobs (stream 0) with the globals array
// (stream 1), in the calling thread's script state.
void run_script_job(KernelData* slice);

// The Game module of the main state: Game.add_job(function name, unit),
// Game.set_job_global(name, optional number), Game.run_jobs() and
// Game.job_thread_require(script name). A name that is not a string raises a
// Lua error. register_game_script_api (script_registrars.h) registers it over
// the game's job system.
void register_game_script_api(LuaEnvironment& environment, ScriptJobSystem& jobs);

}  // namespace torven
