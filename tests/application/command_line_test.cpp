#include "application/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/counting_allocator.h"

namespace torven {
namespace {

class CommandLineTest : public ::testing::Test {
protected:
    CommandLineOptions parse(std::initializer_list<const char*> args) {
        arguments.free();
        for (const char* a : args)
            arguments.push_back(String(a, heap));
        return CommandLineOptions(arguments, heap);
    }
    test::CountingAllocator heap;
    Array<String> arguments{heap};
};

TEST_F(CommandLineTest, Defaults) {
    CommandLineOptions o = parse({"/opt/game/bin/vantor"});
    EXPECT_STREQ(o.data_dir.c_str(), "/opt/game/bin");
    EXPECT_STREQ(o.ini.c_str(), "settings.ini");
    EXPECT_STREQ(o.compile_for.c_str(), "win32");
    EXPECT_TRUE(o.bundle_dir.empty());
    EXPECT_STREQ(o.content_root().c_str(), "/opt/game/bin");
    EXPECT_FALSE(o.uses_bundles());
    EXPECT_EQ(o.rect_x, -1);
    EXPECT_EQ(o.wait_after_error, 10.0f);
    EXPECT_TRUE(parse({"vantor"}).data_dir.empty());
}

struct Case {
    std::initializer_list<const char*> args;
    std::string data_dir, ini, editor_ini, bundle_dir, root;
    bool hold;
};

TEST_F(CommandLineTest, OptionsAndMacros) {
    const Case cases[] = {
        {{"p/v", "-ini", "game"}, "p", "game.ini", "", "", "p", false},
        {{"p/v", "-editor-ini", "ed"}, "p", "settings.ini", "ed.ini", "", "p", false},
        {{"p/v", "-@1", "C:\\content", "-data-dir", "@1\\data"}, "C:\\content\\data", "settings.ini", "", "", "C:\\content\\data", false},
        {{"p/v", "-data-dir", "@1\\data", "-@1", "C:\\content"}, "\\data", "settings.ini", "", "", "\\data", false},
        {{"p/v", "-@2", "x@1", "-@1", "y", "-ini", "@2"}, "p", "xy.ini", "", "", "p", false},
        {{"p/v", "-bundle-dir", "b", "-host", "h", "-project", "p2"}, "p", "settings.ini", "", "b", "p", false},
        {{"p/v", "-bundle-dir", "b", "-host", "h", "-bundled-project", "p2"}, "p", "settings.ini", "", "b", "b", false},
        {{"p/v", "-bundle-dir", "b"}, "p", "settings.ini", "", "b", "b", false},
        {{"p/v", "a", "--", "-hold"}, "p", "settings.ini", "", "", "p", false},
        {{"p/v", "-x", "-hold"}, "p", "settings.ini", "", "", "p", true},
        // The macro slot is the third character alone.
        {{"p/v", "-@12", "v", "-ini", "@1"}, "p", "v.ini", "", "", "p", false},
        // Malformed: each is ignored without reading past the arguments.
        {{"p/v", "-@x", "v", "-ini", "@x"}, "p", "@x.ini", "", "", "p", false},
        {{"p/v", "-ini", "a@"}, "p", "a@.ini", "", "", "p", false},
        {{"p/v", "-hold", "-ini"}, "p", "settings.ini", "", "", "p", true},
        {{"p/v", "-hold", "-@3"}, "p", "settings.ini", "", "", "p", true},
        {{"p/v", "-data-dir", "d", "-rect", "1", "2"}, "d", "settings.ini", "", "", "d", false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const char* a : c.args)
            label += std::string(a) + " ";
        CommandLineOptions o = parse(c.args);
        EXPECT_EQ(o.data_dir.c_str(), c.data_dir) << label;
        EXPECT_EQ(o.ini.c_str(), c.ini) << label;
        EXPECT_EQ(o.editor_ini.c_str(), c.editor_ini) << label;
        EXPECT_EQ(o.bundle_dir.c_str(), c.bundle_dir) << label;
        EXPECT_EQ(o.content_root().c_str(), c.root) << label;
        EXPECT_EQ(o.hold, c.hold) << label;
    }
}

TEST_F(CommandLineTest, NumbersAndFlags) {
    CommandLineOptions o = parse({"v", "-rect", "10", "20", "640", "480", "-window", "77", "-port", "9x", "-wait",
                                  "2.5", "-pumped", "-recompile", "a", "-recompile", "b", "-compile-for", "ps",
                                  "-wait-after-error", "nope"});
    EXPECT_EQ(o.rect_x, 10);
    EXPECT_EQ(o.rect_y, 20);
    EXPECT_EQ(o.rect_width, 640);
    EXPECT_EQ(o.rect_height, 480);
    EXPECT_EQ(o.window, 77);
    EXPECT_EQ(o.port, 9);
    EXPECT_EQ(o.wait, 2.5f);
    EXPECT_TRUE(o.pumped);
    ASSERT_EQ(o.recompile.size(), 2u);
    EXPECT_STREQ(o.recompile[1].c_str(), "b");
    EXPECT_TRUE(o.compile);
    EXPECT_STREQ(o.compile_for.c_str(), "ps");
    EXPECT_EQ(o.wait_after_error, 0.0f);
}

TEST_F(CommandLineTest, SelfReferencingMacroStops) {
    String macros[10] = {String(heap), String("a@1", heap), String(heap), String(heap), String(heap),
                         String(heap), String(heap), String(heap), String(heap), String(heap)};
    String value("@1", heap);
    EXPECT_FALSE(substitute_macros(value, macros));
    String plain("x@1y", heap);
    macros[1] = "Q";
    EXPECT_TRUE(substitute_macros(plain, macros));
    EXPECT_STREQ(plain.c_str(), "xQy");
}

TEST(CommandLine, ArgumentsOfThisProcess) {
    test::CountingAllocator heap;
    Array<String> args(heap);
    get_command_line_arguments(args);
    ASSERT_GE(args.size(), 1u);
    EXPECT_NE(std::string(args[0].c_str()).find("application_tests"), std::string::npos);
}

TEST_F(CommandLineTest, NetworkOverridesAreKeptAsGiven) {
    CommandLineOptions o = parse({"p/v", "-@1", "127.255", "-broadcast-address", "@1.255.255", "-loopback-guard", "true"});
    EXPECT_STREQ(o.broadcast_address.c_str(), "127.255.255.255");
    EXPECT_STREQ(o.loopback_guard.c_str(), "true");
    CommandLineOptions none = parse({"p/v"});
    EXPECT_TRUE(none.broadcast_address.empty());
    EXPECT_TRUE(none.loopback_guard.empty());
    EXPECT_FALSE(none.broadcast_address_given || none.loopback_guard_given);
    EXPECT_TRUE(o.broadcast_address_given && o.loopback_guard_given);
    EXPECT_FALSE(parse({"p/v", "-broadcast-address"}).broadcast_address_given) << "no value: ignored";
    // An empty value is given, and refused where it is read.
    CommandLineOptions empty = parse({"p/v", "-broadcast-address", "", "-loopback-guard", ""});
    EXPECT_TRUE(empty.broadcast_address_given && empty.loopback_guard_given);
    EXPECT_TRUE(empty.broadcast_address.empty());
}

}  // namespace
}  // namespace torven
