/*
 * Checks the text form of configuration trees by running text through ValueTextReader into a
 * ConfigTree and back out through ValueTextWriter. Expected results are mostly exact strings, so
 * key order, blanks and escapes are all part of what is tested. The reader has no failure result
 * here: malformed text still has to give an object, and values it changes are told through
 * optional notes. Number tests also look at the tree itself, because the choice between int and
 * float depends on how a number is written.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config/number_text.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/config/value_text_writer.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// The trees are locals of the test bodies and are destroyed before TearDown runs, so a live block
// there means that a tree did not give back its memory.
class ValueTextTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    // The text is passed as a range, so a zero byte inside it does not end it.
    static void parse(const std::string& text, ConfigTree& tree) {
        ValueTextReader::parse(text.data(), text.data() + text.size(), tree);
    }

    // With multiline false, arrays of plain values stay on one line; objects are spread over lines
    // either way.
    static std::string write(const ConfigTree& tree, bool multiline = false) {
        std::ostringstream out;
        ValueTextWriter::write(tree, out, multiline);
        return out.str();
    }

    // The single-line text of what text parses to.
    std::string reparse(const std::string& text) {
        ConfigTree tree(heap);
        parse(text, tree);
        return write(tree);
    }

    test::CountingAllocator heap;
};

TEST_F(ValueTextTest, ReadingRules) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"a = 1, b = 2", "\na = 1\nb = 2\n"},
        {"a=1 b=2", "\na = 1\nb = 2\n"},
        {"x = 012", "\n12 = null\nx = 0\n"},
        {"v = nothing", "\ning = null\nv = null\n"},
        {"v = \"a\\qb\"", "\nv = \"ab\"\n"},
        {"k = 1 k = 2", "\nk = 2\n"},
        {"// line\na = 1 // tail\n/* block\n b = 2 */ c = 3", "\na = 1\nc = 3\n"},
        {"\"quoted key\" = true", "\n\"quoted key\" = true\n"},
        {"s = \"\\\"\\\\\\/\\t\"", "\ns = \"\\\"\\\\/\t\"\n"},
        {"u = \"\\u00e9\\u20ac\"", "\nu = \"\xC3\xA9\xE2\x82\xAC\"\n"},
        {"u = \"\\ud800\"", "\nu = \"\xED\xA0\x80\"\n"},
        {"u = \"\\u12\"", "\nu = \"12\"\n"},
        {"l = \"\"\"raw \\n \"quoted\" \"\" text\"\"\"", "\nl = \"raw \\\\n \\\"quoted\\\" \\\"\\\" text\"\n"},
        {"e = \"\"", "\ne = \"\"\n"},
        {"t = tRUE f = fALSE n = nULL", "\nf = false\nn = null\nt = true\n"},
        {"t = tx f = 1", "\n = 1\nt = true\n"},
        {"a = [1, 2 3] o = {x = {y = []}}", "\na = [ 1 2 3 ]\no = {\n\tx = {\n\t\ty = [ ]\n\t}\n}\n"},
        {"a 12", "\na = 2\n"},
        {"neg = -0 minus = - x", "\nminus = 0\nneg = 0\nx = null\n"},
        {"big = 99999999999 small = -2147483648 tiny = -99999999999",
         "\nbig = 2147483647\nsmall = -2147483648\ntiny = -2147483648\n"},
        {"", "\n"},
        {"   \n\t , ", "\n"},
        {"k\r,/x = 1", "\n\"k\r,/x\" = 1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reparse(c.text), c.written) << c.text;
}

TEST_F(ValueTextTest, TheIntFloatRule) {
    struct Case {
        const char* text;
        u32 type;
        double value;
    };
    // The written parts decide the type, not the resulting value. A nonzero fraction or a nonzero
    // exponent makes a float, so 2e3 is a float although 2000 is whole, while 1.0 and 1e0 are
    // ints.
    const Case cases[] = {
        {"1.5e2", ConfigTree::type_float, 150},  {"2e3", ConfigTree::type_float, 2000},
        {"1.0", ConfigTree::type_int, 1},         {"1e0", ConfigTree::type_int, 1},
        {"-0", ConfigTree::type_int, 0},          {"-2.5", ConfigTree::type_float, -2.5},
        {"0.25", ConfigTree::type_float, 0.25},   {"5E-1", ConfigTree::type_float, 0.5},
        {"3e+1", ConfigTree::type_float, 30},     {"42", ConfigTree::type_int, 42},
        {"-1.5e-3", ConfigTree::type_float, -0.0015},
    };
    for (const Case& c : cases) {
        ConfigTree tree(heap);
        parse(std::string("v = ") + c.text, tree);
        const ConfigTree& v = tree["v"];
        EXPECT_EQ(v.type, c.type) << c.text;
        // The tolerance is relative, because the reader works in single precision. For a value of
        // 0 it is 0, so -0 has to give exactly 0.
        EXPECT_NEAR(v.to_float(), c.value, std::fabs(c.value) * 1e-6) << c.text;
    }
}

