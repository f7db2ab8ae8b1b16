/*
 * Runs Lua code against a LuaEnvironment whose scripts come from a fake in-memory source, and
 * checks loading, `require`, `dofile`, `print`, reload, allocation and per-frame temporaries.
 * Tests add script texts first, then go in through `run()`, which gives an empty string on success
 * and the error text otherwise, or `eval()`, which gives the text of an expression. Scripts share
 * their globals with the test, so counters such as `runs` show how often a script executed. Direct
 * calls on the environment leave their result or error message on the Lua stack, and tests clear
 * it before they go on.
 */
#include "script/lua_environment.h"

#include <gtest/gtest.h>

#include <string>

#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

class LuaEnvironmentTest : public ::testing::Test {
protected:
    LuaEnvironmentTest() : environment(scripts.source()) {}

    std::string run(const std::string& code) { return test::run_lua(environment, code); }
    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }

    // Declared before `environment`, which is built from `scripts.source()`. Members are destroyed
    // in reverse order, so the source also outlives the Lua state.
    test::FakeScripts scripts;
    test::LogRecorder log;
    LuaEnvironment environment;
};

TEST_F(LuaEnvironmentTest, FirstRegistryReferenceHoldsTheEnvironment) {
    lua_State* L = environment.state();
    // References in a fresh registry count from 1, so the environment must store its pointer there
    // before anything else calls `luaL_ref` on the state.
    lua_rawgeti(L, LUA_REGISTRYINDEX, 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), &environment);
    lua_pop(L, 1);
    EXPECT_EQ(environment_of(L), &environment);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaEnvironmentTest, StateMemoryComesFromTheLuaAllocator) {
    EXPECT_STREQ(environment.allocator().name(), "lua");
    const u32 before = environment.allocator().live_bytes();
    EXPECT_GT(before, 0u);
    // An array of 100000 numbers needs at least 8 bytes for each value, so live bytes must rise by
    // more than 800000.
    ASSERT_EQ(run("big = {} for i = 1, 100000 do big[i] = i end"), "");
    EXPECT_GT(environment.allocator().live_bytes(), before + 100000u * 8u);
    // Clearing the global only makes the table unreachable; the explicit full collection is what
    // returns its memory to the allocator.
    ASSERT_EQ(run("big = nil collectgarbage('collect')"), "");
    EXPECT_LT(environment.allocator().live_bytes(), before + 100000u * 8u);
}

// Each row: an expression and what tostring of it gives.
struct GlobalCase {
    const char* expression;
    const char* expected;
};

