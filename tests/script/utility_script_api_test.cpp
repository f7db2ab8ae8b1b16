// The utility script modules: tostring, Script and Profiler from the case
// table of utility_cases.lua; Localizer and ResourcePackage over content
// written by tools/content; Application.set_win32_user_setting on a settings
// tree; opening web pages through a recording stand-in of the opener.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "content/content_ids.h"
#include "content/resource_encoders.h"
#include "foundation/config/config_tree.h"
#include "foundation/memory/memory.h"
#include "resource_test_support.h"
#include "script_module_fixture.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using UtilityScriptTest = ScriptModuleFixture;

// The lower bound on the count keeps a case table that is empty or cut short from passing for want
// of failures.
TEST_F(UtilityScriptTest, EveryCaseOfTheTablePasses) {
    const auto [failures, count] = run_cases("utility_cases");
    EXPECT_EQ(failures, "");
    EXPECT_GT(count, 35);
}

TEST_F(UtilityScriptTest, PrintWritesTheEngineTextsOfItsArguments) {
    // The recorder clears the lines and installs its sink when constructed, so it has to exist
    // before the script prints.
    LogRecorder log;
    ASSERT_EQ(run("print(1, nil, true, Vector3(1, 2, 3))"), "");
    ASSERT_EQ(LogRecorder::lines().size(), 1u);
    EXPECT_EQ(LogRecorder::lines()[0], "Lua: 1\tnil\ttrue\tVector3(1, 2, 3)");
}

// A "strings" block written by hand: count, then {key, offset} entries, then
// the bytes of text.
std::vector<std::uint8_t> strings_block(u32 count, const std::vector<std::pair<u32, u32>>& entries,
                                        const std::string& text) {
    // Nothing is checked here: count and offsets are written as given, which lets the tests build
    // malformed blocks. Offsets run from the start of the block, so with one entry the text begins
    // at 4 + 8 = 12.
    std::vector<std::uint8_t> block;
    // Appends a word with its low byte first: 1 becomes 1, 0, 0, 0.
    auto put = [&block](u32 word) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    };
    put(count);
    for (const auto& [key, offset] : entries) {
        put(key);
        put(offset);
    }
    block.insert(block.end(), text.begin(), text.end());
    return block;
}

// The content of the Localizer and ResourcePackage tests, in loose form.
class ContentScriptTest : public ScriptModuleFixture {
protected:
    // Writes the project to the temporary folder and then opens a resource system on it. All
    // strings blocks, sound and malformed, belong to the package "lang", so loading or releasing
    // that one package affects them together; "extra" is kept apart for the package test.
    void SetUp() override {
        content::ContentProject project;
        std::vector<std::uint8_t> english;
        std::string why;
        // The literal for "umlaut" is split before its last letter because a hex escape takes
        // every hex digit that follows, and "e" is one.
        ASSERT_TRUE(content::encode_strings_resource({{"greeting", "Hello"},
                                                      {"farewell", "Goodbye"},
                                                      {"menu/start", "Start game"},
                                                      {"menu/quit", "Quit"},
                                                      {"umlaut", "Gr\xC3\xBC\xC3\x9F" "e"},
                                                      {"empty", ""}},
                                                     english, &why))
            << why;
        project.add("strings", "lang/en", english);
        // The hand-written blocks share this key, so a nil from one of the malformed ones is due
        // to its shape and not to an unknown key. The count 0x20000000 is chosen for its size: at
        // 8 bytes an entry the table would take 2^32 bytes, which wraps to 0 in 32-bit arithmetic
        // and would slip through a bounds check done that way.
        const u32 greeting = content::content_id32("greeting");
        // Counts and offsets that reach past the block, and a text without
        // its terminator.
        project.add("strings", "bad/count", strings_block(0x20000000u, {{greeting, 12}}, "Hello"));
        // The block is 12 + 5 = 17 bytes long, far short of offset 4000.
        project.add("strings", "bad/offset", strings_block(1, {{greeting, 4000}}, "Hello"));
        // The offset is good, but the block ends right after the "o", so a search for the
        // terminator would run off the end.
        project.add("strings", "bad/unterminated", strings_block(1, {{greeting, 12}}, "Hello"));
        // Two bytes, too short to hold even the count.
        project.add("strings", "bad/short", {1, 0});
        // The explicit length 6 keeps the zero byte; a string made from the bare literal would
        // stop before it. This block shows that the hand-made layout is itself readable, so the
        // failures of the others come from their defects.
        project.add("strings", "hand/ok", strings_block(1, {{greeting, 12}}, std::string("Hello\0", 6)));
        project.add("data", "extra/blob", bytes("extra bytes"));
        project.packages.push_back({"lang",
                                    {{"strings", "lang/en"},
                                     {"strings", "bad/count"},
                                     {"strings", "bad/offset"},
                                     {"strings", "bad/unterminated"},
                                     {"strings", "bad/short"},
                                     {"strings", "hand/ok"}}});
        project.packages.push_back({"extra", {{"data", "extra/blob"}}});
        // The files have to be on disk before the resource system is created on the folder.
        ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
        system = std::make_unique<ResourceSystem>(folder.path(), content::ContentMode::loose);
    }
    // Drops the resource system while the folder and the fixture's script environment still exist.
    void TearDown() override { system.reset(); }

