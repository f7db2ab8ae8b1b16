/*
 * Drives a Lua state from C++ and checks what calls in both directions leave behind: the values on
 * the stack, the error text and the log lines. Tests push arguments by hand, mark the start of
 * them with a LuaStack window, make the call and then read results from the window's base upward.
 * Protected and global calls hand failures back in a ScriptCallResult, while method calls, unit
 * callbacks and do_string return nothing and report through the log. For this reason many tests
 * put a marker value on the stack first and count log lines afterwards. The last two tests need no
 * Lua state and cover the ring buffers behind the id texts.
 */
#include "script/script_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Gives each test its own environment and log recorder. Expressions are evaluated to text, so
// expected values are written as strings, and run gives an empty string when the code succeeded.
class ScriptCallTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, not in the order of this list: the scripts
    // must exist before the environment takes their source, and the environment before the stack
    // takes its state.
    ScriptCallTest() : environment(scripts.source()), stack(environment.state()) {}
    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }
    std::string run(const std::string& code) { return test::run_lua(environment, code); }
    int top() const { return lua_gettop(environment.state()); }
    // The lines belong to the LogRecorder class rather than to the log member, which is why a test
    // can also clear them through the class name.
    const std::vector<std::string>& logged() const { return test::LogRecorder::lines(); }

    // Declared before the environment so that it is also destroyed after it, and the source handed
    // to the environment does not outlive its scripts.
    test::FakeScripts scripts;
    test::LogRecorder log;
    LuaEnvironment environment;
    LuaStack stack;
};

// The function sits at index 2 with its arguments at 3 and 4, and the call replaces all three by
// the results. The base of 1 is the number of values beneath the window, so pair(1, 2) leaves 2 at
// index 2 and 1 at index 3.
TEST_F(ScriptCallTest, ProtectedCallWindowStartsBelowTheFunction) {
    lua_State* L = environment.state();
    lua_pushstring(L, "below");
    ASSERT_EQ(run("function pair(a, b) return b, a end"), "");
    lua_getglobal(L, "pair");
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    ScriptCallResult result = environment.protected_call(2, LUA_MULTRET);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.window.base, 1);
    EXPECT_EQ(top(), 3);
    EXPECT_EQ(lua_tointeger(L, 2), 2);
    EXPECT_EQ(lua_tointeger(L, 3), 1);
}

// The function is loaded as a script, not through run, so that messages carry the short chunk name
// failing.lua. The argument and the function are consumed, and the error text is the one value
// left.
TEST_F(ScriptCallTest, ErrorsBecomeTheirTextAndATraceback) {
    lua_State* L = environment.state();
    scripts.add("failing", "function fail(x)\n  error('bad ' .. x)\nend");
    ASSERT_FALSE(environment.require("failing").failed);
    // Drops whatever require left on the stack; the base of 0 and the height of 1 expected below
    // count from an empty stack.
    lua_settop(L, 0);
    lua_getglobal(L, "fail");
    lua_pushstring(L, "thing");
    ScriptCallResult result = environment.protected_call(1, 0);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.window.base, 0);
    EXPECT_EQ(top(), 1);
    const std::string expected =
        "failing.lua:2: bad thing\n"
        "stack traceback:\n"
        "\t[C]: in function error\n"
        "\tfailing.lua:2: in function <failing.lua:1>\n";
    EXPECT_EQ(result.error_text(), expected);
}

// Lua lets a script raise any value, but error_text must still give text. A working __tostring
// supplies the message; otherwise the type of the value is named.
TEST_F(ScriptCallTest, ErrorValuesWithoutTextAreDescribedBeforeTheTraceback) {
    const struct {
        const char* raise;
        const char* message;
    } rows[] = {
        {"error({})", "(the error value is a table)"},
        {"error(nil)", "(the error value is nil)"},
        {"error(true)", "(the error value is a boolean)"},
        {"error(setmetatable({}, {__tostring = function() return 'out of ammo' end}))", "out of ammo"},
        // A __tostring that fails or gives no text describes nothing.
        {"error(setmetatable({}, {__tostring = function() error('inner') end}))", "(the error value is a table)"},
        {"error(setmetatable({}, {__tostring = function() return {} end}))", "(the error value is a table)"},
    };
    lua_State* L = environment.state();
    for (const auto& row : rows) {
        ASSERT_EQ(run(std::string("function throw() ") + row.raise + " end"), "") << row.raise;
        lua_getglobal(L, "throw");
        // The height without the function just pushed. Going back to it at the end of the row
        // removes the error text, so rows do not pile up on the stack.
        const int top = lua_gettop(L) - 1;
        ScriptCallResult result = environment.protected_call(0, 0);
        EXPECT_TRUE(result.failed);
        // A reverse search that may match only at position 0 is a test for a prefix. The rest of
        // the traceback differs from row to row and is left unchecked.
        EXPECT_EQ(std::string(result.error_text()).rfind(std::string(row.message) + "\nstack traceback:\n", 0), 0u)
            << row.raise << ": " << result.error_text();
        lua_settop(L, top);
    }
}

