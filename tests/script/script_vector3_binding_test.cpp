/*
 * Sends script values through the save payload writer and reader with a ScriptVector3Binding in
 * charge of vector values, then checks what comes back. The fixture sets up a script environment
 * with no scripts in it. Each test leaves one value on top of the Lua stack and calls
 * save_and_load, which swaps it for its reloaded copy, and then inspects that copy.
 */
#include "script/script_vector3_binding.h"

#include <gtest/gtest.h>

#include "application/save/script_value_payload.h"
#include "foundation/memory/memory.h"
#include "script/lua_stack.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

class ScriptVector3BindingTest : public ::testing::Test {
protected:
    ScriptVector3BindingTest() : environment(scripts.source()), L(environment.state()), stack(L) {}

    // Saves the value on top as a payload and loads it back onto the stack.
    void save_and_load() {
        SharedBlob payload;
        u32 size = 0;
        ASSERT_TRUE(write_script_value_payload(L, -1, default_allocator(), vectors, payload, size));
        // The original goes before the payload is read, so the stack keeps its depth and -1 names
        // the loaded copy.
        lua_pop(L, 1);
        ASSERT_TRUE(read_script_value_payload(L, payload.data(), size, vectors));
    }

    // Members are constructed in this order: environment takes its source from scripts, L comes
    // from environment and stack wraps L.
    test::FakeScripts scripts;
    LuaEnvironment environment;
    lua_State* L;
    LuaStack stack;
    ScriptVector3Binding vectors;
};

TEST_F(ScriptVector3BindingTest, AVector3TemporarySavesAndLoadsAsATemporary) {
    const f32 v[3] = {1.5f, -2.0f, 3.25f};
    stack.push_vector3(v);
    save_and_load();
    ASSERT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    ASSERT_TRUE(stack.is_vector3(-1));
    const f32* back = stack.to_vector3(-1);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.0f);
    EXPECT_EQ(back[2], 3.25f);
    lua_pop(L, 1);
}

TEST_F(ScriptVector3BindingTest, OnlyVector3TemporariesAreVector3Values) {
    const f32 q[4] = {1, 2, 3, 4};
    static int stray = 0;
    lua_newtable(L);
    stack.push_vector3(q);
    lua_setfield(L, -2, "position");
    stack.push_quaternion(q);
    lua_setfield(L, -2, "rotation");
    lua_pushlightuserdata(L, &stray);
    lua_setfield(L, -2, "stray");
    auto* box = static_cast<u32*>(lua_newuserdata(L, 16));
    // A full userdata that starts with the vector tag: the tag alone must not make it a vector.
    box[0] = Vector3Temporary::type_tag;
    lua_setfield(L, -2, "full");
    save_and_load();
    const struct {
        const char* key;
        bool vector3;
    } cases[] = {{"position", true}, {"rotation", false}, {"stray", false}, {"full", false}};
    for (const auto& c : cases) {
        lua_getfield(L, -1, c.key);
        EXPECT_EQ(lua_type(L, -1) == LUA_TLIGHTUSERDATA && stack.is_vector3(-1), c.vector3) << c.key;
        // A value the payload cannot hold is left out of the table, so its key reads back as nil.
        if (!c.vector3) {
            EXPECT_TRUE(lua_isnil(L, -1)) << c.key;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

}  // namespace
}  // namespace torven