TEST_F(ValueTextTest, AParsedTextReplacesTheOldEntries) {
    ConfigTree tree(heap);
    tree["old"].set_string("gone");
    // Parsing replaces the root's entries and does not merge, so two texts cannot be layered by
    // parsing both into one tree.
    parse("new = 1", tree);
    EXPECT_EQ(write(tree), "\nnew = 1\n");
}

TEST_F(ValueTextTest, TheWritersExactLayout) {
    // b is filled before a, yet a is written first, which shows that the order comes from the keys
    // and not from insertion.
    ConfigTree tree(heap);
    tree["b"].element(0).type = ConfigTree::type_int;
    tree["b"].element(0).int_value = 1;
    tree["b"].element(1).type = ConfigTree::type_int;
    tree["b"].element(1).int_value = 2;
    tree["a"].make_object();
    EXPECT_EQ(write(tree, true), "\na = {\n}\nb = [\n\t1\n\t2\n]\n");
    EXPECT_EQ(write(tree, false), "\na = {\n}\nb = [ 1 2 ]\n");

    ConfigTree nested(heap);
    ConfigTree& list = nested["win32"]["list"];
    list.element(0).make_array();
    // Only the type is set, so the expected false also checks the default of bool_value.
    list.element(1)["x"].type = ConfigTree::type_bool;
    nested["win32"]["key with blank"].set_string("say \"hi\"\\\n");
    nested["win32"]["empty"].make_array();
    // Quotes and backslashes are escaped, but the newline in the string is written as it is. Empty
    // arrays and objects still take two lines, and each nesting level adds one tab.
    EXPECT_EQ(write(nested, true),
              "\nwin32 = {\n\tempty = [\n\t]\n\t\"key with blank\" = \"say \\\"hi\\\"\\\\\n\"\n"
              "\tlist = [\n\t\t[\n\t\t]\n\t\t{\n\t\t\tx = false\n\t\t}\n\t]\n}\n");
}

TEST_F(ValueTextTest, EmptyAndOddRootsAndByteStrings) {
    // A fresh tree is not yet an object, but it is written just like an empty one.
    ConfigTree tree(heap);
    EXPECT_EQ(write(tree), "\n");
    tree.make_object();
    EXPECT_EQ(write(tree), "\n");
    tree[""].type = ConfigTree::type_bytes;
    tree[""].bytes.push_back('q');
    tree[""].bytes.push_back('"');
    EXPECT_EQ(write(tree), "\n = \"q\\\"\"\n");
    ConfigTree back(heap);
    parse(write(tree), back);
    // The type is lost on the way: bytes are written as a quoted string and can only come back as
    // a string.
    EXPECT_EQ(back[""].type, ConfigTree::type_string);
    EXPECT_STREQ(back[""].string.c_str(), "q\"");
}

