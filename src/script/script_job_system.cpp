/*
 * Queues Lua calls and runs them as one kernel over the thread pool. add_job and set_job_global
 * append records whose name pointers lead into names_; run hands both arrays to the kernel, waits,
 * then empties all three. On a pool thread, run_script_job applies the globals to that thread's
 * Lua state before it calls the slice's jobs in order. The arrays must not change while the kernel
 * runs, since the slices read them in place.
 */
#include "script/script_job_system.h"

#include <time.h>

#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "script/lua_environment.h"
#include "script/script_thread_environment.h"
#include "script/unit_reference.h"

namespace torven {

namespace {

void pause_after_error() {
    // The product goes into the nanosecond field, which must stay below 1000000000: 100 ms gives
    // 100000000, while 1000 ms or more would need the seconds field.
    const timespec duration{0, static_cast<long>(ScriptJobSystem::error_pause_ms) * 1000000L};
    nanosleep(&duration, nullptr);
}

// Logs the failed job's error value (on top), pops it and pauses.
void report_job_error(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    if (text)
        log_message("Lua", "Script job error %s", text);
    else
        log_message("Lua", "Script job error (error value of type %s)", luaL_typename(L, -1));
    // Popped only after logging, because text points into the value on the stack.
    lua_pop(L, 1);
    pause_after_error();
}

// Sets every queued global in the globals table (argument 1: the array).
// Runs protected, so a globals table whose __newindex raises fails the slice
// instead of ending the process.
int set_job_globals(lua_State* L) {
    const auto& globals = *static_cast<const Array<ScriptJobGlobal>*>(lua_touserdata(L, 1));
    for (const ScriptJobGlobal& global : globals) {
        if (global.has_value)
            lua_pushnumber(L, global.value);
        else
            lua_pushnil(L);
        // Pops the value, so the stack stays level however many globals there are.
        lua_setfield(L, LUA_GLOBALSINDEX, global.name);
    }
    return 0;
}

// get_global(name): the global of that name, looked up protected as above.
int get_global(lua_State* L) {
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

}  // namespace

ScriptJobSystem::ScriptJobSystem(JobSystem* job_system)
    : TraceAllocator("script_jobs", default_allocator()),
      jobs_(*this),
      globals_(*this),
      job_system_(job_system),
      kernel_("script_job", 0),
      names_(*this) {
    kernel_.set_update_function(&run_script_job);
}

ScriptJobSystem::~ScriptJobSystem() {
    names_.free();
    globals_.free();
    jobs_.free();
}

// Compares with the last queued job only: the names a, a, b, a make three copies.
const char* ScriptJobSystem::keep_name(const char* name) {
    if (!jobs_.empty() && std::strcmp(jobs_.back().function_name, name) == 0)
        return jobs_.back().function_name;
    return names_.push_back(String(name, *this))->c_str();
}

void ScriptJobSystem::add_job(const char* function_name, u32 unit_handle) {
    jobs_.push_back(ScriptJob{keep_name(function_name), unit_handle});
}

void ScriptJobSystem::set_job_global(const char* name, bool has_value, f32 value) {
    const char* kept = names_.push_back(String(name, *this))->c_str();
    globals_.push_back(ScriptJobGlobal{kept, has_value ? 1u : 0u, value});
}

void ScriptJobSystem::run() {
    if (!jobs_.empty()) {
        if (job_system_) {
            KernelDescriptorWriter writer(&kernel_);
            writer.set_stream(0, KernelStreamSource{jobs_.data(), sizeof(ScriptJob)}, 0);
            // Slices get the address of the Array object itself, not of its elements, because
            // set_job_globals iterates the whole array.
            writer.set_stream(1, KernelStreamSource{&globals_, 0}, 3);
            kernel_.set_count(jobs_.size());
            job_system_->wait(job_system_->run_kernel(kernel_, nullptr));
        } else {
            log_message("Lua", "Script jobs dropped: there is no thread pool to run them");
        }
    }
    // keep_name reads the last job's name, so jobs_ must be emptied along with names_.
    jobs_.resize(0);
    globals_.resize(0);
    names_.resize(0);
}

void run_script_job(KernelData* slice) {
    LuaEnvironment* environment = script_thread_environment;
    if (!environment) {
        log_message("Lua", "Script job error: this thread has no script state");
        return;
    }
    lua_State* L = environment->state();
    const auto* jobs = static_cast<const ScriptJob*>(slice->streams[0].pointer);
    auto* globals = static_cast<Array<ScriptJobGlobal>*>(slice->streams[1].pointer);

    lua_settop(L, 0);
    if (lua_cpcall(L, &set_job_globals, globals) != 0) {
        report_job_error(L);
        return;
    }
    const char* current = nullptr;
    for (u32 i = 0; i < slice->item_count; ++i) {
        const ScriptJob& job = jobs[i];
        environment->empty_temporaries();
        // The function stays at index 1 for a run of equal names: a, a, b takes two lookups. If a
        // job reassigns its own global, the following jobs of that run still call the old
        // function.
        if (!current || std::strcmp(current, job.function_name) != 0) {
            lua_settop(L, 0);
            lua_pushcfunction(L, &get_global);
            lua_pushstring(L, job.function_name);
            // A name with no global yields nil here and fails at the job's call below.
            if (lua_pcall(L, 1, 1, 0) != 0) {
                report_job_error(L);
                return;
            }
            current = job.function_name;
        }
        // lua_pcall consumes the function it calls, so a copy is pushed and index 1 stays.
        lua_pushvalue(L, 1);
        void* reference = job.unit_handle == ScriptJob::no_unit ? nullptr : UnitReference::from_handle(job.unit_handle);
        if (reference && UnitReference::resolve(reference))
            lua_pushlightuserdata(L, reference);
        else
            lua_pushnil(L);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            report_job_error(L);
            lua_settop(L, 0);
            return;
        }
    }
    lua_settop(L, 0);
}

}  // namespace torven
