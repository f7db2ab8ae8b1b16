// set_data, get_data and has_data through the Application module's store.

#include "binding_fixture.h"
#include "script_api/script_data_binding.h"
#include "world/script_data_store.h"

namespace torven {
namespace {

using ScriptDataTest = test::BindingFixture;

// The last argument of set_data is the value and those before it are the path. The statements
// share one store and build on each other, so their order matters.
TEST_F(ScriptDataTest, PathsStoreReadAndRemoveValues) {
    ASSERT_EQ(run("Application.set_data('a', 'b', 5)"), "");
    EXPECT_EQ(eval("Application.get_data('a', 'b')"), "5");
    EXPECT_EQ(eval("Application.has_data('a', 'b')"), "true");
    EXPECT_EQ(eval("Application.has_data('a', 'c')"), "false");
    // The key 'b' holds the number 5 and no branch, so a path that goes on through it finds
    // nothing.
    EXPECT_EQ(eval("Application.has_data('a', 'b', 'c')"), "false");
    // A read walks and makes the intermediate keys.
    EXPECT_EQ(eval("Application.get_data('x', 'y')"), "nil");
    // Nothing was ever set under 'x'; it exists because the get_data above made it on its way to
    // 'y'.
    EXPECT_EQ(eval("Application.has_data('x')"), "true");
    // Storing nil removes the key, which has_data then shows.
    ASSERT_EQ(run("Application.set_data('a', 'b', nil)"), "");
    EXPECT_EQ(eval("Application.has_data('a', 'b')"), "false");
    // Numbers are keys too, and a value under a key that held a branch
    // replaces the branch.
    ASSERT_EQ(run("Application.set_data(3, 7, 'seven')"), "");
    EXPECT_EQ(eval("Application.get_data(3, 7)"), "seven");
    // The key 3 held a branch with 7 in it. After this it holds true, and the path 3, 7 is gone
    // with the branch.
    ASSERT_EQ(run("Application.set_data(3, true)"), "");
    EXPECT_EQ(eval("Application.get_data(3)"), "true");
    EXPECT_EQ(eval("Application.has_data(3, 7)"), "false");
    EXPECT_TRUE(test::LogRecorder::lines().empty());
}

TEST_F(ScriptDataTest, EveryKindOfValueRoundTrips) {
    // Each pair is a Lua expression to store and the text its value reads back as. A turn by the
    // angle 0 gives the identity quaternion 0, 0, 0, 1 whatever the axis.
    const char* const cases[][2] = {
        {"true", "true"},
        {"false", "false"},
        {"2.5", "2.5"},
        {"'text'", "text"},
        {"''", ""},
        {"Vector3(1, 2, 3)", "Vector3(1, 2, 3)"},
        {"Quaternion(Vector3(0, 0, 1), 0)", "Quaternion(0, 0, 0, 1)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(std::string("Application.set_data('v', ") + c[0] + ")"), "") << c[0];
        EXPECT_EQ(eval("Application.get_data('v')"), c[1]) << c[0];
    }
    // These two are compared inside Lua with ==, so the test asks for equality of the values and
    // not of their text.
    ASSERT_EQ(run("Application.set_data('u', unit_reference(5, 9))  Application.set_data('h', handle_value())"), "");
    EXPECT_EQ(eval("Application.get_data('u') == unit_reference(5, 9)"), "true");
    EXPECT_EQ(eval("Application.get_data('h') == handle_value()"), "true");
    // Twelve numbers go in, three axes and a translation, and sixteen come out: the last column is
    // filled with 0, 0, 0, 1, so the translation row reads 5,6,7,1.
    ASSERT_EQ(run("m = Matrix4x4(1,0,0, 0,1,0, 0,0,1, 5,6,7)  Application.set_data('m', m)"), "");
    EXPECT_EQ(eval("table.concat({Thing.matrix4x4(Application.get_data('m'))}, ',')"),
              "1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1");
    EXPECT_TRUE(test::LogRecorder::lines().empty());
}

TEST_F(ScriptDataTest, AVectorOutlivesTheTemporariesItCameFrom) {
    ASSERT_EQ(run("Application.set_data('v', Vector3(1, 2, 3))"), "");
    // Emptying the temporaries and making another vector gives the old storage a chance to be
    // reused. A store that kept a reference to the temporary could then read 9, 9, 9.
    environment.empty_temporaries();
    ASSERT_EQ(run("Vector3(9, 9, 9)"), "");
    EXPECT_EQ(eval("Application.get_data('v')"), "Vector3(1, 2, 3)");
}

TEST_F(ScriptDataTest, AFunctionComesBackIdenticalAndIsReleasedWhenReplaced) {
    // The function must come back as the same object, not as a copy, hence the test with == before
    // the call.
    ASSERT_EQ(run("f = function() return 42 end  Application.set_data('f', f)"), "");
    EXPECT_EQ(eval("Application.get_data('f') == f"), "true");
    EXPECT_EQ(eval("Application.get_data('f')()"), "42");
    // Replacing and removing drop the registry's hold on the old values.
    ASSERT_EQ(run("weak = setmetatable({}, {__mode = 'k'})\n"
                  "local _ = (function() local g = function() end  weak[g] = true  Application.set_data('f', g) end)()\n"
                  "_ = (function() local h = {}  weak[h] = true  Application.set_data('t', 'u', h) end)()\n"
                  "f = nil  Application.set_data('f', 1)  Application.set_data('t', nil)\n"),
              "");
    // The table has weak keys, so an entry lasts only while something else holds its key. g was
    // replaced by 1 and h sat below 't', which was removed as a whole; next gives nil only if both
    // were let go.
    EXPECT_EQ(eval("(function() collectgarbage() collectgarbage() return next(weak) end)()"), "nil");
}

TEST_F(ScriptDataTest, BadKeysAndMissingArgumentsAreLoggedWithoutAnError) {
    // In order: a table as the only key, a table further along the path, a value without a key, no
    // path at all, then a boolean and a vector as keys.
    const char* const calls[] = {
        "Application.set_data({}, 1)",
        "Application.set_data('a', {}, 1)",
        "Application.set_data(5)",
        "Application.get_data()",
        "Application.get_data('a', true)",
        "Application.has_data(Vector3(1, 2, 3))",
    };
    for (const char* call : calls) {
        test::LogRecorder::lines().clear();
        // select('#', ...) counts the results, so "0" means the call returned nothing; a returned
        // nil would count as 1.
        EXPECT_EQ(eval(std::string("select('#', ") + call + ")"), "0") << call;
        ASSERT_EQ(test::LogRecorder::lines().size(), 1u) << call;
        EXPECT_EQ(test::LogRecorder::lines()[0].find("Script: Application."), 0u) << test::LogRecorder::lines()[0];
    }
    // A value of a type that cannot be stored stores nothing.
    ASSERT_EQ(run("Application.set_data('c', coroutine.create(print))"), "");
    EXPECT_EQ(eval("Application.has_data('c')"), "false");
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

// A store that scripts only read: get_data and has_data leave it as it is.
int peek_data(lua_State* L) {
    // The store comes in as the first upvalue, the pointer given to add_module_function when the
    // function was registered.
    auto* store = static_cast<ScriptDataStore*>(lua_touserdata(L, lua_upvalueindex(1)));
    // The last argument, false, is what keeps a read from making the keys it does not find.
    return script_get_data(L, *store, 1, "Thing.peek", false);
}

TEST_F(ScriptDataTest, AReadOnlyStoreIsNotChangedByReads) {
    // Lua is given the bare address of this local, so Thing.peek may be called only while the test
    // body runs.
    ScriptDataStore store(environment.allocator());
    const f32 five = 5;
    // Puts the number 5 under the key 1 directly below the root; 4 is the size of the f32 in
    // bytes.
    store.set(ScriptDataStore::root_link, 1, script_data_number, 4, &five);
    environment.add_module_function("Thing", "peek", &peek_data, &store);
    // Taken after the one value is in, so a key made by either of the missed reads below would
    // show as a larger size.
    const u32 size = store.size();
    EXPECT_EQ(eval("Thing.peek('x', 'y')"), "nil");
    EXPECT_EQ(eval("Thing.peek('x')"), "nil");
    EXPECT_EQ(eval("Thing.peek(1)"), "5");
    EXPECT_EQ(store.size(), size);
}

}  // namespace
}  // namespace torven
