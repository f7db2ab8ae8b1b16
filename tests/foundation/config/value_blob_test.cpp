/*
 * Checks the flat byte form of a configuration tree from both sides. One group of tests flattens a
 * ConfigTree with ValueBlob::build, reads the bytes back through ConfigView and compares the
 * answers with the tree or with fixed values. The other lays out blobs word by word and asks
 * ValueBlob::relocate to accept or refuse them. Offsets in a blob count bytes from its start, so a
 * copy at another address must work as well. Whatever a test takes from the fixture's counting
 * heap has to be back by teardown.
 */
#include "foundation/config/value_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/value_text_reader.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Checks that view answers every lookup that tree answers.
void expect_same(const ConfigTree& tree, ConfigView view, const std::string& where) {
    // An ASSERT macro leaves only the current call, so after a type mismatch the caller still goes
    // on to its next element. The path in where, such as root.win32.input, tells which value
    // failed.
    switch (tree.type) {
        case ConfigTree::type_nil:
        case ConfigTree::type_bytes:
            EXPECT_TRUE(view.is_nil()) << where;
            return;
        case ConfigTree::type_bool:
            ASSERT_EQ(view.type(), ConfigView::type_bool) << where;
            EXPECT_EQ(view.to_bool(), tree.bool_value) << where;
            return;
        case ConfigTree::type_int:
            ASSERT_EQ(view.type(), ConfigView::type_int) << where;
            EXPECT_EQ(view.to_int(), tree.int_value) << where;
            return;
        case ConfigTree::type_float:
            ASSERT_EQ(view.type(), ConfigView::type_float) << where;
            EXPECT_EQ(view.to_float(), tree.float_value) << where;
            return;
        case ConfigTree::type_string:
            ASSERT_EQ(view.type(), ConfigView::type_string) << where;
            EXPECT_STREQ(view.to_string(), tree.string.c_str()) << where;
            return;
        case ConfigTree::type_array:
            ASSERT_EQ(view.type(), ConfigView::type_array) << where;
            ASSERT_EQ(view.size(), tree.array.size()) << where;
            for (u32 i = 0; i < tree.array.size(); ++i)
                expect_same(tree.array[i], view.at(static_cast<int>(i)), where + "[" + std::to_string(i) + "]");
            // One index past the last element must give nil, not the bytes that happen to follow
            // the array.
            EXPECT_TRUE(view.at(static_cast<int>(tree.array.size())).is_nil());
            return;
        case ConfigTree::type_object: {
            ASSERT_EQ(view.type(), ConfigView::type_object) << where;
            ASSERT_EQ(view.size(), tree.object.size()) << where;
            int i = 0;
            for (auto it = tree.object.begin(); it != tree.object.end(); ++it, ++i) {
                const char* key = nullptr;
                ConfigView entry = view.entry_at(i, &key);
                ASSERT_NE(key, nullptr);
                EXPECT_STREQ(key, it->key.c_str()) << where;
                expect_same(it->value, entry, where + "." + key);
                // The value is checked again by name, so index access and key search must agree.
                // This doubles the visits with each object level, which is cheap only for small
                // trees.
                expect_same(it->value, view.get(it->key.c_str()), where + "." + key);
            }
            EXPECT_TRUE(view.get("no such key").is_nil()) << where;
            return;
        }
    }
}

// Trees in the tests allocate from heap too. They are locals of the test body, so they are gone
// before TearDown counts the live blocks.
class ValueBlobTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    // Builds the blob of text's tree into bytes (a copy, so the heap block goes).
    std::vector<u8> build(const char* text, ConfigTree& tree) {
        ValueTextReader::parse(text, text + std::strlen(text), tree);
        u32 size = 0;
        void* blob = ValueBlob::build(tree, size, heap);
        EXPECT_NE(blob, nullptr);
        // The reported size must match the heap block exactly, because it is the bound later given
        // to relocate.
        EXPECT_EQ(heap.allocated_size(blob), size);
        std::vector<u8> bytes(static_cast<u8*>(blob), static_cast<u8*>(blob) + size);
        heap.deallocate(blob);
        return bytes;
    }

    test::CountingAllocator heap;
};

const char* const settings_text = R"(
boot_package = "boot"
boot_script = "boot"
win32 = {
    fullscreen = false
    screen_resolution = [1920 1080]
    aspect_ratio = 1.7777
    input = { keyboard = "window" mouse = "window" }
    "key with blanks" = null
    empty_list = []
    empty_object = {}
}
layers = [ { name = "a" } { name = "b" } ]
names = ["x" "y" "boot"]
negative = -12
)";

TEST_F(ValueBlobTest, ABlobAnswersEveryLookupItsTreeAnswers) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build(settings_text, tree);
    ASSERT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
    expect_same(tree, ValueBlob::root(blob.data()), "root");
    ConfigView root = ValueBlob::root(blob.data());
    // A missing key gives a nil view and get on nil gives nil again, so a chain of lookups needs
    // no checks between its steps.
    EXPECT_TRUE(root.get("win32").get("missing").is_nil());
    EXPECT_TRUE(root.get("missing").get("deeper").is_nil());
    EXPECT_EQ(root.get("win32").get("screen_resolution").at(1).to_int(), 1080);
}