TEST_F(LuaEnvironmentTest, LibrariesHoldNothingThatReachesFilesProcessesOrNativeCode) {
    // A missing function reads as "nil", but indexing a missing table would raise an error
    // instead. Rows such as `os.execute` or `package.preload.ffi` therefore also prove that the
    // table around the removed entry still exists.
    const GlobalCase cases[] = {
        {"type(loadfile)", "nil"},
        {"type(load)", "nil"},
        {"type(io)", "nil"},
        {"type(os.execute)", "nil"},
        {"type(os.exit)", "nil"},
        {"type(os.remove)", "nil"},
        {"type(os.rename)", "nil"},
        {"type(os.getenv)", "nil"},
        {"type(os.tmpname)", "nil"},
        {"type(os.clock)", "function"},
        {"type(os.time)", "function"},
        {"type(package.loadlib)", "nil"},
        {"type(package.loaders)", "nil"},
        {"type(package.searchpath)", "nil"},
        {"type(package.preload.ffi)", "nil"},
        {"type(debug.debug)", "nil"},
        {"type(debug.getregistry)", "nil"},
        {"type(debug.setupvalue)", "nil"},
        {"type(debug.upvaluejoin)", "nil"},
        {"type(debug.traceback)", "function"},
        {"type(jit)", "table"},
        {"type(string.format)", "function"},
        {"type(table.insert)", "function"},
        {"type(math.sqrt)", "function"},
        {"type(require)", "function"},
        {"type(dofile)", "function"},
        {"type(print)", "function"},
    };
    for (const GlobalCase& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(LuaEnvironmentTest, LoadstringTakesSourceTextOnly) {
    EXPECT_EQ(eval("loadstring('return 6 * 7')()"), "42");
    // Refused bytecode gives two results, nil and a message, instead of raising an error.
    // `select('#', ...)` counts both, while the next check sees only the first.
    EXPECT_EQ(eval("select('#', loadstring(string.dump(function() return 1 end)))"), "2");
    EXPECT_EQ(eval("loadstring(string.dump(function() return 1 end))"), "nil");
    EXPECT_NE(eval("select(2, loadstring('x ='))").find("unexpected symbol"), std::string::npos);
}

TEST_F(LuaEnvironmentTest, RequireRunsAScriptOncePerState) {
    // `runs` is a global, so it would reach 2 if the second `require` ran the script again. The
    // returned table lets `a == b` compare identity, not content.
    scripts.add("counter", "runs = (runs or 0) + 1\nreturn { name = 'counter' }");
    ASSERT_EQ(run("a = require('counter') b = require('counter')"), "");
    EXPECT_EQ(eval("runs"), "1");
    EXPECT_EQ(eval("a == b"), "true");
    EXPECT_EQ(eval("a.name"), "counter");
    EXPECT_EQ(eval("package.loaded.counter == a"), "true");
}

TEST_F(LuaEnvironmentTest, RequireOfAScriptWithoutAValueStoresTrue) {
    scripts.add("plain", "runs = (runs or 0) + 1");
    ASSERT_EQ(run("first = require('plain') second = require('plain')"), "");
    EXPECT_EQ(eval("runs"), "1");
    // The first call passes on what the script returned, which is nothing. The stored true is seen
    // only from the second call on, unlike stock Lua, where the first call already gives true.
    EXPECT_EQ(eval("first"), "nil");
    EXPECT_EQ(eval("second"), "true");
}

TEST_F(LuaEnvironmentTest, ACycleOfRequiresGetsTrueAndListsDependenciesFirst) {
    scripts.add("a", "a_runs = (a_runs or 0) + 1\nb_seen = require('b')\nreturn 'A'");
    scripts.add("b", "b_runs = (b_runs or 0) + 1\na_seen = require('a')\nreturn 'B'");
    // Trace: `a` starts and requires `b`; `b` starts and requires `a`, which is still running, so
    // it gets true at once. `b` then finishes with 'B', and `a` finishes last with 'A'. Scripts
    // enter `load_order` when they finish, not when they start, which gives "b,a".
    ScriptCallResult result = environment.require("a");
    ASSERT_FALSE(result.failed) << result.error_text();
    EXPECT_STREQ(lua_tostring(environment.state(), -1), "A");
    lua_settop(environment.state(), 0);
    EXPECT_EQ(eval("a_runs"), "1");
    EXPECT_EQ(eval("b_runs"), "1");
    EXPECT_EQ(eval("a_seen"), "true");
    EXPECT_EQ(eval("b_seen"), "B");
    EXPECT_EQ(eval("table.concat(package.load_order, ',')"), "b,a");
}

TEST_F(LuaEnvironmentTest, AFailedRequireIsNotReportedAsSuccessLater) {
    scripts.add("broken", "runs = (runs or 0) + 1\nerror('broken on purpose')");
    // The second attempt matters: a mark left in `package.loaded` by the first would make it
    // return true without running the script. `runs` reaching 2 shows that the script really ran
    // again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ScriptCallResult result = environment.require("broken");
        ASSERT_TRUE(result.failed) << "attempt " << attempt;
        EXPECT_NE(std::string(result.error_text()).find("broken on purpose"), std::string::npos);
        EXPECT_NE(std::string(result.error_text()).find("stack traceback:"), std::string::npos);
        lua_settop(environment.state(), 0);
    }
    EXPECT_EQ(eval("runs"), "2");
    EXPECT_EQ(eval("package.loaded.broken"), "nil");
    // The list does not exist until a script has loaded successfully, so code that reads
    // `package.load_order` must allow for nil.
    EXPECT_EQ(eval("package.load_order"), "nil");
    // From a script the error is raised again, each time.
    EXPECT_NE(run("require('broken')").find("broken on purpose"), std::string::npos);
    EXPECT_NE(run("require('broken')").find("broken on purpose"), std::string::npos);
}

TEST_F(LuaEnvironmentTest, CompileErrorsAndMissingOrMalformedScriptsFailWithOneMessage) {
    scripts.add("syntax", "x = = 1");
    // Raw resources carry their own length word. This one has only two bytes, too few to hold the
    // word, and the explicit size keeps the zero byte that a plain C string would drop.
    scripts.add_raw("short", std::string("\x02\x00", 2));
    // The length word says 16, but only the 8 bytes of "return 1" follow it, 12 bytes in all.
    scripts.add_raw("overlong", std::string("\x10\x00\x00\x00return 1", 12));
    scripts.add_raw("empty", std::string());
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"syntax", "syntax.lua:1:"},
        {"missing", "lua \"missing\" is not loaded"},
        {"short", "lua \"short\" refused: its length word runs past its data"},
        {"overlong", "lua \"overlong\" refused: its length word runs past its data"},
        {"empty", "lua \"empty\" refused: its length word runs past its data"},
    };
    lua_State* L = environment.state();
    for (const auto& c : cases) {
        // A value already on the stack shows that the failure leaves the caller's values alone:
        // the window starts at base 1, and exactly one message lies above it, for a top of 2.
        lua_pushinteger(L, 7);
        ScriptCallResult result = environment.load_script(c.name);
        EXPECT_TRUE(result.failed) << c.name;
        EXPECT_EQ(result.window.base, 1) << c.name;
        EXPECT_EQ(lua_gettop(L), 2) << c.name;
        EXPECT_NE(std::string(result.error_text()).find(c.message), std::string::npos)
            << c.name << ": " << result.error_text();
        lua_settop(L, 0);
    }
}