// The window starts at the current height, so the string at index 1 is outside it and 0.25 is the
// single argument. Two results above that string give a height of 3.
TEST_F(ScriptCallTest, CallGlobalPassesExactlyTheWindowsValues) {
    lua_State* L = environment.state();
    ASSERT_EQ(run("function count(...) calls = select('#', ...) first = ... return 'r1', 'r2' end"), "");
    lua_pushstring(L, "not an argument");
    LuaStack window(L, top());
    lua_pushnumber(L, 0.25);
    ScriptCallResult result = environment.call_global("count", window);
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(result.window.base, 1);
    EXPECT_EQ(top(), 3);
    EXPECT_STREQ(lua_tostring(L, 2), "r1");
    lua_settop(L, 0);
    EXPECT_EQ(eval("calls"), "1");
    EXPECT_EQ(eval("first"), "0.25");

    lua_pushstring(L, "also not an argument");
    // Without a window no arguments are passed, even though a value lies on the stack, so count
    // sees 0.
    ASSERT_FALSE(environment.call_global("count").failed);
    lua_settop(L, 0);
    EXPECT_EQ(eval("calls"), "0");
}

// Far more arguments than a fresh Lua thread has room for, in order.
TEST_F(ScriptCallTest, CallGlobalTakesLongArgumentLists) {
    lua_State* L = environment.state();
    // The sum depends on order as well as on the values: 1, 2, 3 gives 1, then 4, then 11, while
    // 2, 1, 3 gives 2, 5, 13. Swapped or lost arguments therefore change the result, and the
    // remainder keeps the number small enough to be exact in Lua.
    ASSERT_EQ(run("function total(...) local t = 0 for i = 1, select('#', ...) do t = t * 2 % 1000003 + "
                  "select(i, ...) end return t, select('#', ...) end"),
              "");
    // Lua guarantees a C caller only a small number of free slots, so the 500 pushes below need
    // room reserved first. This covers the test's own pushes; the call must find room for its own
    // work.
    ASSERT_TRUE(lua_checkstack(L, 600));
    LuaStack window(L, top());
    long expected = 0;
    for (int i = 1; i <= 500; ++i) {
        lua_pushnumber(L, i);
        expected = (expected * 2 % 1000003) + i;
    }
    ScriptCallResult result = environment.call_global("total", window);
    ASSERT_FALSE(result.failed) << lua_tostring(L, -1);
    ASSERT_EQ(top(), 2);
    EXPECT_EQ(static_cast<long>(lua_tonumber(L, 1)), expected);
    EXPECT_EQ(lua_tonumber(L, 2), 500);
    lua_settop(L, 0);
}

// One temporary of each kind is made before the call, and the script function makes none, so
// counts of zero afterwards mean the pools were emptied by the call.
TEST_F(ScriptCallTest, CallGlobalEmptiesTheTemporaries) {
    const f32 v[3] = {1, 2, 3};
    environment.make_vector3_temporary(v);
    environment.make_matrix4x4_temporary(std::vector<f32>(16, 1.0f).data());
    ASSERT_EQ(run("function seen() end"), "");
    ASSERT_FALSE(environment.call_global("seen").failed);
    EXPECT_EQ(environment.vector3_pool().count(), 0u);
    EXPECT_EQ(environment.matrix4x4_pool().count(), 0u);
}