    TempDirectory folder;
    std::unique_ptr<ResourceSystem> system;
};

TEST_F(ContentScriptTest, LocalizerLooksTextsUpByKey) {
    ResourcePackage* lang = system->load_package("lang");
    register_localizer_script_api(environment, system->manager);
    // The localizer is kept in a Lua global because later evaluations use it, the last of them
    // after its package has been released.
    ASSERT_EQ(run("english = Localizer('lang/en')"), "");

    struct Case {
        const char* expression;
        const char* text;
    };
    // A missing key gives nil while the key "empty" gives an empty text, so a script can tell the
    // two apart. Keys are case-sensitive: "Greeting" does not find "greeting".
    const Case cases[] = {
        {"Localizer.lookup(english, 'greeting')", "Hello"},
        {"Localizer.lookup(english, 'farewell')", "Goodbye"},
        {"Localizer.lookup(english, 'menu/start')", "Start game"},
        {"Localizer.lookup(english, 'menu/quit')", "Quit"},
        {"Localizer.lookup(english, 'umlaut')", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"Localizer.lookup(english, 'empty')", ""},
        {"Localizer.lookup(english, 'missing')", "nil"},
        {"Localizer.lookup(english, nil)", "nil"},
        {"Localizer.lookup(english, 'Greeting')", "nil"},
        // A name that is not loaded gives the null localizer.
        {"Localizer('lang/fr')", "[NULL]"},
        {"Localizer.lookup(Localizer('lang/fr'), 'greeting')", "nil"},
        {"Localizer.lookup(nil, 'greeting')", "nil"},
        // Values that are not localizers are never read as blocks.
        {"Localizer.lookup(Vector3(1, 2, 3), 'greeting')", "nil"},
        {"Localizer.lookup(unit_reference(3, 1), 'greeting')", "nil"},
        {"Localizer.lookup(engine_object('gui'), 'greeting')", "nil"},
        // Malformed blocks load, but nothing is read past their end.
        {"Localizer.lookup(Localizer('hand/ok'), 'greeting')", "Hello"},
        {"Localizer('bad/count') ~= null_pointer() and Localizer('bad/offset') ~= null_pointer() and "
         "Localizer('bad/unterminated') ~= null_pointer() and Localizer('bad/short') ~= null_pointer()",
         "true"},
        {"Localizer.lookup(Localizer('bad/count'), 'greeting')", "nil"},
        {"Localizer.lookup(Localizer('bad/offset'), 'greeting')", "nil"},
        {"Localizer.lookup(Localizer('bad/unterminated'), 'greeting')", "nil"},
        {"Localizer.lookup(Localizer('bad/short'), 'greeting')", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.text) << c.expression;

    // Once its package is unloaded, a localizer kept by a script finds nothing.
    system->release(lang);
    // The global still holds the value obtained while the package was loaded. Lookup has to notice
    // that this is no longer a loaded resource; reading through it would touch released storage.
    EXPECT_EQ(eval("Localizer.lookup(english, 'greeting')"), "nil");
    EXPECT_EQ(eval("Localizer('lang/en')"), "[NULL]");
}

TEST_F(ContentScriptTest, LocalizerWithoutResourcesIsAlwaysNull) {
    // With no resource manager, creating a localizer and looking up through it must both still
    // work without an error.
    register_localizer_script_api(environment, nullptr);
    EXPECT_EQ(eval("Localizer('lang/en')"), "[NULL]");
    EXPECT_EQ(eval("Localizer.lookup(Localizer('lang/en'), 'greeting')"), "nil");
}

TEST_F(ContentScriptTest, ScriptsLoadFlushAndUnloadAPackage) {
    const Id64 data_type = resource_type_id("data");
    const Id64 blob = id("extra/blob");
    ResourcePackage* package = system->open_package("extra");
    lua_State* L = environment.state();
    push_resource_package(L, package);
    lua_setglobal(L, "extra");

    // The checks that follow need the content at once, so flush comes straight after load in the
    // same script. Both call forms are used on purpose: the method on the value and the function
    // of the module.
    ASSERT_EQ(run("extra:load() ResourcePackage.flush(extra)"), "");
    EXPECT_EQ(eval("extra:has_loaded()"), "true");
    EXPECT_EQ(system->raw("data", "extra/blob"), "extra bytes");
    ASSERT_EQ(run("extra:unload()"), "");
    // Asks the manager itself, so the unload is shown to reach the resources and not just the
    // state the script value reports.
    EXPECT_FALSE(system->manager->can_get(data_type, blob));
    EXPECT_EQ(eval("ResourcePackage.has_loaded(extra)"), "false");

    // Released by the application: the value stays, its package is gone.
    lua_getglobal(L, "extra");
    *resource_package_box(L, -1) = nullptr;
    lua_pop(L, 1);
    // The box is cleared before the package is deleted because the Lua value stays reachable
    // through the global "extra"; otherwise it would hold a pointer to a deleted object. With the
    // box empty, the next call raises an error that mentions the release.
    default_allocator().delete_object(package);
    EXPECT_NE(run("extra:load()").find("released"), std::string::npos);
    // A vector temporary and a plain table stand for the wrong kinds of argument; both must raise
    // an error before being used as a package.
    EXPECT_NE(run("ResourcePackage.flush(Vector3(1, 2, 3))").find("ResourcePackage expected"), std::string::npos);
    EXPECT_NE(run("ResourcePackage.unload({})").find("ResourcePackage expected"), std::string::npos);
}

// Application.set_win32_user_setting over a tree of its own.
class UserSettingTest : public ScriptModuleFixture {
protected:
    // The function is registered with the address of tree as its context, so script calls edit
    // this very object and the tests read the result straight from it.
    UserSettingTest() : tree(default_allocator()) {
        tree.make_object();
        environment.add_module_function("Application", "set_win32_user_setting", &application_set_win32_user_setting,
                                        &tree);
    }
    // The tree as compact text: {key=value,...}, [a,b], numbers by %g.
    static std::string describe(const ConfigTree& value) {
        // Recurses through arrays and objects. Types without a case of their own, such as the null
        // nodes that fill gaps in an array, come out as "null".
        switch (value.type) {
        case ConfigTree::type_bool:
            return value.bool_value ? "true" : "false";
        case ConfigTree::type_int:
            return std::to_string(value.int_value);
        case ConfigTree::type_float: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", value.float_value);
            return text;
        }
        case ConfigTree::type_string:
            return std::string("'") + value.string.c_str() + "'";
        case ConfigTree::type_array: {
            std::string text = "[";
            // The text starts as the single bracket, so a size above 1 means an element is already
            // there and a comma is due: 'a' and 'b' give ['a','b'].
            for (const ConfigTree& element : value.array)
                text += (text.size() > 1 ? "," : "") + describe(element);
            return text + "]";
        }
        case ConfigTree::type_object: {
            std::string text = "{";
            // Members are written in the order the object iterates. The expected texts rely on
            // that being by key: {speed = 2, names = {'x'}} is described with names first.
            for (auto it = value.object.begin(); it != value.object.end(); ++it)
                text += (text.size() > 1 ? "," : "") + std::string(it->key.c_str()) + "=" + describe(it->value);
            return text + "}";
        }
        default:
            return "null";
        }
    }
    std::string text() const { return describe(tree); }

    ConfigTree tree;
};

