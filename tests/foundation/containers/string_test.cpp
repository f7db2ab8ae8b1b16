/*
 * Checks a string that either owns a block from its allocator or, when built from text without
 * one, only points at characters owned elsewhere. Which of the two it is decides what copying,
 * assigning and destroying do, so many tests compare pointers and block counts next to the text.
 * The later tests cover searching, number parsing, editing and splitting, where the results go
 * into strings and arrays that bring their own allocator.
 */
#include "foundation/containers/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

class StringTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(allocator.live_blocks(), 0u); }

    std::vector<std::string> to_vector(const Array<String>& pieces) {
        std::vector<std::string> out;
        for (const String& piece : pieces)
            out.emplace_back(piece.c_str());
        return out;
    }

    test::CountingAllocator allocator;
};

TEST_F(StringTest, EmptyTextsShareOneLiteralAndCostNoAllocation) {
    String owned("", allocator);
    String view("");
    String from_null(nullptr, allocator);
    String made(allocator);
    EXPECT_EQ(owned.c_str(), view.c_str());
    EXPECT_EQ(owned.c_str(), from_null.c_str());
    EXPECT_EQ(owned.c_str(), made.c_str());
    EXPECT_TRUE(owned.is_literal());
    EXPECT_EQ(allocator.allocations, 0u);
}

TEST_F(StringTest, OwningCopyIsExactlyLengthPlusOneBytes) {
    const char text[] = "hello";
    String s(text, allocator);
    EXPECT_NE(s.c_str(), text);
    EXPECT_STREQ(s.c_str(), "hello");
    // Five characters and the terminator make 6; c_str() is also the start of the block, so the
    // allocator can look it up.
    EXPECT_EQ(allocator.allocated_size(const_cast<char*>(s.c_str())), 6u);
}

TEST_F(StringTest, ViewsNeverAllocateOrFree) {
    const char text[] = "abc";
    {
        String view(text);
        String copy(view);
        EXPECT_EQ(copy.c_str(), text);
        String owned("xyz", allocator);
        // view has no allocator, so the assignment copies the pointer and makes no block. That
        // leaves one allocation and one deallocation in this scope, both by owned.
        view = owned;  // a view of the owner's characters
        EXPECT_EQ(view.c_str(), owned.c_str());
    }
    EXPECT_EQ(allocator.allocations, 1u);
    EXPECT_EQ(allocator.deallocations, 1u);
}

TEST_F(StringTest, CopyTakesTheOthersAllocator) {
    test::CountingAllocator other;
    String a("text", allocator);
    String b(a);
    EXPECT_EQ(b.allocator(), &allocator);
    EXPECT_NE(b.c_str(), a.c_str());
    String c(a, other);
    EXPECT_EQ(c.allocator(), &other);
    EXPECT_EQ(other.live_blocks(), 1u);
}