// Looking up an unset global gives nil without an error, so the failure comes from calling that
// nil and carries Lua's own message.
TEST_F(ScriptCallTest, CallingAMissingGlobalFailsTheCall) {
    ScriptCallResult result = environment.call_global("nowhere");
    EXPECT_TRUE(result.failed);
    EXPECT_NE(std::string(result.error_text()).find("attempt to call a nil value"), std::string::npos);
    EXPECT_NE(std::string(result.error_text()).find("stack traceback:"), std::string::npos);
}

// Here the lookup itself runs script code that raises. An error outside a protected call makes Lua
// panic and end the process, so the lookup has to be protected as well as the call.
TEST_F(ScriptCallTest, AGlobalsTableThatRaisesOnLookupFailsTheCallInsteadOfEndingTheProcess) {
    ASSERT_EQ(run("setmetatable(_G, { __index = function(t, k) error('undefined global ' .. k) end })"), "");
    ScriptCallResult result = environment.call_global("update");
    EXPECT_TRUE(result.failed);
    EXPECT_NE(std::string(result.error_text()).find("undefined global update"), std::string::npos);
    lua_settop(environment.state(), 0);
    ASSERT_EQ(run("rawset(_G, 'update', function() updated = true end)"), "");
    EXPECT_FALSE(environment.call_global("update").failed);
    // Read with rawget because the strict __index is still in place: a flag that was not set would
    // raise instead of giving nil.
    EXPECT_EQ(eval("rawget(_G, 'updated')"), "true");
}

// The stack after call_global("target", window of one argument 7) under
// globals with various metatables, from index 1 up: below the window sits
// "below".
TEST_F(ScriptCallTest, CallGlobalUnderGlobalsMetatablesKeepsTheStackRule) {
    // Two kinds of failure leave different stacks. If the lookup raises, the argument has not been
    // consumed, giving "below", 7 and the error; if the call fails, function and argument are
    // gone, giving "below" and the error. An __index that returns nil counts as the second kind,
    // since the lookup succeeded.
    const struct {
        const char* setup;
        bool failed;
        // On failure the last entry is an empty placeholder that counts towards the height but is
        // not compared; error_part checks that value instead.
        std::vector<std::string> stack;  // after the call, from index 1
        const char* error_part;          // in the error text (the last value) when failed
    } cases[] = {
        {"function target(x) return x + 1, 'two' end", false, {"below", "8", "two"}, nullptr},
        {"setmetatable(_G, { __index = function(t, k) error('undefined global ' .. k) end }) "
         "rawset(_G, 'target', function(x) return x * 2 end)",
         false, {"below", "14"}, nullptr},
        {"setmetatable(_G, { __index = function(t, k) if k == 'target' then return function(x) return -x end end end })",
         false, {"below", "-7"}, nullptr},
        {"setmetatable(_G, { __index = function(t, k) error('undefined global ' .. k) end })", true,
         {"below", "7", ""}, "undefined global target"},
        {"setmetatable(_G, { __index = function(t, k) error({}) end })", true, {"below", "7", ""},
         "stack traceback:"},
        {"setmetatable(_G, { __index = function(t, k) return nil end })", true, {"below", ""},
         "attempt to call a nil value"},
        {"function target(x) error('failed with ' .. x) end", true, {"below", ""}, "failed with 7"},
        {"function target() end", false, {"below"}, nullptr},
    };
    for (const auto& c : cases) {
        // Each case changes the globals table or defines target in it, so a shared environment
        // would let one case alter the next.
        LuaEnvironment fresh(scripts.source());
        lua_State* L = fresh.state();
        ASSERT_EQ(test::run_lua(fresh, c.setup), "") << c.setup;
        lua_pushstring(L, "below");
        LuaStack window(L, lua_gettop(L));
        lua_pushinteger(L, 7);
        ScriptCallResult result = fresh.call_global("target", window);
        EXPECT_EQ(result.failed, c.failed) << c.setup;
        ASSERT_EQ(lua_gettop(L), static_cast<int>(c.stack.size())) << c.setup;
        // Stops before the top value on failure, since that is the error text, and includes it on
        // success. With three values on the stack a failed case compares indices 1 and 2, a
        // successful one 1 to 3.
        for (int i = 1; i < lua_gettop(L) + (c.failed ? 0 : 1); ++i) {
            const char* text = lua_tostring(L, i);
            EXPECT_EQ(text ? text : "", c.stack[static_cast<size_t>(i - 1)]) << c.setup << " at " << i;
        }
        if (c.failed) {
            // On failure the window holds just the error text, so its base is one below the top: 2
            // when the argument was left in place, 1 when it was consumed.
            EXPECT_EQ(result.window.base, lua_gettop(L) - 1) << c.setup;
            EXPECT_NE(std::string(result.error_text()).find(c.error_part), std::string::npos) << result.error_text();
            EXPECT_NE(std::string(result.error_text()).find("stack traceback:"), std::string::npos);
        } else {
            EXPECT_EQ(result.window.base, 1) << c.setup;
        }
    }
}

