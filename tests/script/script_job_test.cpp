// Script jobs on a pool of three workers and the test's own thread, each
// with its own Lua state, driven through the Game module of a main state.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "script/lua_environment.h"
#include "script/script_job_system.h"
#include "script/script_modules.h"
#include "script/script_thread_environment.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

// What the jobs of every thread report, and the log, under one lock.
struct Recorder {
    struct Entry {
        std::string what;
        u32 thread;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    // Counts the calls to rendezvous() since the last clear(). Left over from an earlier test, it
    // would let the first caller through without waiting.
    int arrivals = 0;
    std::vector<Entry> entries;
    std::vector<std::string> log;

    // The recorder outlives each fixture, so the constructor calls this first. A test that checks
    // two batches calls it again between them.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        arrivals = 0;
        entries.clear();
        log.clear();
    }
};

Recorder recorder;

// record(...): the texts of its arguments joined by blanks, with the thread.
int lua_record(lua_State* L) {
    std::string what;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        if (i > 1)
            what += " ";
        // Going through Lua's own tostring gives nil a text too: record(1, nil) yields "1 nil".
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        what += lua_tostring(L, -1);
        // Popped only after the copy, since the text belongs to the value on the stack. It also
        // restores the top, which the loop reads as its bound on each pass.
        lua_pop(L, 1);
    }
    // Taken after the last call into Lua, so no script code runs while the mutex is held.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.entries.push_back({what, current_thread_id()});
    return 0;
}

// rendezvous(): returns once three jobs have called it, each holding its
// thread, so three slices are known to run on three threads at once. Gives
// up after ten seconds (the test then fails on its thread count).
int lua_rendezvous(lua_State*) {
    std::unique_lock<std::mutex> lock(recorder.mutex);
    ++recorder.arrivals;
    recorder.arrived.notify_all();
    // Waiting releases the mutex, which lets the other jobs arrive. The third caller finds the
    // condition already true and passes straight through.
    recorder.arrived.wait_for(lock, std::chrono::seconds(10), [] { return recorder.arrivals >= 3; });
    return 0;
}

// Builds lines such as "Lua: Script job error ...", the form job_errors() looks for. It locks the
// recorder's mutex, which is not recursive, so nothing may log while holding it.
void record_log(const char* system, const char* message) {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.log.push_back(std::string(system) + ": " + message);
}

// Jobs 1, 21 and 41 are the first of their slices, so they are the ones that meet. The error comes
// before record(), so a failing job leaves no entry. While fail is nil it equals no k.
const char* const job_script = R"(
for k = 1, 45 do
  _G["job_" .. k] = function(unit)
    if k == 1 or k == 21 or k == 41 then rendezvous() end
    if fail == k then error("job " .. k .. " failed") end
    record(k, unit)
  end
end
function note(unit) record(speed, mode) end
function fail_with_table() error({}) end
loads = (loads or 0) + 1
)";

class ScriptJobTest : public ::testing::Test {
protected:
    ScriptJobTest() : main_environment(scripts.source()) {
        recorder.clear();
        previous_sink = set_log_sink(&record_log);
        // Makes the test's thread the fourth to run jobs, beside the three workers. It has to join
        // before run_on_all_threads() so that it gets a Lua state as well.
        pool.add_thread(current_thread_id());
        scripts.add("jobs", job_script);
        register_game_script_api(main_environment, script_jobs);
        run_on_all_threads(&make_environment);
    }
    ~ScriptJobTest() override {
        // The destructor body runs before the members are destroyed, so the pool and the job
        // system still exist to free each state on the thread that made it.
        run_on_all_threads(&destroy_environment);
        set_log_sink(previous_sink);
    }

    void run_on_all_threads(JobFunction function) {
        // Waiting keeps the fixture pointer in the job valid and means that every thread is done
        // on return.
        jobs.wait(jobs.run_on_all_threads(JobDesc{function, this, "script_job_test", 0}));
    }
    static void make_environment(JobContext* context) {
        auto* test = static_cast<ScriptJobTest*>(context->data);
        LuaEnvironment* environment = default_allocator().make_new<LuaEnvironment>(test->scripts.source());
        register_script_modules_reduced(*environment);
        environment->set_global_function("record", &lua_record);
        environment->set_global_function("rendezvous", &lua_rendezvous);
        script_thread_environment = environment;
    }
    static void destroy_environment(JobContext*) {
        default_allocator().delete_object(script_thread_environment);
        // The test's thread goes on to the next test, so it must not keep a pointer to the deleted
        // state.
        script_thread_environment = nullptr;
    }

    std::string run(const std::string& code) { return run_lua(main_environment, code); }

    // The recorded texts of each thread, in the order that thread ran them.
    std::map<u32, std::vector<std::string>> by_thread() {
        // Reads the entries without the lock, so call it only once the jobs have finished. A
        // thread that recorded nothing has no key.
        std::map<u32, std::vector<std::string>> threads;
        for (const Recorder::Entry& entry : recorder.entries)
            threads[entry.thread].push_back(entry.what);
        return threads;
    }
    std::vector<std::string> job_errors() {
        std::vector<std::string> errors;
        for (const std::string& line : recorder.log)
            if (line.rfind("Lua: Script job error", 0) == 0)
                errors.push_back(line);
        return errors;
    }

    LogSink previous_sink = nullptr;
    // Declared before main_environment, whose initializer calls scripts.source(). Members are
    // built in declaration order.
    FakeScripts scripts;
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
    ScriptJobSystem script_jobs{&jobs};
    LuaEnvironment main_environment;
};

