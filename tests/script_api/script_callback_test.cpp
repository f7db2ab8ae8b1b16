// Callbacks the engine keeps: called protected, a failure logged with the
// binding's format and reported to the game's script-error hook, the stack
// left as it was.

#include "binding_fixture.h"
#include "script_api/script_callback.h"

namespace torven {
namespace {

// Only counts the reports it gets, so a test can tell one report for a failed call from none or
// two.
class RecordingGame final : public Game {
public:
    void on_script_error() override { ++errors; }
    int errors = 0;
};

// Gives each test a fresh counter and a way to turn a Lua expression into a kept callback. A
// callback got from callback_of belongs to the test, which hands it to release_script_callback
// when done.
class ScriptCallbackTest : public test::BindingFixture {
protected:
    // Compiles "return " plus the expression, runs it with no arguments and one result, and makes
    // the callback from that value at the top of the stack. The value is popped afterwards, so the
    // stack ends at the height it had before.
    ScriptCallback callback_of(const std::string& expression) {
        lua_State* L = environment.state();
        ScriptCallResult loaded = environment.load_string(("return " + expression).c_str());
        EXPECT_FALSE(loaded.failed);
        environment.protected_call(0, 1);
        ScriptCallback callback = make_script_callback(L, -1);
        lua_pop(L, 1);
        return callback;
    }

    RecordingGame game;
};

TEST_F(ScriptCallbackTest, AFunctionIsCalledWithItsArguments) {
    ScriptCallback callback = callback_of("function(a, b) seen = a + b return 1, 2, 3 end");
    lua_State* L = environment.state();
    const int top = lua_gettop(L);
    // The lambda pushes the arguments and returns how many it pushed, here 2.
    EXPECT_TRUE(call_script_callback(callback, nullptr, "Test callback error: %s", &game, [](lua_State* s) {
        lua_pushnumber(s, 2);
        lua_pushnumber(s, 5);
        return 2;
    }));
    // The function returns 1, 2 and 3, which nobody asked for; none of them may stay on the stack.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(eval("seen"), "7");
    EXPECT_EQ(game.errors, 0);
    release_script_callback(callback);
    EXPECT_TRUE(callback.empty());
}

TEST_F(ScriptCallbackTest, AMethodIsLookedUpThroughTheTablesMetatable) {
    ScriptCallback callback = callback_of(
        "setmetatable({name = 'me'}, {__index = {hit = function(self, n) seen = self.name .. n end}})");
    // The table has no "hit" of its own; only __index supplies it. The lambda pushes just n, so
    // the table itself must arrive as self: 'me' .. '!' gives "me!".
    EXPECT_TRUE(call_script_callback(callback, "hit", "Test callback error: %s", &game, [](lua_State* s) {
        lua_pushstring(s, "!");
        return 1;
    }));
    EXPECT_EQ(eval("seen"), "me!");
    release_script_callback(callback);
}

TEST_F(ScriptCallbackTest, AFailureIsLoggedAndReportedAndTheProgramGoesOn) {
    // Four different failures: the body raises, the method is nil, the lookup itself raises before
    // any call, and the value is a number.
    const char* const failing[][2] = {
        {"function() error('boom') end", nullptr},
        {"{}", "missing"},
        {"setmetatable({}, {__index = function() error('lookup') end})", "hit"},
        {"7", nullptr},
    };
    lua_State* L = environment.state();
    int expected_errors = 0;
    for (const auto& c : failing) {
        ScriptCallback callback = callback_of(c[0]);
        test::LogRecorder::lines().clear();
        const int top = lua_gettop(L);
        EXPECT_FALSE(call_script_callback(callback, c[1], "Test callback error: %s", &game,
                                          [](lua_State*) { return 0; }))
            << c[0];
        EXPECT_EQ(lua_gettop(L), top) << c[0];
        // The count runs on over the cases, 1 to 4, so a doubled or missed report shows at the
        // case that caused it.
        EXPECT_EQ(game.errors, ++expected_errors) << c[0];
        ASSERT_EQ(test::LogRecorder::lines().size(), 1u) << c[0];
        EXPECT_EQ(test::LogRecorder::lines()[0].find("Lua: Test callback error: "), 0u) << c[0];
        release_script_callback(callback);
    }
    // The log is cleared at the start of each round, so it still holds the line of the last case,
    // the call of the number 7.
    EXPECT_NE(test::LogRecorder::lines()[0].find("attempt to call"), std::string::npos);
    // Without a game the failure is only logged.
    ScriptCallback callback = callback_of("function() error('alone') end");
    EXPECT_FALSE(call_script_callback(callback, nullptr, "Test callback error: %s", nullptr,
                                      [](lua_State*) { return 0; }));
    release_script_callback(callback);
}

}  // namespace
}  // namespace torven
