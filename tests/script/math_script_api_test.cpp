// The math script modules, driven from Lua by the case table of
// math_cases.lua.

#include <gtest/gtest.h>

#include "script_module_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using MathScriptTest = ScriptModuleFixture;

TEST_F(MathScriptTest, EveryCaseOfTheTablePasses) {
    const auto [failures, count] = run_cases("math_cases");
    EXPECT_EQ(failures, "");
    EXPECT_GT(count, 160);
}

TEST_F(MathScriptTest, LightUserdataOfEveryKindSharesTheOperators) {
    // One metatable serves the whole light-userdata type, so the operators
    // reach unit references and foreign pointers too, and refuse them.
    EXPECT_EQ(eval("getmetatable(null_pointer()) == LightUserData"), "true");
    EXPECT_EQ(eval("getmetatable(unit_reference(1, 1)) == LightUserData"), "true");
    EXPECT_EQ(eval("pcall(function() return engine_object('gui') * 2 end)"), "false");
}

TEST_F(MathScriptTest, ResultsOutliveLaterTemporariesUntilThePoolsAreEmptied) {
    // More results than the reserved storage: the first ones never move.
    ASSERT_EQ(run("first = Vector3(1, 2, 3) for i = 1, 60000 do last = Vector3.add(first, Vector3(i, 0, 0)) end"), "");
    EXPECT_EQ(eval("first"), "Vector3(1, 2, 3)");
    EXPECT_EQ(eval("last"), "Vector3(60001, 2, 3)");
    EXPECT_GT(environment.vector3_pool().capacity(), LuaEnvironment::reserved_temporaries);
}

}  // namespace
}  // namespace torven::test
