/*
 * Checks the stack reader and pusher class and the encoding of unit references. Readers that raise
 * Lua errors are wrapped in small C functions and called from Lua, so that `eval()` can catch the
 * error and return it as text. `make` supplies the userdata that Lua code cannot build itself,
 * both valid temporaries and misleading pointers. The remaining tests push values directly and
 * call the class from C++, where a window base decides which stack slot an index means.
 */
#include "script/lua_stack.h"

#include <gtest/gtest.h>

#include <string>

#include "script/unit_reference.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// read_vector3(v), read_quaternion(q), read_matrix4x4(m): the floats of a
// temporary joined as text, through the checked readers.
std::string join(const f32* values, int n) {
    // The cast to int drops the decimals, so 1.0f joins as "1" and the expected texts stay short.
    std::string text;
    for (int i = 0; i < n; ++i)
        text.append(i ? "," : "").append(std::to_string(static_cast<int>(values[i])));
    return text;
}
int read_vector3(lua_State* L) {
    lua_pushstring(L, join(LuaStack(L).to_vector3(1), 3).c_str());
    return 1;
}
int read_quaternion(lua_State* L) {
    lua_pushstring(L, join(LuaStack(L).to_quaternion(1), 4).c_str());
    return 1;
}
int read_matrix4x4(lua_State* L) {
    lua_pushstring(L, join(LuaStack(L).to_matrix4x4(1), 16).c_str());
    return 1;
}
int is_vector3(lua_State* L) {
    // Unlike the readers above, the tag tests answer true or false for a wrong value and raise no
    // error.
    lua_pushboolean(L, LuaStack(L).is_vector3(1));
    return 1;
}
int is_quaternion(lua_State* L) {
    lua_pushboolean(L, LuaStack(L).is_quaternion(1));
    return 1;
}
// Values a script cannot make itself: temporaries of each kind, a unit
// reference, and light userdata that point into a pool but not at an entry
// or outside the pools altogether.
int make(lua_State* L) {
    LuaStack stack(L);
    const std::string kind = lua_tostring(L, 1);
    // One array serves all kinds: a vector takes the first three floats, a quaternion the first
    // four and a matrix all sixteen. This is why the expected texts all start with "1,2,3".
    const f32 m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Static, so the address stays valid after the function returns while belonging to no pool.
    static int outside = 0;
    if (kind == "vector3")
        stack.push_vector3(m);
    else if (kind == "quaternion")
        stack.push_quaternion(m);
    else if (kind == "matrix4x4")
        stack.push_matrix4x4(m);
    else if (kind == "unit")
        stack.push_unit_reference(0x00050003u);
    else if (kind == "inside")
        stack.push_light_userdata(reinterpret_cast<u8*>(environment_of(L)->make_vector3_temporary(m)) + 4);
    else if (kind == "outside")
        stack.push_light_userdata(&outside);
    else if (kind == "null")
        stack.push_light_userdata(nullptr);
    else if (kind == "full") {
        // A full userdata that starts with the right tag but lies in Lua's own memory. The tag
        // test accepts it, while the checked reader, which wants a pool entry, refuses it.
        u32* box = static_cast<u32*>(lua_newuserdata(L, 8));
        box[0] = Vector3Temporary::type_tag;
        box[1] = 0;
    } else if (kind == "tiny")
        lua_newuserdata(L, 2);
    // An unknown kind pushes nothing, so the kind string itself is returned.
    return 1;
}

class LuaStackTest : public ::testing::Test {
protected:
    LuaStackTest() : environment(scripts.source()) {
        lua_State* L = environment.state();
        lua_register(L, "read_vector3", &read_vector3);
        lua_register(L, "read_quaternion", &read_quaternion);
        lua_register(L, "read_matrix4x4", &read_matrix4x4);
        lua_register(L, "is_vector3", &is_vector3);
        lua_register(L, "is_quaternion", &is_quaternion);
        lua_register(L, "make", &make);
    }
    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }

    test::FakeScripts scripts;
    LuaEnvironment environment;
};

TEST_F(LuaStackTest, IndexRule) {
    LuaStack stack(environment.state(), 2);
    // From 0 upwards the index is added to the base, so with base 2 index 1 means slot 3. Negative
    // indices count from the top and ignore the base.
    EXPECT_EQ(stack.index(0), 2);
    EXPECT_EQ(stack.index(1), 3);
    EXPECT_EQ(stack.index(-1), -1);
    EXPECT_EQ(stack.index(-3), -3);
    EXPECT_TRUE(LuaStack().is_empty());
}

