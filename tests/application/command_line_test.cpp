/*
 * Checks how an argument list turns into the fields of CommandLineOptions: defaults, values, macro
 * slots, numbers, and what happens to missing, malformed or empty values. The tests pass literal
 * arguments, program path first, through the fixture's parse and compare the resulting fields; two
 * tables of cases label a failure with the joined arguments. Macro substitution and the reading of
 * this process's own arguments are also called directly. Bad input shows in two ways here: as text
 * in the refusal field, or as a log line caught by swapping the log sink.
 */
#include "application/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/core/log.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

class CommandLineTest : public ::testing::Test {
protected:
    // Frees the previous call's arguments first, so one test can parse many times without old
    // arguments standing before the new program path. The options are given the fixture's heap, so
    // they must not outlive the test.
    CommandLineOptions parse(std::initializer_list<const char*> args) {
        arguments.free();
        for (const char* a : args)
            arguments.push_back(String(a, heap));
        return CommandLineOptions(arguments, heap);
    }
    // Declared before arguments, which is built on it: members are destroyed in reverse order, so
    // the array goes first, while its allocator still exists.
    test::CountingAllocator heap;
    Array<String> arguments{heap};
};

TEST_F(CommandLineTest, Defaults) {
    // With no -data-dir the data directory is the program path up to its last separator, and with
    // no bundle directory the content root is that same directory.
    CommandLineOptions o = parse({"/opt/game/bin/vantor"});
    EXPECT_STREQ(o.data_dir.c_str(), "/opt/game/bin");
    EXPECT_STREQ(o.ini.c_str(), "settings.ini");
    EXPECT_STREQ(o.compile_for.c_str(), "win32");
    EXPECT_TRUE(o.bundle_dir.empty());
    EXPECT_STREQ(o.content_root().c_str(), "/opt/game/bin");
    EXPECT_FALSE(o.uses_bundles());
    // -1 stands for "not given", which lets the window size fall back to the settings.
    EXPECT_EQ(o.rect_x, -1);
    EXPECT_EQ(o.wait_after_error, 10.0f);
    // A program path without a directory part leaves the data directory empty rather than "." or
    // "/".
    EXPECT_TRUE(parse({"vantor"}).data_dir.empty());
}

// The rows are filled by position, so the order of the fields matters. args only views an array
// that lives as long as the table it is braced in; a Case copied out of the table would not keep
// its arguments alive.
struct Case {
    std::initializer_list<const char*> args;
    std::string data_dir, ini, editor_ini, bundle_dir, root;
    bool hold;
};

TEST_F(CommandLineTest, OptionsAndMacros) {
    // Order decides what a macro gives: -@1 before -data-dir turns "@1\data" into
    // "C:\content\data", while after it slot 1 is still empty and "\data" is left. A slot's own
    // value is kept unexpanded until used: "@2" becomes "x@1", then "xy", though -@1 came after
    // -@2. A "--" ends the options, so the -hold behind it has no effect, while the unknown -x is
    // skipped without swallowing the -hold after it.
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
        // Comparing a char pointer with a std::string compares the text, not the addresses.
        EXPECT_EQ(o.data_dir.c_str(), c.data_dir) << label;
        EXPECT_EQ(o.ini.c_str(), c.ini) << label;
        EXPECT_EQ(o.editor_ini.c_str(), c.editor_ini) << label;
        EXPECT_EQ(o.bundle_dir.c_str(), c.bundle_dir) << label;
        // A bundle directory becomes the root unless -host comes with -project, which puts the
        // root back to the data directory; -bundled-project keeps the bundle.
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
    // Leading digits are enough for a number: "9x" reads as 9.
    EXPECT_EQ(o.port, 9);
    EXPECT_EQ(o.wait, 2.5f);
    EXPECT_TRUE(o.pumped);
    // Fatal on failure, because the next line indexes the second element.
    ASSERT_EQ(o.recompile.size(), 2u);
    EXPECT_STREQ(o.recompile[1].c_str(), "b");
    EXPECT_TRUE(o.compile);
    EXPECT_STREQ(o.compile_for.c_str(), "ps");
    // Text with no number in it reads as 0, and does not leave the default of 10.
    EXPECT_EQ(o.wait_after_error, 0.0f);
}

TEST_F(CommandLineTest, SelfReferencingMacroStops) {
    // Slot 1 contains itself, so "@1" grows to "a@1", "aa@1" and so on without end. The
    // substitution has to give up and return false; what it leaves in the value is not checked.
    String macros[10] = {String(heap), String("a@1", heap), String(heap), String(heap), String(heap),
                         String(heap), String(heap), String(heap), String(heap), String(heap)};
    String value("@1", heap);
    EXPECT_FALSE(substitute_macros(value, macros));
    String plain("x@1y", heap);
    // Replacing the self-reference shows that the same slot works once its value is plain.
    macros[1] = "Q";
    EXPECT_TRUE(substitute_macros(plain, macros));
    EXPECT_STREQ(plain.c_str(), "xQy");
}

TEST(CommandLine, ArgumentsOfThisProcess) {
    test::CountingAllocator heap;
    Array<String> args(heap);
    get_command_line_arguments(args);
    ASSERT_GE(args.size(), 1u);
    // Depends on the name of the test executable: renaming it breaks this check.
    EXPECT_NE(std::string(args[0].c_str()).find("application_tests"), std::string::npos);
}

