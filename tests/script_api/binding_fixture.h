/*
 * Builds a Lua state in which a test expression can hand a chosen value to a chosen argument
 * reader and look at what comes back. Global functions produce the values: boxes, a unit reference
 * and a plain handle. The functions of Thing each pass argument 1 to their reader and return no
 * results when it refuses, so a refusal shows as a missing value. Everything is registered in the
 * constructor, so a derived fixture can add its own modules in its constructor body.
 */
#pragma once
// A state with the math modules and the Application module (without an
// application), and a test module "Thing" whose functions read one argument
// through each of the binding readers.

#include <gtest/gtest.h>

#include <string>

#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven::test {

// Static storage keeps these addresses valid for longer than any fixture's state, and the two
// values differ so that a result tells which object was read.
inline u32 g_thing = 0x7777;
inline u32 g_other = 0x8888;

// make_thing() / make_other(): boxes of the two test modules.
inline int lua_make_thing(lua_State* L) {
    push_box(L, "Thing", &g_thing);
    return 1;
}
inline int lua_make_other(lua_State* L) {
    push_box(L, "Other", &g_other);
    return 1;
}
// unit_reference(slot, generation)
inline int lua_unit_reference(lua_State* L) {
    // The slot takes the low 16 bits and the generation the bits above: unit_reference(3, 2) gives
    // 0x00020003. The slot is not masked, so keep it below 0x10000 or it runs into the generation.
    const u32 handle = static_cast<u32>(lua_tointeger(L, 2)) << 16 | static_cast<u32>(lua_tointeger(L, 1));
    lua_pushlightuserdata(L, UnitReference::from_handle(handle));
    return 1;
}
inline int lua_handle_value(lua_State* L) {
    lua_pushlightuserdata(L, &g_other);
    return 1;
}

// Thing.box(t) -> the word in the Thing object; Thing.handle(h) -> true;
// Thing.unit(u) -> true; Thing.vector3/quaternion/matrix4x4(v) -> floats.
inline int thing_box(lua_State* L) {
    u32* thing = read_box<u32>(L, 1, "Thing", "Thing.box");
    if (!thing)
        return 0;
    lua_pushinteger(L, *thing);
    return 1;
}
inline int thing_handle(lua_State* L) {
    if (!read_handle<void>(L, 1, "Thing.handle"))
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}
inline int thing_unit(lua_State* L) {
    if (!read_unit(L, 1, "Thing.unit"))
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}
// N is the number of floats to return and also the index of the function's name in names, so 3, 4
// and 16 are the values that have a name.
template <int N, bool (*Read)(lua_State*, int, const char*, f32*)>
int thing_floats(lua_State* L) {
    f32 v[16];
    const char* names[] = {"", "", "", "Thing.vector3", "Thing.quaternion", "", "", "", "", "", "", "", "", "", "", "",
                           "Thing.matrix4x4"};
    if (!Read(L, 1, names[N], v))
        return 0;
    // The reader fills N floats, so the rest of v is left unread. Even 16 results fit in the 20
    // free stack slots Lua guarantees a C function.
    for (int i = 0; i < N; ++i)
        lua_pushnumber(L, v[i]);
    return N;
}

class BindingFixture : public ::testing::Test {
protected:
    BindingFixture() : environment(scripts.source()) {
        register_math_script_api(environment);
        register_script_utility_api_reduced(environment);
        register_application_script_api(environment, nullptr, nullptr);
        environment.set_global_function("make_thing", &lua_make_thing);
        environment.set_global_function("make_other", &lua_make_other);
        environment.set_global_function("unit_reference", &lua_unit_reference);
        environment.set_global_function("handle_value", &lua_handle_value);
        environment.add_module_function("Thing", "box", &thing_box, nullptr);
        environment.add_module_function("Thing", "handle", &thing_handle, nullptr);
        environment.add_module_function("Thing", "unit", &thing_unit, nullptr);
        environment.add_module_function("Thing", "vector3", &thing_floats<3, read_vector3_argument>, nullptr);
        environment.add_module_function("Thing", "quaternion", &thing_floats<4, read_quaternion_argument>, nullptr);
        environment.add_module_function("Thing", "matrix4x4", &thing_floats<16, read_matrix4x4_argument>, nullptr);
        // Other needs a module table but no functions. The call leaves the table on the stack,
        // hence the pop.
        environment.module_table("Other");
        lua_pop(environment.state(), 1);
    }

    std::string eval(const std::string& expression) { return eval_lua(environment, expression); }
    std::string run(const std::string& code) { return run_lua(environment, code); }

    // Members are built in this order: environment takes scripts.source(), so scripts must come
    // before it, and log exists before both and outlives them.
    LogRecorder log;
    FakeScripts scripts;
    LuaEnvironment environment;
};

}  // namespace torven::test