// The texts "k nil" for jobs first to last.
std::vector<std::string> slice(int first, int last) {
    // Both ends are included: slice(21, 24) gives "21 nil" to "24 nil".
    std::vector<std::string> texts;
    for (int k = first; k <= last; ++k)
        texts.push_back(std::to_string(k) + " nil");
    return texts;
}

TEST_F(ScriptJobTest, FortyFiveJobsRunAsSlicesOfTwentyTwentyAndFiveOnThreeThreads) {
    ASSERT_EQ(run("Game.job_thread_require('jobs') "
                  "for k = 1, 45 do Game.add_job('job_' .. k, nil) end Game.run_jobs()"),
              "");
    EXPECT_EQ(script_jobs.job_count(), 0u);
    // Which thread gets which slice is not fixed, so the lists are compared as a set. If one
    // thread ran two slices, their texts would form one longer list and the comparison would fail.
    std::set<std::vector<std::string>> slices;
    for (const auto& [thread, texts] : by_thread())
        slices.insert(texts);
    EXPECT_EQ(slices, (std::set<std::vector<std::string>>{slice(1, 20), slice(21, 40), slice(41, 45)}));
    EXPECT_TRUE(job_errors().empty());
}

TEST_F(ScriptJobTest, AFailingJobSkipsOnlyTheRestOfItsSlice) {
    ASSERT_EQ(run("Game.job_thread_require('jobs') Game.set_job_global('fail', 25) "
                  "for k = 1, 45 do Game.add_job('job_' .. k, nil) end Game.run_jobs()"),
              "");
    std::set<std::vector<std::string>> slices;
    for (const auto& [thread, texts] : by_thread())
        slices.insert(texts);
    // Job 25 stops the second slice after 24, so 26 to 40 never record, while the other two slices
    // are complete.
    EXPECT_EQ(slices, (std::set<std::vector<std::string>>{slice(1, 20), slice(21, 24), slice(41, 45)}));
    const std::vector<std::string> errors = job_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("job 25 failed"), std::string::npos) << errors[0];
}

TEST_F(ScriptJobTest, GlobalsApplyInTheOrderSetAndOnlyToTheirRun) {
    // The later speed replaces 2 with 3, and setting mode without a value clears the 1, so note
    // records "3 nil". Thirty jobs make more than one slice, so the globals must reach several
    // states.
    ASSERT_EQ(run("Game.job_thread_require('jobs') "
                  "Game.set_job_global('mode', 1) Game.set_job_global('speed', 2) Game.set_job_global('speed', 3) "
                  "Game.set_job_global('mode') for k = 1, 30 do Game.add_job('note', nil) end Game.run_jobs()"),
              "");
    ASSERT_EQ(recorder.entries.size(), 30u);
    for (const Recorder::Entry& entry : recorder.entries)
        EXPECT_EQ(entry.what, "3 nil");

    // Globals queued by a run without jobs are dropped with it.
    recorder.clear();
    // Had mode survived the empty run, the entries would read "4 9".
    ASSERT_EQ(run("Game.set_job_global('mode', 9) Game.run_jobs() "
                  "Game.set_job_global('speed', 4) for k = 1, 30 do Game.add_job('note', nil) end Game.run_jobs()"),
              "");
    ASSERT_EQ(recorder.entries.size(), 30u);
    for (const Recorder::Entry& entry : recorder.entries)
        EXPECT_EQ(entry.what, "4 nil");
}

TEST_F(ScriptJobTest, ErrorsWithoutTextAndMissingFunctionsAreLogged) {
    // Each failing job has a run of its own, because in a shared slice the first failure would
    // skip the second job.
    ASSERT_EQ(run("Game.job_thread_require('jobs') Game.add_job('fail_with_table', nil) Game.run_jobs() "
                  "Game.add_job('no_such_function', nil) Game.run_jobs()"),
              "");
    const std::vector<std::string> errors = job_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Lua: Script job error (error value of type table)");
    EXPECT_NE(errors[1].find("attempt to call a nil value"), std::string::npos) << errors[1];
}

TEST_F(ScriptJobTest, NamesMustBeTexts) {
    EXPECT_NE(run("Game.add_job(nil, nil)"), "");
    EXPECT_NE(run("Game.set_job_global({})"), "");
    EXPECT_NE(run("Game.job_thread_require(false)"), "");
    EXPECT_EQ(script_jobs.job_count(), 0u);
}

TEST_F(ScriptJobTest, JobThreadRequireRunsAScriptOnceInEveryState) {
    ASSERT_EQ(run("Game.job_thread_require('jobs') Game.job_thread_require('jobs')"), "");
    // The probe runs on several threads at once, so the results need their own lock.
    struct Count {
        std::mutex mutex;
        std::vector<std::string> loads;
    } count;
    // Captures nothing, so it converts to a plain function pointer; the results travel through the
    // job's data pointer.
    auto probe = [](JobContext* context) {
        auto* c = static_cast<Count*>(context->data);
        lua_State* L = script_thread_environment->state();
        lua_getglobal(L, "loads");
        const char* text = lua_tostring(L, -1);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->loads.push_back(text ? text : "nil");
        lua_pop(L, 1);
    };
    jobs.wait(jobs.run_on_all_threads(JobDesc{probe, &count, "probe", 0}));
    // One entry for each of the three workers and the test's thread. A second execution would give
    // "2", a state that missed the script "nil".
    EXPECT_EQ(count.loads, std::vector<std::string>(4, "1"));
    // The main state has not run it.
    EXPECT_EQ(eval_lua(main_environment, "loads"), "nil");
}

}  // namespace
}  // namespace torven::test