TEST_F(ValueTextTest, FloatsReadBackAsFloats) {
    // The reader sums digits in single precision, so not every float has a
    // text that reads back exactly; these ordinary values do.
    const float exact[] = {1.0f, 0.0f,   -0.0f,   1920.0f,     1080.0f,     7.0f,  9.0f,    0.1f,
                           1.7777f, -2.5f, 3.14159f, 1e-10f, 1e20f,  -1e30f, 123456.789f, 16777217.0f,
                           FLT_MIN, 1e-40f, 100.0f, 0.3f,   65536.0f, 2147483648.0f};
    // Reading back as a float needs a text with an exponent or a fraction, even for whole values
    // such as 1920.
    for (float v : exact) {
        ConfigTree tree(heap);
        tree["v"].type = ConfigTree::type_float;
        tree["v"].float_value = v;
        std::string text = write(tree);
        ConfigTree back(heap);
        parse(text, back);
        ASSERT_EQ(back["v"].type, ConfigTree::type_float) << text;
        // The bytes are compared because -0.0f == 0.0f holds, so a lost sign would go unnoticed
        // with a plain comparison.
        EXPECT_EQ(std::memcmp(&back["v"].float_value, &v, sizeof v), 0) << text << " from " << v;
        EXPECT_EQ(write(back), text);
    }
    ConfigTree extreme(heap);
    extreme["v"].type = ConfigTree::type_float;
    extreme["v"].float_value = FLT_MAX;
    ConfigTree back_extreme(heap);
    parse(write(extreme), back_extreme);
    ASSERT_EQ(back_extreme["v"].type, ConfigTree::type_float);
    // The largest float may come back slightly off, so it is only required to be close and still
    // finite.
    EXPECT_NEAR(back_extreme["v"].float_value, FLT_MAX, FLT_MAX * 1e-6);

    ConfigTree special(heap);
    special["inf"].type = ConfigTree::type_float;
    special["inf"].float_value = INFINITY;
    special["nan"].type = ConfigTree::type_float;
    special["nan"].float_value = NAN;
    // Infinity is written as a number beyond the float range, whose largest value is about 3.4e38,
    // so it overflows to infinity again when read. NaN has no such text and becomes null, which
    // loses its float type.
    EXPECT_EQ(write(special), "\ninf = 1e39\nnan = null\n");
    ConfigTree back(heap);
    parse(write(special), back);
    EXPECT_EQ(back["inf"].float_value, INFINITY);
}

