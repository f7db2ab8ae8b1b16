/*
 * Checks how native code registers modules, functions, metamethods and constants in a Lua
 * environment. Small C functions stand in for real module code, and Lua expressions then show
 * which values reach them. A module is one table, found through the registry, so the global of the
 * same name is only a second way to reach it. Apart from `module_table`, which leaves the table on
 * the stack, the registration calls checked here must leave the stack empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/lua_environment.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

int upvalue_text(lua_State* L) {
    // A function registered without an upvalue has no such slot, and Lua reports its type as none
    // instead of raising an error.
    if (lua_type(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        lua_pushstring(L, "none");
        return 1;
    }
    // Only the pointer is stored in the upvalue, so the text must outlive the function; the test
    // uses a static array.
    lua_pushstring(L, static_cast<const char*>(lua_touserdata(L, lua_upvalueindex(1))));
    return 1;
}

// __call of a module: returns the text of its second argument, doubled.
int call_twice(lua_State* L) {
    // Lua passes the called object first, so for `Maker('ab')` index 1 is the module and index 2
    // the text. Two copies are joined into "abab".
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 2);
    lua_concat(L, 2);
    return 1;
}

// __add of light userdata: the sum of the two pointers' values.
int add_pointers(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(lua_touserdata(L, 1)) +
                                              reinterpret_cast<uintptr_t>(lua_touserdata(L, 2))));
    return 1;
}

int push_pointer(lua_State* L) {
    // The numbers become made-up addresses that are compared or added but never read through.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(lua_tointeger(L, 1))));
    return 1;
}

class ModuleRegistrationTest : public ::testing::Test {
protected:
    ModuleRegistrationTest() : environment(scripts.source()) {}
    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }
    std::string run(const std::string& code) { return test::run_lua(environment, code); }

    test::FakeScripts scripts;
    LuaEnvironment environment;
};

TEST_F(ModuleRegistrationTest, ModuleTableIsOneTableUnderItsGlobalAndRegistryNames) {
    environment.module_table("Thing");
    EXPECT_EQ(lua_gettop(environment.state()), 1);
    lua_settop(environment.state(), 0);
    EXPECT_EQ(eval("Thing.__index == Thing"), "true");
    EXPECT_EQ(eval("Thing._name"), "Thing");
    // A script that overwrites the global does not split the module.
    ASSERT_EQ(run("Thing = nil"), "");
    // The global is gone at this point, so the function can only reach the old table through the
    // registry. Had a new table been made under the global name, `Thing` would not be nil below.
    environment.add_module_function("Thing", "f", &upvalue_text, nullptr);
    environment.set_module_number("Thing", "ANSWER", 42.0f);
    EXPECT_EQ(lua_gettop(environment.state()), 0);
    EXPECT_EQ(eval("Thing"), "nil");
    lua_getfield(environment.state(), LUA_REGISTRYINDEX, "Thing");
    // Puts the same table back under its global name, so that Lua code can look at what was added
    // in the meantime.
    lua_setglobal(environment.state(), "Thing");
    EXPECT_EQ(eval("Thing.f()"), "none");
    EXPECT_EQ(eval("Thing.ANSWER"), "42");
}

TEST_F(ModuleRegistrationTest, ModuleFunctionsCarryTheirUpvalueOnlyWhenGiven) {
    static const char text[] = "carried";
    environment.add_module_function("M", "with", &upvalue_text, const_cast<char*>(text));
    environment.add_module_function("M", "without", &upvalue_text, nullptr);
    EXPECT_EQ(eval("M.with()"), "carried");
    EXPECT_EQ(eval("M.without()"), "none");
    // Without an upvalue `debug.getupvalue` returns nothing; the inner parentheses turn that into
    // a single nil that `eval()` can show.
    EXPECT_EQ(eval("(select(2, debug.getupvalue(M.without, 1)))"), "nil");
    EXPECT_EQ(lua_gettop(environment.state()), 0);
}

TEST_F(ModuleRegistrationTest, MetamethodsMakeAModuleCallable) {
    environment.add_module_metamethod("Maker", "__call", &call_twice);
    environment.add_module_metamethod("Maker", "__tostring", &call_twice);
    EXPECT_EQ(lua_gettop(environment.state()), 0);
    EXPECT_EQ(eval("Maker('ab')"), "abab");
    EXPECT_EQ(eval("getmetatable(Maker).__call ~= nil and getmetatable(Maker).__tostring ~= nil"), "true");
}

TEST_F(ModuleRegistrationTest, OneMetatableServesEveryLightUserdata) {
    environment.set_global_function("pointer", &push_pointer);
    environment.add_module_function("Vector3", "__add", &add_pointers, nullptr);
    environment.set_light_userdata_metatable("Vector3");
    EXPECT_EQ(lua_gettop(environment.state()), 0);
    // Neither pointer belongs to a vector, yet `__add` is found, because Lua keeps one metatable
    // for the whole light userdata type: 16 + 32 gives 48.
    EXPECT_EQ(eval("pointer(16) + pointer(32)"), "48");
    EXPECT_EQ(eval("getmetatable(pointer(8)) == Vector3"), "true");
}

TEST_F(ModuleRegistrationTest, UnrefFreesARegistryReference) {
    lua_State* L = environment.state();
    lua_pushstring(L, "x");
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // Reference 1 already holds the environment, so a new one must be higher.
    EXPECT_GT(reference, 1);
    environment.unref(reference);
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    // The freed slot need not read as nil, since Lua may keep its list of free references there;
    // only the string must be gone.
    EXPECT_NE(lua_type(L, -1), LUA_TSTRING);
    lua_pop(L, 1);
    // The freed number is handed out again.
    lua_pushstring(L, "y");
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), reference);
}

}  // namespace
}  // namespace torven