TEST_F(LuaStackTest, ScalarReaders) {
    lua_State* L = environment.state();
    lua_pushinteger(L, 99);  // below the window
    lua_pushnumber(L, 2.75);
    lua_pushstring(L, "17");
    lua_newtable(L);
    lua_pushboolean(L, 0);
    LuaStack stack(L, 1);
    EXPECT_EQ(stack.to_float(1), 2.75f);
    // The fraction is cut off, so 2.75 reads as 2.
    EXPECT_EQ(stack.to_int(1), 2);
    EXPECT_TRUE(stack.is_string(2));
    EXPECT_EQ(stack.to_int(2), 17);
    EXPECT_STREQ(stack.to_string(2), "17");
    EXPECT_TRUE(stack.is_table(3));
    EXPECT_EQ(stack.to_string(3), nullptr);
    EXPECT_FALSE(stack.to_bool(4));
    // Lua's rule for truth applies: a number counts as true, and of the values here only the
    // boolean false does not.
    EXPECT_TRUE(stack.to_bool(1));
    // Five values are on the stack, so -5 is the bottom one. A negative index can thus reach below
    // the window.
    EXPECT_EQ(stack.to_int(-5), 99);
}

TEST_F(LuaStackTest, NameIdsHashTheWholeText) {
    lua_State* L = environment.state();
    lua_pushstring(L, "lua");
    // The zero byte inside the text must count: a hash that stopped at it would cover only "a" and
    // fail the comparison with the three-byte hash below.
    lua_pushlstring(L, "a\0b", 3);
    lua_pushstring(L, "");
    lua_pushnil(L);
    LuaStack stack(L);
    EXPECT_EQ(stack.to_id64(1), Id64(murmur_hash_64("lua", 3, 0)));
    EXPECT_EQ(stack.to_id64(1), Id64(String("lua")));
    EXPECT_EQ(stack.to_id32(1), Id64(String("lua")).id32());
    EXPECT_EQ(stack.to_id64(2), Id64(murmur_hash_64("a\0b", 3, 0)));
    EXPECT_EQ(stack.to_id64(3), Id64());
    // A value that is not a string gives the default id and raises no error.
    EXPECT_EQ(stack.to_id64(4), Id64());
}

TEST_F(LuaStackTest, TemporaryReadersAcceptTheirPools) {
    EXPECT_EQ(eval("read_vector3(make('vector3'))"), "1,2,3");
    // A reader accepts its own kind and wider ones, since they begin with at least as many floats
    // as it needs.
    EXPECT_EQ(eval("read_vector3(make('quaternion'))"), "1,2,3");
    EXPECT_EQ(eval("read_vector3(make('matrix4x4'))"), "1,2,3");
    EXPECT_EQ(eval("read_quaternion(make('quaternion'))"), "1,2,3,4");
    EXPECT_EQ(eval("read_quaternion(make('matrix4x4'))"), "1,2,3,4");
    EXPECT_EQ(eval("read_matrix4x4(make('matrix4x4'))"), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
}

TEST_F(LuaStackTest, TemporaryReadersRaiseForAnythingElse) {
    // The reverse direction is refused: a quaternion reader given a vector entry would read a
    // fourth float that the entry does not have. The row with 'inside' points 4 bytes past the
    // start of a real entry, so lying within the pool is not enough.
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"read_vector3(nil)", "Vector3 expected, got nil"},
        {"read_vector3(3)", "Vector3 expected, got number"},
        {"read_vector3('1,2,3')", "Vector3 expected, got string"},
        {"read_vector3({1, 2, 3})", "Vector3 expected, got table"},
        {"read_vector3(make('unit'))", "Vector3 expected, got userdata"},
        {"read_vector3(make('inside'))", "Vector3 expected"},
        {"read_vector3(make('outside'))", "Vector3 expected"},
        {"read_vector3(make('null'))", "Vector3 expected"},
        {"read_vector3(make('full'))", "Vector3 expected"},
        {"read_quaternion(make('vector3'))", "Quaternion expected"},
        {"read_matrix4x4(make('vector3'))", "Matrix4x4 expected"},
        {"read_matrix4x4(make('quaternion'))", "Matrix4x4 expected"},
    };
    for (const auto& c : cases) {
        const std::string result = eval(c.call);
        // `eval()` puts "error: " before the text of a raised error, so this tells a refusal from
        // a value that was returned.
        EXPECT_EQ(result.rfind("error: ", 0), 0u) << c.call << " gave " << result;
        EXPECT_NE(result.find(c.message), std::string::npos) << c.call << " gave " << result;
    }
}