// Empty text parses to an empty object, not to nil. The blob is the root's type and offset 8, then
// an entry count of 0 at byte 8.
TEST_F(ValueBlobTest, AnEmptyObjectRootIsTwelveBytes) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build("", tree);
    const u32 expected[] = {ConfigView::type_object, 8, 0};
    ASSERT_EQ(blob.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(blob.data(), expected, sizeof expected), 0);
}

// Both keys and the value are the same text, so addresses are compared, not characters. An object
// takes a count word and three words per entry (key offset, type, value): 4 + 12 = 16 bytes for
// one entry.
TEST_F(ValueBlobTest, TextsAreStoredOnce) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build(R"(boot = { boot = "boot" })", tree);
    ConfigView root = ValueBlob::root(blob.data());
    const char* outer_key;
    const char* inner_key;
    ConfigView inner = root.entry_at(0, &outer_key);
    ConfigView value = inner.entry_at(0, &inner_key);
    EXPECT_EQ(outer_key, inner_key);
    EXPECT_EQ(outer_key, value.to_string());
    // 8 root + 16 outer object + 8 "boot" + 16 inner object.
    EXPECT_EQ(blob.size(), 48u);
}

// A lookup that does not fit the type or the range gives nil, and a conversion that does not fit
// gives an empty string, false or 0. A caller that must tell a wrong type from a real 0 has to
// look at type().
TEST_F(ValueBlobTest, LookupsOnTheWrongTypeAreNil) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build("i = 7 o = { a = 1 } l = [1 2]", tree);
    ConfigView root = ValueBlob::root(blob.data());
    EXPECT_TRUE(root.get("i").get("a").is_nil());
    EXPECT_TRUE(root.get("o").at(0).is_nil());
    EXPECT_TRUE(root.get("o").entry_at(-1, nullptr).is_nil());
    EXPECT_TRUE(root.get("o").entry_at(1, nullptr).is_nil());
    EXPECT_TRUE(root.get("l").at(-1).is_nil());
    EXPECT_TRUE(root.get("l").at(2).is_nil());
    EXPECT_TRUE(ConfigView().get("x").is_nil());
    EXPECT_EQ(root.get("i").to_string(), std::string(""));
    EXPECT_FALSE(root.get("i").to_bool());
    EXPECT_EQ(root.get("o").to_int(), 0);
}

// The element type is stored once per array and comes from the first element; later elements are
// converted to it. In ints, 2.75 is cut to 2, and the string and the object become 0. In floats, 2
// becomes 2.0 and true becomes 0. In strings, 4 is not formatted but becomes the empty string.
TEST_F(ValueBlobTest, AnArrayIsReadByItsFirstElementsType) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build(R"(ints = [1 2.75 "x" {} -3] floats = [0.5 2 true] strings = ["a" 4 "b"])", tree);
    ASSERT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
    ConfigView root = ValueBlob::root(blob.data());
    ConfigView ints = root.get("ints");
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ints.at(i).type(), ConfigView::type_int);
        got.push_back(ints.at(i).to_int());
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 0, 0, -3}));
    ConfigView floats = root.get("floats");
    EXPECT_EQ(floats.at(1).type(), ConfigView::type_float);
    EXPECT_EQ(floats.at(1).to_float(), 2.0f);
    EXPECT_EQ(floats.at(2).to_float(), 0.0f);
    ConfigView strings = root.get("strings");
    EXPECT_STREQ(strings.at(1).to_string(), "");
    EXPECT_STREQ(strings.at(2).to_string(), "b");
}

TEST_F(ValueBlobTest, ByteStringsBecomeNil) {
    ConfigTree tree(heap);
    tree["b"].type = ConfigTree::type_bytes;
    tree["b"].bytes.push_back(1);
    u32 size;
    void* blob = ValueBlob::build(tree, size, heap);
    EXPECT_TRUE(ValueBlob::root(blob).get("b").is_nil());
    // The entry stays with a nil value, so its key still counts.
    EXPECT_EQ(ValueBlob::root(blob).size(), 1u);
    // Views read from the blob itself, so it is freed only after the last lookup.
    heap.deallocate(blob);
}

// A shift by 3 bytes would break a blob that held addresses, or a reader that relied on aligned
// words.
TEST_F(ValueBlobTest, ABlobIsPositionIndependent) {
    ConfigTree tree(heap);
    std::vector<u8> blob = build(settings_text, tree);
    std::vector<u8> moved(blob.size() + 3);
    std::memcpy(moved.data() + 3, blob.data(), blob.size());  // not even 4-aligned
    ASSERT_TRUE(ValueBlob::relocate(moved.data() + 3, static_cast<u32>(blob.size())));
    expect_same(tree, ValueBlob::root(moved.data() + 3), "root");
}