// A binding: calls the global named by its first argument with the others
// as arguments and returns its results, or raises its error text.
int call_through(lua_State* L) {
    // The window starts above the name at index 1, so the name is not passed on as an argument. It
    // stays on the stack during the call, which keeps the text returned by lua_tostring alive.
    ScriptCallResult result = environment_of(L)->call_global(lua_tostring(L, 1), LuaStack(L, 1));
    if (result.failed)
        return lua_error(L);
    // Everything above the base is a result. For pair the base is 1 and the height 4, so three
    // values are returned to the script.
    return lua_gettop(L) - result.window.base;
}

// Calls made from inside bindings, and from the protected lookup of an
// outer call while its arguments are set aside, each see exactly their own
// arguments in order, and the outer call still gets its own.
TEST_F(ScriptCallTest, CallGlobalFromBindingsAndFromTheLookupOfAnotherCall) {
    environment.set_global_function("call_through", &call_through);
    // The globals answer unknown names by making calls of their own. For "late" the inner
    // outer('i', 'j') yields "3ji" while a, b, c of the outer call are waiting, and the returned
    // function appends them to give "3jiabc". Arguments mixed up between the nested calls would
    // show in that text.
    ASSERT_EQ(run("function pair(a, b, c) return c, b, a end "
                  "function outer(a, b) local x, y, z = call_through('pair', a, b, 3) return x .. y .. z end "
                  "setmetatable(_G, { __index = function(t, k) "
                  "  if k == 'late' then local inner = call_through('outer', 'i', 'j') "
                  "    return function(...) return inner .. table.concat({...}) end end "
                  "  if k == 'raising' then call_through('pair', 1, 2) error('no ' .. k) end end })"),
              "");
    lua_State* L = environment.state();
    const struct {
        const char* name;
        bool failed;
        const char* result;  // the first result, or a part of the error text
    } cases[] = {
        {"outer", false, "3ba"},
        {"late", false, "3jiabc"},
        {"raising", true, "no raising"},
        {"nowhere", true, "attempt to call a nil value"},
    };
    for (const auto& c : cases) {
        lua_settop(L, 0);
        lua_pushstring(L, "below");
        LuaStack window(L, 1);
        lua_pushstring(L, "a");
        lua_pushstring(L, "b");
        lua_pushstring(L, "c");
        ScriptCallResult result = environment.call_global(c.name, window);
        EXPECT_EQ(result.failed, c.failed) << c.name;
        // The value below the window must survive both outcomes, so this is checked before the
        // cases part.
        EXPECT_STREQ(lua_tostring(L, 1), "below") << c.name;
        if (c.failed) {
            EXPECT_NE(std::string(result.error_text()).find(c.result), std::string::npos) << result.error_text();
            continue;
        }
        EXPECT_EQ(result.window.base, 1);
        ASSERT_EQ(top(), 2) << c.name;
        EXPECT_STREQ(lua_tostring(L, 2), c.result) << c.name;
    }
    // A failed lookup leaves the arguments where they were, the error above.
    lua_settop(L, 0);
    lua_pushstring(L, "below");
    LuaStack window(L, 1);
    lua_pushstring(L, "a");
    lua_pushstring(L, "b");
    ScriptCallResult result = environment.call_global("raising", window);
    // The marker, both arguments and the error text make four values, and the base of 3 puts only
    // the error inside the window.
    ASSERT_EQ(top(), 4);
    EXPECT_EQ(result.window.base, 3);
    EXPECT_STREQ(lua_tostring(L, 2), "a");
    EXPECT_STREQ(lua_tostring(L, 3), "b");
}