// The last argument is the value and those before it are the path. A string steps into a member, a
// number into an array position counted from 1, and nodes on the way are created as needed.
TEST_F(UserSettingTest, KeysDescendIntoMembersAndArrayPositions) {
    struct Case {
        const char* arguments;
        const char* text;
    };
    // For 'flags', 3, true the root gains a member "flags", which becomes an array of three: two
    // nulls and then true. A fractional position is cut down, so 2.7 means 2, and a path argument
    // of another type, such as print, is skipped. In 'mixed' the keys 1, 2 and 5 make five
    // positions with nulls at 3 and 4, while the pair with the key "name" is dropped.
    const Case cases[] = {
        {"'renderer', 'screen_resolution', 1, 1280", "{renderer={screen_resolution=[1280]}}"},
        {"'volume', 0.5", "{volume=0.5}"},
        {"'player', 'name', 'Ada'", "{player={name='Ada'}}"},
        {"'flags', 3, true", "{flags=[null,null,true]}"},
        {"'list', 2, 'name', 'x'", "{list=[null,{name='x'}]}"},
        {"'list', 2.7, 'x'", "{list=[null,'x']}"},
        {"'section', print, 'key', 5", "{section={key=5}}"},
        {"'position', Vector3(1, 2, 3)", "{position={x=1,y=2,z=3}}"},
        {"'rotation', Quaternion.identity()", "{rotation={w=1,x=0,y=0,z=0}}"},
        {"'keys', {'a', 'b'}", "{keys=['a','b']}"},
        {"'names', {speed = 2, names = {'x'}}", "{names={names=['x'],speed=2}}"},
        // A first key that is a number makes an array of every number key.
        {"'mixed', {'a', 'b', name = 'x', [5] = 'z'}", "{mixed=['a','b',null,null,'z']}"},
        {"'sparse', {'a', [4] = 'd'}", "{sparse=['a',null,null,'d']}"},
        {"'empty', {}", "{empty=[]}"},
        {"'in_table', {'a', print, 'c'}", "{in_table=['a',null,'c']}"},
        {"'nothing', nil", "{nothing=null}"},
        {"'odd', print", "{odd=null}"},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty object; members set by earlier cases would otherwise show
        // up in the text.
        tree.make_object();
        ASSERT_EQ(run(std::string("Application.set_win32_user_setting(") + c.arguments + ")"), "") << c.arguments;
        EXPECT_EQ(text(), c.text) << c.arguments;
    }
}