TEST_F(CommandLineTest, NetworkOverridesAreKeptAsGiven) {
    // The slot is one character, so "@1.255.255" reads slot 1 and keeps the rest, giving "127.255"
    // followed by ".255.255".
    CommandLineOptions o = parse({"p/v", "-@1", "127.255", "-broadcast-address", "@1.255.255", "-loopback-guard", "true"});
    EXPECT_STREQ(o.broadcast_address.c_str(), "127.255.255.255");
    EXPECT_STREQ(o.loopback_guard.c_str(), "true");
    CommandLineOptions none = parse({"p/v"});
    EXPECT_TRUE(none.broadcast_address.empty());
    EXPECT_TRUE(none.loopback_guard.empty());
    // The given flags tell an absent option from one with an empty value, since the string is
    // empty in both cases.
    EXPECT_FALSE(none.broadcast_address_given || none.loopback_guard_given);
    EXPECT_TRUE(o.broadcast_address_given && o.loopback_guard_given);
    EXPECT_FALSE(parse({"p/v", "-broadcast-address"}).broadcast_address_given) << "no value: ignored";
    // An empty value is given, and refused where it is read.
    CommandLineOptions empty = parse({"p/v", "-broadcast-address", "", "-loopback-guard", ""});
    EXPECT_TRUE(empty.broadcast_address_given && empty.loopback_guard_given);
    EXPECT_TRUE(empty.broadcast_address.empty());
}

// No option takes an empty value, given or left by its macros: the first is
// the refusal that ends start-up. The network overrides are refused where
// they are read.
TEST_F(CommandLineTest, EmptyValuesAreRefused) {
    // The wording differs by cause: a value empty as typed is named plainly, one emptied by unset
    // slots such as "@2@3" is quoted as typed. With both -ini and -editor-ini empty, only the
    // first is reported.
    const struct {
        std::initializer_list<const char*> args;
        const char* refusal;
    } cases[] = {
        {{"p/v", "-bundle-dir", "b"}, ""},
        {{"p/v", "-bundle-dir", ""}, "The option -bundle-dir was given an empty value"},
        {{"p/v", "-data-dir", "@1"},
         "The option -data-dir was given \"@1\", which is empty once its macros are substituted"},
        {{"p/v", "-ini", "", "-editor-ini", ""}, "The option -ini was given an empty value"},
        {{"p/v", "-editor-ini", "@2@3"},
         "The option -editor-ini was given \"@2@3\", which is empty once its macros are substituted"},
        {{"p/v", "-host", "", "-project", "p"}, "The option -host was given an empty value"},
        {{"p/v", "-bundled-project", ""}, "The option -bundled-project was given an empty value"},
        {{"p/v", "-@1", ""}, "The option -@1 was given an empty value"},
        {{"p/v", "-wait", ""}, "The option -wait was given an empty value"},
        {{"p/v", "-window", ""}, "The option -window was given an empty value"},
        {{"p/v", "-port", ""}, "The option -port was given an empty value"},
        {{"p/v", "-recompile", ""}, "The option -recompile was given an empty value"},
        {{"p/v", "-compile-for", ""}, "The option -compile-for was given an empty value"},
        {{"p/v", "-source-dir", ""}, "The option -source-dir was given an empty value"},
        {{"p/v", "-wait-after-error", ""}, "The option -wait-after-error was given an empty value"},
        {{"p/v", "-rect", "0", "", "640", "480"}, "The option -rect was given an empty value"},
        {{"p/v", "-broadcast-address", "", "-loopback-guard", ""}, ""},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const char* a : c.args)
            label += std::string(a) + " ";
        // The temporary options live until the comparison is done, so the pointer into refusal
        // stays valid for it.
        EXPECT_STREQ(parse(c.args).refusal.c_str(), c.refusal) << label;
    }
}

// -rect takes four integers; anything else is named and ignored, and the
// settings decide the window.
TEST_F(CommandLineTest, RectValuesThatAreNotIntegersAreNamed) {
    // Static because the sink below captures nothing; cleared at the start, since it keeps its
    // lines if the test runs again in the same process.
    static std::vector<std::string> logged;
    logged.clear();
    const LogSink previous = set_log_sink([](const char* system, const char* message) {
        logged.push_back(std::string(system) + ": " + message);
    });
    CommandLineOptions words = parse({"p/v", "-rect", "a", "b", "c", "d"});
    // 99999999999 alone would be accepted, as the next call shows, but "1e9" is not an integer,
    // and one bad value drops the whole rectangle.
    CommandLineOptions exponent = parse({"p/v", "-rect", "0", "0", "99999999999", "1e9"});
    CommandLineOptions whole = parse({"p/v", "-rect", "-5", "+7", "99999999999", "480"});
    // Restored before the checks, so that later tests do not log into this vector.
    set_log_sink(previous);
    for (const CommandLineOptions* o : {&words, &exponent})
        EXPECT_TRUE(o->rect_x == -1 && o->rect_y == -1 && o->rect_width == -1 && o->rect_height == -1);
    // The exact match also proves that the third call, parsed while the sink was still in place,
    // logged nothing.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "CommandLine: option -rect takes four integers (x y width height), not \"a b c d\"; ignored",
                          "CommandLine: option -rect takes four integers (x y width height), not \"0 0 99999999999 "
                          "1e9\"; ignored"}));
    // Integers beyond the i32 range are brought to it (the window then
    // refuses such a size).
    EXPECT_EQ(whole.rect_x, -5);
    EXPECT_EQ(whole.rect_y, 7);
    EXPECT_EQ(whole.rect_width, 2147483647);
    EXPECT_EQ(whole.rect_height, 480);
    // A malformed rectangle is only logged; unlike an empty value it does not set the refusal that
    // ends start-up.
    EXPECT_TRUE(words.refusal.empty());
}

}  // namespace
}  // namespace torven