// Method calls and unit callbacks on another thread of the state, and from
// inside a binding, leave the stack of their thread as they found it.
TEST_F(ScriptCallTest, MethodCallsOnAnotherThreadAndInsideABinding) {
    // Returns the stack height after the inner call. The binding starts with the name and the
    // number, so a call that restores the stack gives 2, and anything it leaves behind or removes
    // gives another number.
    environment.set_global_function("call_method", [](lua_State* L) {
        LuaStack inner(L);
        const f32 value = static_cast<f32>(lua_tonumber(L, 2));
        const u32 kinds[] = {script_arg_float};
        const void* values[] = {&value};
        call_script_method(inner, nullptr, lua_tostring(L, 1), 1, kinds, values);
        lua_pushinteger(L, lua_gettop(L));
        return 1;
    });
    ASSERT_EQ(run("function note(x) noted = (noted or '') .. x end "
                  "function fail(x) error('failed ' .. x) end "
                  "function twice(x) return call_method('note', x), call_method('fail', x) end"),
              "");
    lua_State* L = environment.state();
    // The new thread stays on the main stack, which keeps it from being collected while it is used
    // and accounts for the height of 1 expected there.
    lua_State* thread = lua_newthread(L);
    lua_pushinteger(thread, 9);
    LuaStack other(thread);
    const f32 value = 5.0f;
    const u32 kinds[] = {script_arg_float};
    const void* values[] = {&value};
    // One call that works, one that raises and one whose method does not exist; the 9 must be the
    // sole value on the thread after all three.
    call_script_method(other, nullptr, "note", 1, kinds, values);
    call_script_method(other, nullptr, "fail", 1, kinds, values);
    call_script_method(other, nullptr, "absent", 1, kinds, values);
    EXPECT_EQ(lua_gettop(thread), 1);
    EXPECT_EQ(lua_tointeger(thread, 1), 9);
    EXPECT_EQ(top(), 1);

    lua_settop(L, 0);
    call_script_method(stack, nullptr, "twice", 1, kinds, values);
    EXPECT_EQ(top(), 0);
    // Read before twice runs again below: one 5 came from the call on the thread and one from
    // twice on the main state.
    EXPECT_EQ(eval("noted"), "55");
    // Both calls to call_method report a height of 2, including the one whose inner method raised.
    // This also adds the fourth log line, the one with "failed 1".
    EXPECT_EQ(eval("table.concat({twice(1)}, ',')"), "2,2");
    ASSERT_EQ(logged().size(), 4u);
    EXPECT_EQ(logged()[0].rfind("Lua: Lua event callback error: ", 0), 0u) << logged()[0];
    EXPECT_NE(logged()[0].find("failed 5"), std::string::npos);
    EXPECT_EQ(logged()[1], "Lua: Method not found: absent");
    EXPECT_NE(logged()[2].find("failed 5"), std::string::npos);
    EXPECT_NE(logged()[3].find("failed 1"), std::string::npos);
}

// Both the globals table and the Strict table raise when a missing key is read. Method calls have
// to turn that into the usual "not found" lines rather than let the error out, and still reach
// functions that are present.
TEST_F(ScriptCallTest, MethodCallsUnderStrictGlobalsCallWhatExistsAndLogWhatDoesNot) {
    ASSERT_EQ(run("setmetatable(_G, { __index = function(t, k) error('undefined global ' .. k) end }) "
                  "rawset(_G, 'Game', { tick = function(n) rawset(_G, 'ticked', n) end }) "
                  "rawset(_G, 'add', function(a, b) rawset(_G, 'sum', a + b) end) "
                  "rawset(_G, 'Strict', setmetatable({}, { __index = function() error('strict') end }))"),
              "");
    // A marker: the height must still be 1 after all the calls below, found or not.
    lua_pushinteger(environment.state(), 1);
    const f32 a = 1.5f;
    const f32 b = 2.0f;
    const u32 kinds[] = {script_arg_float, script_arg_float};
    const void* values[] = {&a, &b};
    call_script_method(stack, nullptr, "add", 2, kinds, values);
    // The count of 1 decides how many values are read, so tick receives 1.5 and the second entry
    // of the arrays is ignored.
    call_script_method(stack, "Game", "tick", 1, kinds, values);
    call_script_method(stack, nullptr, "absent", 0, nullptr, nullptr);
    call_script_method(stack, "Missing", "tick", 0, nullptr, nullptr);
    call_script_method(stack, "Strict", "tick", 0, nullptr, nullptr);
    const char* const keys[] = {"a"};
    call_script_method_with_table(stack, nullptr, "absent", 1, kinds, values, keys);
    // Strict is stored in the globals table itself, so this unprotected read does not run the
    // raising __index. luaL_ref then pops the table and keeps it under a number.
    lua_getglobal(environment.state(), "Strict");
    const int strict = luaL_ref(environment.state(), LUA_REGISTRYINDEX);
    call_unit_callback(stack, strict, "spawn_unit", CallbackArgument{0, nullptr});
    EXPECT_EQ(top(), 1);
    EXPECT_EQ(eval("rawget(_G, 'sum')"), "3.5");
    EXPECT_EQ(eval("rawget(_G, 'ticked')"), "1.5");
    // The line tells which step failed: a missing table is reported by the table's name, and a
    // lookup that raises inside an existing table by the method's name.
    EXPECT_EQ(logged(), (std::vector<std::string>{"Lua: Method not found: absent", "Lua: Global table not found: Missing",
                                                  "Lua: Method not found: tick", "Lua: Method not found: absent",
                                                  "Lua: Callback function not found: spawn_unit"}));
}