TEST_F(LuaEnvironmentTest, BytecodeResourcesAreRefused) {
    // The bytecode is dumped by this same state, so its format fits the running Lua, and the
    // refusal must come from the text-only load mode.
    ASSERT_EQ(run("dumped = string.dump(function() return 1 end)"), "");
    lua_getglobal(environment.state(), "dumped");
    size_t length = 0;
    const char* bytes = lua_tolstring(environment.state(), -1, &length);
    // Copied by length, because bytecode can contain zero bytes.
    scripts.add("compiled", std::string(bytes, length));
    lua_settop(environment.state(), 0);
    ScriptCallResult result = environment.load_script("compiled");
    EXPECT_TRUE(result.failed);
    EXPECT_NE(std::string(result.error_text()).find("wrong mode"), std::string::npos) << result.error_text();
}

TEST_F(LuaEnvironmentTest, DofileRunsEveryTimeAndReturnsEveryValue) {
    scripts.add("values", "runs = (runs or 0) + 1\nreturn 1, 2, 3");
    // `select('#', ...)` counts the three values passed through. The second call runs the script
    // again, as `dofile` neither consults nor fills `package.loaded`.
    ASSERT_EQ(run("n = select('#', dofile('values')) dofile('values')"), "");
    EXPECT_EQ(eval("n"), "3");
    EXPECT_EQ(eval("runs"), "2");
    EXPECT_EQ(eval("package.loaded.values"), "nil");
}

TEST_F(LuaEnvironmentTest, ChunkNamesAreTheScriptNameWithLua) {
    scripts.add("folder/failing", "\nlocal function f() error('here') end\nf()");
    std::string error = run("dofile('folder/failing')");
    // `rfind` with position 0 can match only at the start, which makes this a prefix test; the
    // frames after the heading are left open.
    EXPECT_EQ(error.rfind("folder/failing.lua:2: here\nstack traceback:\n", 0), 0u) << error;
}

TEST_F(LuaEnvironmentTest, PrintJoinsTheTextsOfTostringWithTabs) {
    ASSERT_EQ(run("print(1, nil, true, 'x y', 2.5)"), "");
    ASSERT_EQ(run("print()"), "");
    // `print` looks up the global `tostring` when it is called, so a replacement made by a script
    // takes effect: 1 becomes "<number>" and nil becomes "<nil>".
    ASSERT_EQ(run("tostring = function(v) return '<' .. type(v) .. '>' end print(1, nil)"), "");
    const std::vector<std::string> expected = {"Lua: 1\tnil\ttrue\tx y\t2.5", "Lua: ", "Lua: <number>\t<nil>"};
    EXPECT_EQ(test::LogRecorder::lines(), expected);
}

