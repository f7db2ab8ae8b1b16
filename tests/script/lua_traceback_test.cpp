/*
 * Checks the text of a Lua traceback for frames of different kinds. A script calls the C function
 * `capture` at its deepest point; this writes the traceback of the stack as it stands into a
 * shared string, which the test compares in full once the script has returned.
 */
#include "script/lua_traceback.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Shared by both tests, as a plain C function has no other place to leave its result. Each test
// checks that its script succeeded first, because after a failure the text could be from the other
// test.
std::string traceback_text;

// Writes the traceback of the running stack from level 1 into traceback_text.
int capture(lua_State* L) {
    TempAllocator ta;
    StringStream text(ta);
    // Level 0 is `capture` itself, so starting at level 1 leaves it out of the text.
    write_lua_traceback(L, text, 1);
    // Copied out before the temporary allocator, which holds the stream's memory, goes out of
    // scope.
    traceback_text = text.c_str();
    return 0;
}

// Calls its argument (a Lua function) from C.
int call_from_c(lua_State* L) {
    lua_call(L, 0, 0);
    return 0;
}

TEST(LuaTraceback, ListsEveryFrameByItsKind) {
    test::FakeScripts scripts;
    scripts.add("frames",
                "local function inner()\n"
                "  capture()\n"
                "end\n"
                "function outer()\n"
                "  call_from_c(inner)\n"
                "end\n"
                "outer()\n");
    LuaEnvironment environment(scripts.source());
    lua_register(environment.state(), "capture", &capture);
    lua_register(environment.state(), "call_from_c", &call_from_c);
    ASSERT_FALSE(environment.require("frames").failed);
    // The innermost frame comes first. `inner` is called from C, so Lua has no name for it and the
    // place of its definition is shown instead. The line for the main chunk ends in a space, which
    // belongs to the format.
    const std::string expected =
        "stack traceback:\n"
        "\tframes.lua:2: in function <frames.lua:1>\n"
        "\t[C]: in function call_from_c\n"
        "\tframes.lua:5: in function outer\n"
        "\tframes.lua:7: in main chunk \n";
    EXPECT_EQ(traceback_text, expected);
}

TEST(LuaTraceback, LuaFunctionsWithoutANameShowWhereTheyWereDefined) {
    test::FakeScripts scripts;
    scripts.add("anonymous", "return function()\n  capture()\nend\n");
    LuaEnvironment environment(scripts.source());
    lua_register(environment.state(), "capture", &capture);
    ScriptCallResult result = environment.load_script("anonymous");
    ASSERT_FALSE(result.failed);
    // `load_script` left the function returned by the script on the stack, and this call runs it
    // with no arguments and no results.
    ASSERT_FALSE(environment.protected_call(0, 0).failed);
    EXPECT_EQ(traceback_text, "stack traceback:\n\tanonymous.lua:2: in function <anonymous.lua:1>\n");
}

}  // namespace
}  // namespace torven