TEST_F(UserSettingTest, AValueAloneReplacesTheRoot) {
    // With no path in front of it, the value goes to the root, which turns from an object into an
    // integer.
    ASSERT_EQ(run("Application.set_win32_user_setting(7)"), "");
    EXPECT_EQ(tree.type, ConfigTree::type_int);
    EXPECT_EQ(tree.int_value, 7);
    // Without arguments there is no value to store, so the root stays the integer set before.
    ASSERT_EQ(run("Application.set_win32_user_setting()"), "");
    EXPECT_EQ(tree.type, ConfigTree::type_int);
}

// A whole number is stored as one (the settings that take a whole number
// read it back), any other number as a float.
TEST_F(UserSettingTest, WholeNumbersAreStoredAsIntegers) {
    // 2147483647 is the largest signed 32-bit integer. One more is still a whole number but no
    // longer fits, so it is stored as a float, as are infinity and NaN.
    const std::pair<const char*, ConfigTree::Type> cases[] = {
        {"1", ConfigTree::type_int},        {"-3", ConfigTree::type_int},   {"0", ConfigTree::type_int},
        {"2147483647", ConfigTree::type_int}, {"1.5", ConfigTree::type_float}, {"2147483648", ConfigTree::type_float},
        {"1/0", ConfigTree::type_float},    {"0/0", ConfigTree::type_float},
    };
    for (const auto& [number, type] : cases) {
        ASSERT_EQ(run(std::string("Application.set_win32_user_setting('n', ") + number + ")"), "") << number;
        // The cases write to the same member in turn, so a node also has to change type when it is
        // overwritten, as from integer to float at 1.5.
        EXPECT_EQ(tree[String("n")].type, type) << number;
    }
}