TEST_F(LuaStackTest, TagTestsNeverReadUnitsOrStrayPointers) {
    // The tag must match exactly here, so a matrix is neither kind although both readers accept
    // it. Unit references and stray pointers must be ruled out before the tag is read, and 'tiny',
    // with 2 bytes, is too small to hold a 4-byte tag.
    const struct {
        const char* value;
        const char* vector3;
        const char* quaternion;
    } cases[] = {
        {"make('vector3')", "true", "false"},
        {"make('quaternion')", "false", "true"},
        {"make('matrix4x4')", "false", "false"},
        {"make('unit')", "false", "false"},
        {"make('null')", "false", "false"},
        {"make('inside')", "false", "false"},
        {"make('outside')", "false", "false"},
        {"make('full')", "true", "false"},
        {"make('tiny')", "false", "false"},
        {"nil", "false", "false"},
        {"{}", "false", "false"},
        {"1", "false", "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(std::string("is_vector3(") + c.value + ")"), c.vector3) << c.value;
        EXPECT_EQ(eval(std::string("is_quaternion(") + c.value + ")"), c.quaternion) << c.value;
    }
}

TEST_F(LuaStackTest, PushersMakeTemporariesInTheStatesOwnPools) {
    LuaStack stack(environment.state());
    const f32 v[3] = {4, 5, 6};
    stack.push_vector3(v);
    auto* entry = static_cast<Vector3Temporary*>(lua_touserdata(environment.state(), -1));
    EXPECT_EQ(environment.vector3_pool().count(), 1u);
    EXPECT_TRUE(environment.vector3_pool().contains(entry));
    EXPECT_EQ(entry->tag, Vector3Temporary::type_tag);
    EXPECT_EQ(entry->z, 6.0f);
    int reference = 0;
    lua_pushstring(environment.state(), "kept");
    // `luaL_ref` pops the string it stores, so only the vector is left on the stack until the
    // registry value is pushed.
    reference = luaL_ref(environment.state(), LUA_REGISTRYINDEX);
    stack.push_registry_value(&reference);
    EXPECT_STREQ(lua_tostring(environment.state(), -1), "kept");
    stack.pop(2);
    EXPECT_EQ(lua_gettop(environment.state()), 0);
    // Released last, as the reference must stay valid for the push above.
    environment.unref(reference);
}

// Each row: a unit handle (generation << 16 | slot) and its script value.
struct ReferenceCase {
    // The slot is doubled and 1 is added, and the generation stays in the upper 16 bits. For
    // 0x00050003, slot 3 becomes 7 and generation 5 stays, giving 0x50007. The low bit is always
    // set, so handle 0 becomes 1 and not a null pointer, and a reference differs from the address
    // of an aligned object.
    u32 handle;
    uintptr_t value;
    u32 slot;
    u32 generation;
};

TEST(UnitReference, EncodesHandlesAsOddValues) {
    const ReferenceCase cases[] = {
        {0x00000000u, 0x1, 0, 0},
        {0x00010000u, 0x10001, 0, 1},
        {0x00050003u, 0x50007, 3, 5},
        {0x12343FFFu, 0x12347FFF, 16383, 0x1234},
        {0xFFFF0001u, 0xFFFF0003u, 1, 0xFFFF},
    };
    for (const ReferenceCase& c : cases) {
        void* value = UnitReference::from_handle(c.handle);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(value), c.value) << std::hex << c.handle;
        EXPECT_TRUE(UnitReference::is_reference(value));
        EXPECT_EQ(UnitReference::slot(value), c.slot);
        EXPECT_EQ(UnitReference::generation(value), c.generation);
    }
}

TEST(UnitReference, SlotsPastTheTableResolveToNoUnit) {
    // 2 * 20000 + 1 is 40001, which still fits in the lower 16 bits. The slot therefore decodes
    // correctly, and it is `resolve()` that must turn it down.
    void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(2 * 20000 + 1));
    EXPECT_EQ(UnitReference::slot(value), 20000u);
    EXPECT_EQ(UnitReference::resolve(value), nullptr);
}

TEST_F(LuaStackTest, ToUnitReadsOnlyUnitReferences) {
    lua_State* L = environment.state();
    LuaStack stack(L);
    stack.push_unit_reference(0x00020001u);
    EXPECT_EQ(lua_touserdata(L, -1), reinterpret_cast<void*>(uintptr_t{0x20003}));
    lua_pushlightuserdata(L, &environment);
    lua_pushnumber(L, 3);
    // Three different reasons for null: a well-formed reference for which the test created no
    // unit, a real pointer whose address is even, and a number.
    EXPECT_EQ(stack.to_unit(1), nullptr);
    EXPECT_EQ(stack.to_unit(2), nullptr);
    EXPECT_EQ(stack.to_unit(3), nullptr);
}

}  // namespace
}  // namespace torven
