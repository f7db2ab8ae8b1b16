#pragma once
// A state with the math and reduced utility modules for the module tests,
// a few helpers scripts cannot make themselves, and the runner of the Lua
// case tables (script_cases.lua).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/containers/random.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script/utility_script_api.h"
#include "script_test_support.h"

namespace torven::test {

inline std::string read_test_script(const std::string& file) {
    std::ifstream in(std::string(VANTOR_SCRIPT_TEST_DIR) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << file;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// unit_reference(slot, generation): the reference of that unit handle.
inline int lua_unit_reference(lua_State* L) {
    const u32 handle = static_cast<u32>(lua_tointeger(L, 2)) << 16 | static_cast<u32>(lua_tointeger(L, 1));
    lua_pushlightuserdata(L, UnitReference::from_handle(handle));
    return 1;
}

inline int lua_null_pointer(lua_State* L) {
    lua_pushlightuserdata(L, nullptr);
    return 1;
}

inline int lua_set_random_state(lua_State* L) {
    set_random_state(static_cast<u32>(lua_tonumber(L, 1)));
    return 0;
}

// engine_object(kind): an engine object as scripts see it, by its first
// word: "actor" (id word 0x2a), "gui", or anything else.
inline int lua_engine_object(lua_State* L) {
    alignas(8) static u32 actor[4] = {0x1CC84619u, 0, 0x2Au, 0};
    alignas(8) static u32 gui[4] = {0x45324383u, 0, 0, 0};
    alignas(8) static u32 other[4] = {0x12345678u, 0, 0, 0};
    const std::string kind = lua_tostring(L, 1);
    lua_pushlightuserdata(L, kind == "actor" ? actor : kind == "gui" ? gui : other);
    return 1;
}

// package_value(): a ResourcePackage value whose package has been released.
inline int lua_package_value(lua_State* L) {
    push_resource_package(L, nullptr);
    return 1;
}

class ScriptModuleFixture : public ::testing::Test {
protected:
    ScriptModuleFixture() : environment(scripts.source()) {
        register_math_script_api(environment);
        register_script_utility_api_reduced(environment);
        register_resource_package_script_api(environment);
        environment.set_global_function("unit_reference", &lua_unit_reference);
        environment.set_global_function("null_pointer", &lua_null_pointer);
        environment.set_global_function("set_random_state", &lua_set_random_state);
        environment.set_global_function("engine_object", &lua_engine_object);
        environment.set_global_function("package_value", &lua_package_value);
        scripts.add("script_cases", read_test_script("script_cases.lua"));
    }

    // Runs the case table of file (a .lua file beside this header); the
    // failures, one per line ("" when every case passed), and the count.
    std::pair<std::string, int> run_cases(const std::string& file) {
        scripts.add(file, read_test_script(file + ".lua"));
        lua_State* L = environment.state();
        const int top = lua_gettop(L);
        const std::string code = "return require('script_cases').run(require('" + file + "'))";
        ScriptCallResult loaded = environment.load_string(code.c_str());
        EXPECT_FALSE(loaded.failed) << loaded.error_text();
        ScriptCallResult result = environment.protected_call(0, 2);
        std::pair<std::string, int> outcome;
        if (result.failed) {
            outcome.first = std::string("the cases did not run: ") + result.error_text();
        } else {
            outcome.first = lua_tostring(L, -2);
            outcome.second = static_cast<int>(lua_tointeger(L, -1));
        }
        lua_settop(L, top);
        return outcome;
    }

    std::string eval(const std::string& expression) { return eval_lua(environment, expression); }
    std::string run(const std::string& code) { return run_lua(environment, code); }

    FakeScripts scripts;
    LuaEnvironment environment;
};

}  // namespace torven::test