// Functions, threads and nil carry nothing to store. On an existing node they keep the old value,
// whereas a path that makes a new node leaves it null, as the 'odd' and 'nothing' cases above
// show.
TEST_F(UserSettingTest, OtherTypesLeaveTheNodeAsItIs) {
    ASSERT_EQ(run("Application.set_win32_user_setting('kept', 1)"), "");
    const char* const calls[] = {
        "Application.set_win32_user_setting('kept', print)",
        "Application.set_win32_user_setting('kept', coroutine.create(print))",
        "Application.set_win32_user_setting('kept', nil)",
        "Application.set_win32_user_setting(print)",
    };
    for (const char* call : calls) {
        ASSERT_EQ(run(call), "") << call;
        EXPECT_EQ(text(), "{kept=1}") << call;
    }
}

// Which key a table traverses first depends on hashing, so the script looks
// for a table whose first key is a string before storing it.
TEST_F(UserSettingTest, AStringFirstKeyTakesEveryPairWithTheKeyAsText) {
    // Each round uses another string key, which changes where the pairs land in the hash and so
    // which one comes first. The first suitable table is stored and the script returns; if none of
    // the 1000 fits, the error makes the test fail instead of passing without a check.
    ASSERT_EQ(run("for i = 1, 1000 do\n"
                  "  local t = {['s' .. i] = 'x', [5] = 'n', [2.5] = 'h'}\n"
                  "  if type(next(t)) == 'string' then\n"
                  "    Application.set_win32_user_setting('mixed', t) return\n"
                  "  end\n"
                  "end\n"
                  "error('no table with a string first key')"),
              "");
    const ConfigTree& mixed = tree[String("mixed")];
    ASSERT_EQ(mixed.type, ConfigTree::type_object) << text();
    // None of the three pairs is dropped: the string key is kept as it is, and the numbers 5 and
    // 2.5 become the keys "5" and "2.5".
    EXPECT_EQ(mixed.object.size(), 3u) << text();
    // The lookups are made on a copy, since mixed is a const reference to the stored node.
    ConfigTree copy(mixed);
    EXPECT_STREQ(copy[String("5")].string.c_str(), "n") << text();
    EXPECT_STREQ(copy[String("2.5")].string.c_str(), "h") << text();
}

TEST_F(UserSettingTest, BadPositionsAndEndlessTablesChangeNothing) {
    ASSERT_EQ(run("Application.set_win32_user_setting('kept', 1)"), "");
    // The whole tree is compared, so a refused call must not even leave behind the empty "list",
    // "cycle" or "deep" node that its path names.
    const std::string before = text();
    // The refused calls cover positions that are zero, negative, huge or NaN, tables that contain
    // themselves through a name or an index, and one nested 40 levels deep. The last three show
    // that positions inside a table value are held to the same limits as those in the path.
    const char* const calls[] = {
        "Application.set_win32_user_setting('list', 0, 5)",
        "Application.set_win32_user_setting('list', -3, 5)",
        "Application.set_win32_user_setting('list', 1e9, 5)",
        "Application.set_win32_user_setting('list', 0 / 0, 5)",
        "local t = {} t.self = t Application.set_win32_user_setting('cycle', t)",
        "local t = {} t[1] = t Application.set_win32_user_setting('cycle', t)",
        "local t = {} for i = 1, 40 do t = {t} end Application.set_win32_user_setting('deep', t)",
        "Application.set_win32_user_setting('list', {[0] = 5})",
        "Application.set_win32_user_setting('list', {'a', [1e9] = 5})",
        "Application.set_win32_user_setting('list', {{[-1] = 5}})",
    };
    LogRecorder log;
    for (const char* call : calls) {
        // Cleared for each call, so the size check below means exactly one line per refused call
        // and not a running total.
        LogRecorder::lines().clear();
        EXPECT_EQ(run(call), "") << call << ": refused without a Lua error";
        EXPECT_EQ(text(), before) << call;
        ASSERT_EQ(LogRecorder::lines().size(), 1u) << call;
        // The match ends before the argument's number, leaving that and the reason open.
        EXPECT_NE(LogRecorder::lines()[0].find("Application.set_win32_user_setting: argument "), std::string::npos)
            << call;
    }
}