TEST_F(LuaEnvironmentTest, PrintRaisesWhenTostringGivesNoText) {
    std::string error = run("tostring = function(v) return {} end print(1)");
    EXPECT_NE(error.find("'tostring' must return a string to 'print'"), std::string::npos) << error;
    // The error comes before anything reaches the log, so no partial line is written.
    EXPECT_TRUE(test::LogRecorder::lines().empty());
}

TEST_F(LuaEnvironmentTest, ReloadRunsEveryLoadedScriptAgainInLoadOrder) {
    scripts.add("base", "trace = (trace or '') .. 'base;'");
    scripts.add("top", "require('base') trace = (trace or '') .. 'top;'");
    scripts.add("bad", "trace = (trace or '') .. 'bad;' error('x')");
    ASSERT_EQ(run("require('top')"), "");
    // The failed `require` adds "bad;" to the trace but does not enter `load_order`, which stays
    // "base,top" until the name is inserted by hand below.
    ASSERT_EQ(run("pcall(require, 'bad')"), "");
    // A script listed by hand that fails does not stop the others.
    ASSERT_EQ(run("table.insert(package.load_order, 2, 'bad')"), "");
    // A value left on the stack checks that `reload()` returns with the stack as it found it, even
    // though one script fails.
    lua_pushinteger(environment.state(), 5);
    environment.reload();
    EXPECT_EQ(lua_gettop(environment.state()), 1);
    lua_settop(environment.state(), 0);
    // The first two parts come from the first load and the third from the failed `require`. Reload
    // then follows "base,bad,top": `bad` fails but `top` still runs, and the `require('base')`
    // inside `top` does not run `base` again.
    EXPECT_EQ(eval("trace"), "base;top;bad;base;bad;top;");
    EXPECT_EQ(eval("table.concat(package.load_order, ',')"), "base,bad,top");
}

TEST_F(LuaEnvironmentTest, ReplacedPackageTablesFailRequireCleanly) {
    scripts.add("x", "return 1");
    ASSERT_EQ(run("package.loaded = 5"), "");
    ScriptCallResult result = environment.require("x");
    EXPECT_TRUE(result.failed);
    lua_settop(environment.state(), 0);
    ASSERT_EQ(run("package = 'text'"), "");
    EXPECT_TRUE(environment.require("x").failed);
    lua_settop(environment.state(), 0);
    // With `package` now a string there is no load order to read; `reload()` must get through this
    // without raising an error, since it is called outside a protected call here.
    environment.reload();
    ASSERT_EQ(run("package = nil"), "");
    EXPECT_FALSE(environment.require("x").failed);
}

TEST_F(LuaEnvironmentTest, TemporariesSurviveMoreThanTheReservedCountInOneFrame) {
    constexpr u32 count = 60000;
    std::vector<Vector3Temporary*> made;
    for (u32 i = 0; i < count; ++i) {
        const f32 v[3] = {f32(i), f32(i) + 0.5f, -f32(i)};
        made.push_back(environment.make_vector3_temporary(v));
    }
    EXPECT_EQ(environment.vector3_pool().count(), count);
    EXPECT_GT(environment.vector3_pool().chunk_count(), 1u);
    // Checked only after all 60000 entries exist: the pointers handed out early must still be
    // valid once the pool has grown, so growth must add chunks and never move entries. These
    // values are exact in a float, so no tolerance is needed.
    for (u32 i = 0; i < count; ++i) {
        ASSERT_EQ(made[i]->tag, Vector3Temporary::type_tag) << i;
        ASSERT_EQ(made[i]->x, f32(i)) << i;
        ASSERT_EQ(made[i]->y, f32(i) + 0.5f) << i;
        ASSERT_EQ(made[i]->z, -f32(i)) << i;
    }
    environment.empty_temporaries();
    EXPECT_EQ(environment.vector3_pool().count(), 0u);
    const f32 zero[3] = {0, 0, 0};
    // Emptying starts again at the first entry, so a pointer kept from an earlier frame would now
    // show a new value.
    EXPECT_EQ(environment.make_vector3_temporary(zero), made[0]);
}

}  // namespace
}  // namespace torven