// Whole values need an exponent, or the reader would make them ints. For 1 the text is 10e-1,
// which is 10 * 0.1, while 0.25 already has a fraction and stays plain.
TEST_F(ValueTextTest, FloatTexts) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{1.0f, "10e-1"}, {7.0f, "70e-1"}, {150.0f, "1.5e+02"}, {1920.0f, "1.92e+03"}, {0.25f, "0.25"}};
    for (const auto& c : cases) {
        char text[32];
        format_float(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST_F(ValueTextTest, WriteParseWriteIsStable) {
    const char* text = R"(
        boot_package = "boot"   // comment
        win32 = { fullscreen = true, screen_resolution = [1920 1080], aspect_ratio = 1.5
                  crash_report = "%APPDATA%\\crash.txt" user_settings = """C:\raw\path""" }
        render = { layers = [ { name = "gbuffer" depth = -1 } { name = "\u00e9" scale = 0.25 } [] ]
                   "odd key!" = null  nested = { a = { b = { c = [ [ 1 ] ] } } } }
        weird = "tab\there" zero = 0 negative = -7 big = 1e20 small = 1.5e-7
    )";
    for (bool multiline : {false, true}) {
        ConfigTree first(heap);
        parse(text, first);
        std::ostringstream once;
        ValueTextWriter::write(first, once, multiline);
        ConfigTree second(heap);
        parse(once.str(), second);
        std::ostringstream twice;
        ValueTextWriter::write(second, twice, multiline);
        EXPECT_EQ(once.str(), twice.str());
        // The triple-quoted path holds single backslashes, which have to be doubled when it is
        // written as an ordinary string.
        EXPECT_NE(once.str().find("user_settings = \"C:\\\\raw\\\\path\""), std::string::npos) << once.str();
    }
}

TEST_F(ValueTextTest, MalformedTextEndsAtTheEndOfTheText) {
    // Nesting this deep would exhaust the stack if the reader recursed once per bracket without a
    // limit.
    std::string deep(100000, '[');
    std::string deep_objects;
    for (int i = 0; i < 5000; ++i)
        deep_objects += "a = {";
    // The case with a zero byte needs its length, 15, spelled out; built from the literal alone,
    // the string would end at the x.
    const std::string cases[] = {
        "a = \"unterminated",
        "a = \"\"\"unterminated long",
        "a = { b = 1",
        "a = [1 2",
        "a = [ } ] b = 1",
        "a = { b = ] } c = 2",
        "a = [ = ; : ] ",
        "a = \"\\",
        "a = \"\\u",
        "a = t",
        "a = -",
        "a = 1.",
        "a = 1e",
        "a = /",
        "a = /* open",
        "key",
        "=",
        "\"",
        std::string("a = \"x\0y\" b = 1", 15),
        "x = " + deep,
        deep_objects,
    };
    for (const std::string& text : cases) {
        ConfigTree tree(heap);
        // Only the given bytes are readable: a copy with nothing behind it.
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::memcpy(exact.get(), text.data(), text.size());
        ValueTextReader::parse(exact.get(), exact.get() + text.size(), tree);
        // The message is cut to 40 characters because one case is over 100000 long.
        EXPECT_EQ(tree.type, ConfigTree::type_object) << text.substr(0, 40);
    }
    ConfigTree tree(heap);
    // The stray brace neither ends the array nor becomes an element. The bracket still closes a,
    // so b is read as usual.
    parse("a = [ } ] b = 1", tree);
    EXPECT_EQ(tree["b"].int_value, 1);
    EXPECT_EQ(tree["a"].array.size(), 0u);
    parse("x = " + deep, tree);
    // Follows the first element from array to array, counting each array that holds something. The
    // walk stops at the nil that stands for the first refused array.
    const ConfigTree* level = &tree["x"];
    u32 depth = 0;
    while (level->type == ConfigTree::type_array && level->array.size() > 0) {
        level = &level->array[0];
        ++depth;
    }
    EXPECT_EQ(depth, ValueTextReader::max_depth);  // arrays opened, the last holding the refused one as nil
}

// What the reader takes with a change is told, one line each, with the line
// of the text and the key's dotted path; the tree is what it was before.
TEST_F(ValueTextTest, RepeatedKeysAndIntsOutOfRangeAreTold) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> lines;
        const char* same_as;  // text that reads to the same tree
    };
    const std::string digits(400, '7');
    // The line told is that of the later key, not of the first. Paths give a quoted key without
    // its quotes and leave out array indexes, and very long numbers are shortened with dots. The
    // same key in two different objects is no repeat, and the two ends of the int range are still
    // in range, so both cases expect no lines.
    const Case cases[] = {
        {"repeated_root_key", "a = 1\nb = 2\na = 3\n",
         {"line 3: the key a is given twice; the later value is kept"}, "a = 3 b = 2"},
        {"repeated_nested_key", "win32 = {\n  renderer = { vsync = true\n vsync = false }\n}\n",
         {"line 3: the key win32.renderer.vsync is given twice; the later value is kept"},
         "win32 = { renderer = { vsync = false } }"},
        {"repeated_quoted_key", "\"a b\" = 1 \"a b\" = 2", {"line 1: the key a b is given twice; the later value is kept"},
         "\"a b\" = 2"},
        {"same_key_in_two_objects", "x = { a = 1 } y = { a = 2 }", {}, "x = { a = 1 } y = { a = 2 }"},
        {"int_past_the_range", "win32 = { renderer = {\nadapter_index = 2147483648 } }",
         {"line 2: win32.renderer.adapter_index = 2147483648 is out of the int range; it reads as 2147483647"},
         "win32 = { renderer = { adapter_index = 2147483647 } }"},
        {"int_below_the_range", "n = -2147483649",
         {"line 1: n = -2147483649 is out of the int range; it reads as -2147483648"}, "n = -2147483648"},
        {"many_digits", "n = " + digits,
         {"line 1: n = 777777777777777777777777... is out of the int range; it reads as 2147483647"},
         "n = 2147483647"},
        {"int_in_an_array", "n = [1 9999999999]",
         {"line 1: n = 9999999999 is out of the int range; it reads as 2147483647"}, "n = [1 2147483647]"},
        {"ints_at_the_ends", "n = [2147483647 -2147483648]", {}, "n = [2147483647 -2147483648]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> told;
        // The lambda captures nothing and reaches its vector through context. Pushing the line
        // copies its characters, so the vector does not depend on the reader's buffer.
        const ValueTextNotes notes{[](void* context, const char* line) {
                                       static_cast<std::vector<std::string>*>(context)->push_back(line);
                                   },
                                   &told};
        ConfigTree tree(heap);
        ValueTextReader::parse(c.text.data(), c.text.data() + c.text.size(), tree, &notes);
        EXPECT_EQ(told, c.lines);
        // reparse passes no notes, so this also shows that asking for notes does not change what
        // is read.
        EXPECT_EQ(write(tree), reparse(c.same_as));
    }
}

}  // namespace
}  // namespace torven