TEST_F(StringTest, AssignmentKeepsItsOwnAllocator) {
    test::CountingAllocator other;
    String a("first", allocator);
    String b("second", other);
    // a takes only the characters and stores them in a block of its own, so the count on its
    // allocator stays at 1.
    a = b;
    EXPECT_EQ(a.allocator(), &allocator);
    EXPECT_STREQ(a.c_str(), "second");
    EXPECT_EQ(allocator.live_blocks(), 1u);
    a = String("");
    EXPECT_TRUE(a.is_literal());
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

// Each of these reads its argument while the string changes: the argument's
// characters must survive until they are copied.
TEST_F(StringTest, AliasingArgumentsAreReadBeforeTheOldTextIsFreed) {
    String s("abc", allocator);
    const String& same = s;
    s = same;
    EXPECT_STREQ(s.c_str(), "abc");

    // The view points into s, so the new copy has to be made before the old block is released.
    // Such a view is valid only until s changes, which is why the steps below each make a new one.
    String view_of_self(s.c_str());
    s = view_of_self;
    EXPECT_STREQ(s.c_str(), "abc");

    s.append(s);
    EXPECT_STREQ(s.c_str(), "abcabc");

    String tail_view(s.c_str() + 3);
    s.append(tail_view);
    EXPECT_STREQ(s.c_str(), "abcabcabc");

    String middle_view(s.c_str() + 6);
    s.replace(0, 3, middle_view);
    EXPECT_STREQ(s.c_str(), "abcabcabc");

    // The character at 1 gives way to the whole old text: "a" + "abcabcabc" + "cabcabc", 17
    // characters in all.
    s.replace(1, 1, s);
    EXPECT_STREQ(s.c_str(), "aabcabcabccabcabc");

    String what(s.c_str() + 14);  // "abc"
    // The view shows the last three characters, but the first match lies at offset 1, so the "abc"
    // there becomes the dash.
    s.replace_first(what, String("-"));
    EXPECT_STREQ(s.c_str(), "a-abcabccabcabc");
}

TEST_F(StringTest, Find) {
    struct Case {
        const char* text;
        const char* needle;
        int expected;
    };
    // In "aab" the match begun at 0 fails on the second a, and the search has to restart at 1. A
    // needle longer than the text gives -1.
    const Case cases[] = {
        {"hello", "lo", 3}, {"hello", "hello!", -1}, {"hello", "", 0}, {"", "", 0},
        {"", "a", -1},      {"hello", "hello", 0},   {"abab", "ab", 0}, {"aab", "ab", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).find(String(c.needle)), c.expected) << c.text << " / " << c.needle;
}

TEST_F(StringTest, StartsWithAndConsistsOf) {
    EXPECT_TRUE(String("https://x").starts_with("https://"));
    EXPECT_FALSE(String("ftp://x").starts_with("http://"));
    EXPECT_TRUE(String("abc").starts_with(""));
    EXPECT_FALSE(String("ht").starts_with("http"));

    // Every character has to occur in the alphabet, whose order does not matter: "Save" fails on
    // its capital S and "../x" on the first dot.
    const String save_alphabet("abcdefghijklmnopqrstuvwxyz0123456789_-");
    EXPECT_TRUE(String("").consists_of(save_alphabet));
    EXPECT_TRUE(String("").consists_of(""));
    EXPECT_TRUE(String("save_1").consists_of(save_alphabet));
    EXPECT_FALSE(String("Save").consists_of(save_alphabet));
    EXPECT_FALSE(String("../x").consists_of(save_alphabet));
    EXPECT_TRUE(String("00ffAB").consists_of("0123456789abcdefABCDEF"));
}

TEST_F(StringTest, ToInt) {
    struct Case {
        const char* text;
        int expected;
    };
    // Spaces and a sign may lead, parsing stops at the first other character, and values outside
    // the range are clamped. The smallest int is written as a difference because 2147483648 does
    // not fit in an int.
    const Case cases[] = {{"42", 42},       {"  -17", -17}, {"+8x", 8},
                          {"abc", 0},       {"", 0},        {"99999999999", 2147483647},
                          {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).to_int(), c.expected) << c.text;
}

TEST_F(StringTest, ResizeKeepsThePrefixAndTerminates) {
    String s("hello", allocator);
    s.resize(3);
    EXPECT_STREQ(s.c_str(), "hel");
    // Growing keeps the first three characters and puts the terminator at 5; the two new
    // characters are the caller's to write before the text is read.
    s.resize(5);
    s.data()[3] = 'p';
    s.data()[4] = '!';
    EXPECT_STREQ(s.c_str(), "help!");
    s.resize(0);  // a one-byte block, not the literal
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(allocator.live_blocks(), 1u);
}

TEST_F(StringTest, Replace) {
    struct Case {
        const char* text;
        u32 position;
        u32 count;
        const char* with;
        const char* expected;
    };
    // A count of 0 inserts, and the position may equal the length, as in the third case. Replacing
    // 1 of 3 characters by 4 gives 3 - 1 + 4 = 6, "awxyzc".
    const Case cases[] = {
        {"hello world", 6, 5, "there", "hello there"}, {"abc", 0, 0, "x", "xabc"}, {"abc", 3, 0, "x", "abcx"},
        {"abcdef", 1, 4, "", "af"},                     {"abc", 0, 3, "", ""},      {"abc", 1, 1, "wxyz", "awxyzc"},
    };
    for (const Case& c : cases) {
        String s(c.text, allocator);
        s.replace(c.position, c.count, String(c.with));
        EXPECT_STREQ(s.c_str(), c.expected) << c.text;
    }
}

TEST_F(StringTest, ReplaceFirst) {
    String s("%APPDATA%/x", allocator);
    s.replace_first("%APPDATA%", "D:/data");
    EXPECT_STREQ(s.c_str(), "D:/data/x");
    s.replace_first("%TIME%", "12");
    EXPECT_STREQ(s.c_str(), "D:/data/x");
    String twice("aXaX", allocator);
    twice.replace_first("X", "Y");
    EXPECT_STREQ(twice.c_str(), "aYaX");
}

TEST_F(StringTest, SetAllocatorMovesTheText) {
    test::CountingAllocator other;
    String s("moving", allocator);
    s.set_allocator(&other);
    EXPECT_EQ(s.allocator(), &other);
    EXPECT_STREQ(s.c_str(), "moving");
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_EQ(other.live_blocks(), 1u);
    s.clear();
    EXPECT_EQ(other.live_blocks(), 0u);
}

TEST_F(StringTest, MovedFromStringKeepsItsAllocatorAndOwnsWhatItIsGivenLater) {
    String source("first", allocator);
    String taken(std::move(source));
    EXPECT_STREQ(taken.c_str(), "first");
    // Keeping the allocator matters: without one the assignment below would make source a view of
    // taken's characters, and the write through data() would change both.
    EXPECT_EQ(source.allocator(), &allocator);
    EXPECT_TRUE(source.is_literal());

    // Assigning to the moved-from string copies: writing into it afterwards
    // leaves the other string's text alone.
    source = taken;
    EXPECT_NE(source.c_str(), taken.c_str());
    source.data()[0] = 'F';
    EXPECT_STREQ(taken.c_str(), "first");
    EXPECT_STREQ(source.c_str(), "First");
}

TEST_F(StringTest, OrderAndEquality) {
    EXPECT_TRUE(String("a", allocator) == String("a"));
    EXPECT_TRUE(String("a") != String("ab"));
    EXPECT_TRUE(String("ab") < String("b"));
    EXPECT_FALSE(String("b") < String("ab"));
    EXPECT_TRUE(String("") < String("a"));
}

TEST_F(StringTest, SplitAtFirst) {
    String head(allocator);
    String tail("unchanged", allocator);
    EXPECT_TRUE(split_at_first(String("key=value=x"), String("="), head, tail));
    EXPECT_STREQ(head.c_str(), "key");
    EXPECT_STREQ(tail.c_str(), "value=x");

    String keep("unchanged", allocator);
    // Without a separator the whole text goes to the head and the tail output is left alone, so
    // only the return value tells whether the tail was set.
    EXPECT_FALSE(split_at_first(String("novalue"), String("="), head, keep));
    EXPECT_STREQ(head.c_str(), "novalue");
    EXPECT_STREQ(keep.c_str(), "unchanged");

    // The text may be one of the outputs.
    String text("a:b", allocator);
    // The head output is text itself, so the part after the colon has to be taken before text is
    // overwritten.
    split_at_first(text, String(":"), text, tail);
    EXPECT_STREQ(text.c_str(), "a");
    EXPECT_STREQ(tail.c_str(), "b");
}

TEST_F(StringTest, Split) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> expected;
    };
    // Splitting stops at the first empty piece and drops the rest: "a  b" yields only "a", and "
    // a" yields nothing. An empty separator yields no pieces.
    const Case cases[] = {
        {"a b c", " ", {"a", "b", "c"}},
        {"a b b", " ", {"a", "b", "b"}},
        {"a  b", " ", {"a"}},
        {" a", " ", {}},
        {"a ", " ", {"a"}},
        {"", " ", {}},
        {"abc", ":", {"abc"}},
        {"one::two::three", "::", {"one", "two", "three"}},
        {"abc", "", {}},
    };
    for (const Case& c : cases) {
        Array<String> out(allocator);
        split(String(c.text), String(c.separator), out);
        EXPECT_EQ(to_vector(out), c.expected) << "'" << c.text << "'";
        // The input is a view, yet the pieces must carry the array's allocator.
        for (const String& piece : out)
            EXPECT_EQ(piece.allocator(), &allocator);
    }
}

TEST_F(StringTest, SplitAppendsAfterExistingPieces) {
    Array<String> out(allocator);
    out.push_back(String("first", allocator));
    split(String("x y"), String(" "), out);
    EXPECT_EQ(to_vector(out), (std::vector<std::string>{"first", "x", "y"}));
}

}  // namespace
}  // namespace torven