// On success the function is left above the marker and nothing is logged. On failure the stack is
// as before and exactly one line is logged, also when the named global is a number or its lookup
// raises.
TEST_F(ScriptCallTest, FindScriptMethodLogsWhatIsMissing) {
    ASSERT_EQ(run("Game = { tick = function() end } number_table = 5 "
                  "Strict = setmetatable({}, { __index = function() error('strict') end })"),
              "");
    const struct {
        const char* table;
        const char* method;
        bool found;
        const char* line;
    } cases[] = {
        {"Game", "tick", true, nullptr},
        {nullptr, "print", true, nullptr},
        {"Missing", "tick", false, "Lua: Global table not found: Missing"},
        {"Game", "absent", false, "Lua: Method not found: absent"},
        {nullptr, "absent", false, "Lua: Method not found: absent"},
        {"number_table", "tick", false, "Lua: Method not found: tick"},
        {"Strict", "tick", false, "Lua: Method not found: tick"},
    };
    for (const auto& c : cases) {
        // The recorded lines are shared by all rows, so they are cleared for each row to be
        // compared on its own.
        test::LogRecorder::lines().clear();
        lua_pushinteger(environment.state(), 1);
        EXPECT_EQ(find_script_method(stack, c.table, c.method), c.found) << c.method;
        if (c.found) {
            EXPECT_EQ(top(), 2);
            EXPECT_EQ(lua_type(environment.state(), 2), LUA_TFUNCTION);
            EXPECT_TRUE(logged().empty());
        } else {
            EXPECT_EQ(top(), 1);
            EXPECT_EQ(logged(), std::vector<std::string>{c.line});
        }
        lua_settop(environment.state(), 0);
    }
}

// The script writes each argument as type=value, so one string shows which Lua type every kind
// became and in what order they arrived.
TEST_F(ScriptCallTest, ScriptArgumentsArePushedByKind) {
    ASSERT_EQ(run("Events = {} function Events.take(...) "
                  "local out = {} for i = 1, select('#', ...) do local v = select(i, ...) "
                  "out[#out + 1] = type(v) .. '=' .. tostring(v) end taken = table.concat(out, ' ') end"),
              "");
    const u32 unit_handle = 0x00020001u;
    int object = 0;
    const f32 vector[3] = {1, 2, 3};
    const f32 number = 2.5f;
    const i32 yes = 7;
    const char* text = "hello";
    const Id64 id(0xABu);
    const f32 quaternion[4] = {0, 0, 0, 1};
    const u32 kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
    // Entries point at the value, except for the text, where the entry is the character pointer
    // itself. The first is null because kind 0 pushes nil without needing a value.
    const void* values[] = {nullptr, &unit_handle, &object, &object, vector, &number, &yes, text, &id, quaternion, &object};
    call_script_method(stack, "Events", "take", 11, kinds, values);
    EXPECT_EQ(top(), 0);
    const std::string taken = eval("taken");
    EXPECT_EQ(taken.rfind("nil=nil userdata=userdata: 0x00020003 userdata=userdata: 0x", 0), 0u) << taken;
    EXPECT_NE(taken.find(" number=2.5 boolean=true string=hello string=#ID[ab] userdata="), std::string::npos)
        << taken;
    // Eleven kinds are passed but ten arguments arrive, one equals sign each: the unknown kind 99
    // pushes nothing, not even nil.
    EXPECT_EQ(std::count(taken.begin(), taken.end(), '='), 10) << taken;
    // The vector and the quaternion each took one temporary, and both are still counted after the
    // method call, unlike after call_global.
    EXPECT_EQ(environment.vector3_pool().count(), 1u);
    EXPECT_EQ(environment.quaternion_pool().count(), 1u);
}