// A stand-in for the desktop's opener, found through PATH, that appends its
// argument count and each argument (in brackets) to a file.
class OpenerStandIn {
public:
    // The old PATH is copied into a string because the pointer from getenv may no longer be valid
    // after setenv. PATH is then replaced, not extended, so a real opener elsewhere on it cannot
    // be found by name. The script appends with >>, so the results of several calls collect in one
    // file.
    OpenerStandIn() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        bin.write_file("xdg-open", "#!/bin/sh\n"
                                   "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                                       (bin / "calls") + "'\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        ::setenv("PATH", bin.path().c_str(), 1);
    }
    // Puts PATH back for the tests that follow in the same process. The members are destroyed
    // after this body, so the folder is still there while PATH names it.
    ~OpenerStandIn() { ::setenv("PATH", old_path_.c_str(), 1); }

    // Waits for the opener started last, if any.
    static void wait_for_opener() {
        // Blocks until one child process, whichever it is, has ended; with no child left it
        // returns at once. Tests call it before reading the calls file, which may not be complete
        // until then.
        int status = 0;
        ::waitpid(-1, &status, 0);
    }
    std::string calls() const { return bin.read_file("calls"); }

    TempDirectory bin;

private:
    std::string old_path_;
};

TEST(OpenUrlInBrowser, OnlyWebAddressesReachTheOpenerEachAsOneArgument) {
    OpenerStandIn opener;
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/a b?x=1&y='2';$(touch /tmp/never)", true},
        {"http://example.org/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTP://example.org/", false},
        {"--help", false},
        {"", false},
        {"https:/example.org", false},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(open_url_in_browser(String(c.url)), c.opened) << c.url;
        if (c.opened) {
            // Waiting after each opened address keeps the lines in the file in the order of the
            // cases.
            OpenerStandIn::wait_for_opener();
            expected += std::string("1\n[") + c.url + "]\n";
        }
    }
    EXPECT_EQ(opener.calls(), expected);
}

TEST_F(UtilityScriptTest, TheApplicationFunctionOpensWebAddresses) {
    OpenerStandIn opener;
    environment.add_module_function("Application", "open_url_in_browser", &application_open_url_in_browser, nullptr);
    ASSERT_EQ(run("Application.open_url_in_browser('https://example.org/x y')"), "");
    OpenerStandIn::wait_for_opener();
    // Created after the successful call, so the recorded lines come from the three refused calls
    // alone.
    LogRecorder log;
    // Lua would readily turn the number 80 into a string, yet it gets the same message as nil:
    // only an actual string is considered as an address.
    ASSERT_EQ(run("Application.open_url_in_browser('ftp://example.org/') Application.open_url_in_browser(nil) "
                  "Application.open_url_in_browser(80)"),
              "");
    // The file still holds just the first address, so none of the refused calls had started the
    // opener by then.
    EXPECT_EQ(opener.calls(), "1\n[https://example.org/x y]\n");
    // What opens nothing says so, once a call.
    const std::vector<std::string> expected = {
        "Script: Application.open_url_in_browser: \"ftp://example.org/\" is not a web address (http:// or https://); "
        "nothing is opened",
        "Script: Application.open_url_in_browser: argument 1 is not a web address",
        "Script: Application.open_url_in_browser: argument 1 is not a web address",
    };
    // Comparing the whole list fixes the order of the lines as well as their number, one for each
    // refused call.
    EXPECT_EQ(LogRecorder::lines(), expected);
}

}  // namespace
}  // namespace torven::test