// The words are copied in the machine's own byte order. The text words below put their first
// character in the lowest byte, which suits a little-endian machine.
std::vector<u8> words(std::initializer_list<u32> list) {
    std::vector<u8> out(list.size() * 4);
    std::memcpy(out.data(), list.begin(), out.size());
    return out;
}

TEST_F(ValueBlobTest, RelocateAcceptsWellFormedStoredBlobs) {
    struct Case {
        const char* name;
        std::vector<u8> blob;
    };
    // In the array case, the root points to byte 8, where element type 4 and count 2 are followed
    // by two offsets, both 24: elements may share one text. In the object case, byte 8 holds count
    // 1, then key offset 24, type 2 and value 5.
    const Case cases[] = {
        {"root int", words({2, 7})},
        {"root string", words({4, 8, 0x00006968})},
        {"array of strings", words({5, 8, 4, 2, 24, 24, 0x00000061})},
        {"object", words({6, 8, 1, 24, 2, 5, 0x0000006B})},
        {"unknown bool bytes", words({1, 0xFFFFFF01})},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ValueBlob::relocate(c.blob.data(), static_cast<u32>(c.blob.size()))) << c.name;
    }
    std::vector<u8> root_only = words({2, 7});
    ASSERT_TRUE(ValueBlob::relocate(root_only.data(), 8));
    EXPECT_EQ(root_only, words({2, 7}));
    EXPECT_EQ(ValueBlob::root(root_only.data()).to_int(), 7);
}

// levels arrays, each holding the next; the last one is empty.
std::vector<u32> chain(u32 levels) {
    // Each block added below is three words: element type array, count 1 and the offset of the
    // next block, 12 bytes on. chain(2) gives 5 8 5 1 20 2 0, where the block at byte 8 points to
    // the one at byte 20.
    std::vector<u32> w = {5, 8};
    for (u32 level = 0; level + 1 < levels; ++level) {
        u32 at = static_cast<u32>(w.size()) * 4;
        w.insert(w.end(), {5, 1, at + 12});
    }
    w.insert(w.end(), {2, 0});
    return w;
}

// The outermost array counts as the first level, so exactly max_depth arrays pass and one more is
// refused.
TEST_F(ValueBlobTest, NestingIsBoundedByMaxDepth) {
    std::vector<u32> ok = chain(ValueBlob::max_depth);
    std::vector<u32> deep = chain(ValueBlob::max_depth + 1);
    EXPECT_TRUE(ValueBlob::relocate(ok.data(), static_cast<u32>(ok.size() * 4)));
    EXPECT_FALSE(ValueBlob::relocate(deep.data(), static_cast<u32>(deep.size() * 4)));
}

TEST_F(ValueBlobTest, RelocateRefusesMalformedBlobs) {
    std::vector<u32> deep = chain(ValueBlob::max_depth + 5);
    // Each array's two elements are the same next array: 2^40 paths.
    std::vector<u32> fan;
    fan.push_back(5);
    fan.push_back(8);
    // A block is four words here, so the block at byte 8 names byte 24 twice, the one at 24 names
    // 40 twice, and so on.
    for (u32 level = 0; level < 40; ++level) {
        u32 at = static_cast<u32>(fan.size()) * 4;
        fan.insert(fan.end(), {5, 2, at + 16, at + 16});
    }
    fan.insert(fan.end(), {0, 0});
    auto bytes = [](const std::vector<u32>& w) {
        std::vector<u8> out(w.size() * 4);
        std::memcpy(out.data(), w.data(), out.size());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<u8> blob;
    };
    // The huge count matters because 0x40000000 elements of 4 bytes make 2^32, which wraps to 0 in
    // 32 bits and would seem to fit. The unknown entry type uses 8 as its key offset, where the
    // count word 1 reads as a terminated text, so only type 12 is left to refuse. The blobs that
    // hold themselves have every offset in bounds; following them without a limit would never end.
    const Case cases[] = {
        {"too short", words({2})},
        {"unknown root type", words({7, 0})},
        {"string outside", words({4, 64})},
        {"string not terminated", words({4, 8, 0x61616161})},
        {"array header outside", words({5, 4})},
        {"array count too big", words({5, 8, 2, 1000, 0})},
        {"array count huge", words({5, 8, 2, 0x40000000, 0})},
        {"unknown element type", words({5, 8, 9, 1, 0})},
        {"object count too big", words({6, 8, 2, 16, 2, 5})},
        {"entry key outside", words({6, 8, 1, 400, 2, 5, 0})},
        {"entry type unknown", words({6, 8, 1, 8, 12, 5, 0})},
        {"array that holds itself", words({5, 8, 5, 1, 8})},
        {"object that holds itself", words({6, 8, 1, 16, 6, 8, 0})},
        {"nesting too deep", bytes(deep)},
        {"shared blocks fanning out", bytes(fan)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ValueBlob::relocate(c.blob.data(), static_cast<u32>(c.blob.size()))) << c.name;
    EXPECT_FALSE(ValueBlob::relocate(nullptr, 8));
}

}  // namespace
}  // namespace torven