// The function gets one table in place of separate arguments, with keys[i] naming values[i]. Kind
// 42 is unknown and its key stays unset, so it reads as nil, whereas the zero flag is stored as
// false.
TEST_F(ScriptCallTest, ArgumentsInATableAreStoredUnderTheirKeys) {
    ASSERT_EQ(run("function take(t) got = t.name .. ',' .. tostring(t.flag) .. ',' .. tostring(t.skipped) end"), "");
    const i32 flag = 0;
    const u32 kinds[] = {7, 6, 42};
    const void* values[] = {"box", &flag, nullptr};
    const char* const keys[] = {"name", "flag", "skipped"};
    call_script_method_with_table(stack, nullptr, "take", 3, kinds, values, keys);
    EXPECT_EQ(top(), 0);
    EXPECT_EQ(eval("got"), "box,false,nil");
}

// The marker 3 must be all that remains, since this call gives its caller no result to check. Code
// run from a string is named by its own source text in the message.
TEST_F(ScriptCallTest, FailedCallsLogRestoreTheStackAndGoOn) {
    ASSERT_EQ(run("function boom() error('boom') end"), "");
    lua_pushinteger(environment.state(), 3);
    call_script_method(stack, nullptr, "boom", 0, nullptr, nullptr);
    EXPECT_EQ(top(), 1);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].rfind("Lua: Lua event callback error: [string \"function boom() error('boom') end\"]:1: boom\n"
                                "stack traceback:\n",
                                0),
              0u)
        << logged()[0];
}

// The values reach the chunk as its varargs, so 4 * 2 gives 8. Compile and run errors have
// different prefixes in the log, and the run error carries a traceback as well.
TEST_F(ScriptCallTest, DoStringReportsCompileAndRunErrors) {
    const f32 number = 4.0f;
    const u32 kinds[] = {5};
    const void* values[] = {&number};
    do_string(stack, "result = ... * 2", 1, kinds, values);
    EXPECT_EQ(eval("result"), "8");
    do_string(stack, "x = = 1", 0, nullptr, nullptr);
    do_string(stack, "error('run')", 0, nullptr, nullptr);
    EXPECT_EQ(top(), 0);
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[0].rfind("Lua: Lua do_string compile error: ", 0), 0u) << logged()[0];
    EXPECT_EQ(logged()[1].rfind("Lua: Lua do_string run error: ", 0), 0u) << logged()[1];
    EXPECT_NE(logged()[1].find("stack traceback:"), std::string::npos);
}

TEST_F(ScriptCallTest, DoStringRefusesBytecode) {
    ASSERT_EQ(run("dumped = string.dump(function() ran = true end)"), "");
    lua_getglobal(environment.state(), "dumped");
    // Copied with an explicit length because compiled code can contain zero bytes, and copied
    // before the stack is cleared because Lua owns the characters.
    std::string bytes(lua_tostring(environment.state(), -1), lua_objlen(environment.state(), -1));
    lua_settop(environment.state(), 0);
    do_string(stack, bytes.c_str(), 0, nullptr, nullptr);
    // The chunk would set the flag if it ran. It must be turned down while loading, which the
    // compile error prefix below confirms.
    EXPECT_EQ(eval("ran"), "nil");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].rfind("Lua: Lua do_string compile error: ", 0), 0u);
}

// The callback passes the object as self, so "level:0" shows that the method found its object and
// got no further arguments from the empty CallbackArgument.
TEST_F(ScriptCallTest, UnitCallbacksCallMethodsOfTheScriptObject) {
    lua_State* L = environment.state();
    ASSERT_EQ(run("object = { name = 'level' } function object:spawn_unit(...) seen = self.name .. ':' .. "
                  "select('#', ...) end object.broken = function() error('in callback') end"),
              "");
    lua_getglobal(L, "object");
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushinteger(L, 5);
    lua_setglobal(L, "five");
    lua_getglobal(L, "five");
    const int not_a_table = luaL_ref(L, LUA_REGISTRYINDEX);

    const CallbackArgument none{0, nullptr};
    call_unit_callback(stack, reference, "spawn_unit", none);
    EXPECT_EQ(eval("seen"), "level:0");
    EXPECT_TRUE(logged().empty());

    // LUA_NOREF stands for no object at all, so the call does nothing and, unlike a missing
    // method, logs nothing.
    call_unit_callback(stack, LUA_NOREF, "spawn_unit", none);
    EXPECT_TRUE(logged().empty());

    call_unit_callback(stack, reference, "unspawn_unit", none);
    // The reference is valid but holds the number 5, which has no methods; it is reported like a
    // missing one instead of raising.
    call_unit_callback(stack, not_a_table, "spawn_unit", none);
    call_unit_callback(stack, reference, "broken", none);
    EXPECT_EQ(top(), 0);
    ASSERT_EQ(logged().size(), 3u);
    EXPECT_EQ(logged()[0], "Lua: Callback function not found: unspawn_unit");
    EXPECT_EQ(logged()[1], "Lua: Callback function not found: spawn_unit");
    EXPECT_EQ(logged()[2].rfind("Lua: Lua event callback error: ", 0), 0u);
    EXPECT_NE(logged()[2].find("in callback"), std::string::npos);
}

// Digits are lower case without leading zeros, so 0x0123456789ABCDEF gives 15 digits, while zero
// still gives one.
TEST(IdDebugString, FormatsIdsInHexadecimal) {
    const struct {
        u64 id;
        const char* text;
    } cases[] = {
        {0, "#ID[0]"},
        {0xAB, "#ID[ab]"},
        {0x0123456789ABCDEFull, "#ID[123456789abcdef]"},
        {0xFFFFFFFFFFFFFFFFull, "#ID[ffffffffffffffff]"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(id_debug_string(Id64(c.id)), c.text);
    EXPECT_STREQ(id32_debug_string(0u), "#ID[0]");
    EXPECT_STREQ(id32_debug_string(0xDEADBEEFu), "#ID[deadbeef]");
}

// The returned pointers lead into a shared buffer, so a text lasts only until later calls come
// round to its place. Callers that keep a text longer must copy it.
TEST(IdDebugString, RingsHoldTextsUntilTheyWrap) {
    std::vector<const char*> texts;
    std::vector<std::string> expected;
    for (u64 i = 0; i < 30; ++i) {
        // The high digit makes every id 16 digits long. Each text is then 21 characters plus a
        // terminator, 22 bytes in all, which gives the fixed distance tested below.
        texts.push_back(id_debug_string(Id64(0x1000000000000000ull + i)));
        expected.push_back("#ID[10000000000000" + std::string(i < 16 ? "0" : "") + (std::stringstream() << std::hex << i).str() + "]");
    }
    // Each text follows the previous one and its terminator, or the ring has
    // gone back to its start.
    size_t wraps = 0;
    // Index of the first text written in the latest lap; everything from there on has not been
    // overwritten yet. With nine texts to a lap the wraps come at 9, 18 and 27, so texts 27 to 29
    // are intact and text 27 lies over text 18.
    size_t last_wrap = 0;
    for (size_t i = 1; i < texts.size(); ++i) {
        if (texts[i] == texts[i - 1] + 22)
            continue;
        // A text that does not follow its neighbour must lie at a lower address, meaning the ring
        // went back instead of moving on to another buffer.
        EXPECT_LT(texts[i], texts[i - 1]);
        ++wraps;
        last_wrap = i;
    }
    EXPECT_GE(wraps, 2u);
    for (size_t i = last_wrap; i < texts.size(); ++i)
        EXPECT_STREQ(texts[i], expected[i].c_str());
    // The first text of the previous lap has been overwritten by the last lap.
    EXPECT_STRNE(texts[last_wrap - 9], expected[last_wrap - 9].c_str());
    // The id32 ring is separate.
    const char* id32_text = id32_debug_string(1u);
    EXPECT_STREQ(id32_text, "#ID[1]");
    EXPECT_STREQ(texts.back(), expected.back().c_str());
}

}  // namespace
}  // namespace torven
