/*
 * Checks ConfigTree as a value that becomes an array or an object when it is indexed, and as an
 * owner of memory taken from the allocator it was made with. Tests build their trees on the
 * fixture's counting heap, and the fixture demands after each test that no block is left. The copy
 * and assignment tests share two helpers: one fills a tree with nested values, the other reads
 * them back through const lookups.
 */
#include "foundation/config/config_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

class ConfigTreeTest : public ::testing::Test {
protected:
    // Runs after the test body, whose local trees are destroyed by then, so a live block here is a
    // leak.
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }

    static std::vector<std::string> keys(const ConfigTree& tree) {
        std::vector<std::string> out;
        for (auto it = tree.object.begin(); it != tree.object.end(); ++it)
            out.push_back(it->key.c_str());
        return out;
    }

    test::CountingAllocator heap;
};

TEST_F(ConfigTreeTest, ANewValueIsNil) {
    ConfigTree tree(heap);
    EXPECT_EQ(tree.type, ConfigTree::type_nil);
    EXPECT_EQ(tree.array.size(), 0u);
    EXPECT_EQ(tree.object.size(), 0u);
    EXPECT_TRUE(tree.string.empty());
    EXPECT_EQ(&tree.allocator(), &heap);
}

TEST_F(ConfigTreeTest, ElementGrowsANilValueIntoAnArray) {
    ConfigTree tree(heap);
    // Index 3 needs elements 0 to 3, so the size becomes 4 and the skipped ones are nil.
    ConfigTree& last = tree.element(3);
    EXPECT_EQ(tree.type, ConfigTree::type_array);
    ASSERT_EQ(tree.array.size(), 4u);
    EXPECT_EQ(&last, &tree.array[3]);
    for (const ConfigTree& e : tree.array)
        EXPECT_EQ(e.type, ConfigTree::type_nil);
    tree.element(1).type = ConfigTree::type_int;
    tree.element(1).int_value = 5;
    EXPECT_EQ(tree.array.size(), 4u);
    EXPECT_EQ(tree.array[1].int_value, 5);
}

TEST_F(ConfigTreeTest, IndexingAnArrayByKeyMakesItAnEmptyObject) {
    ConfigTree tree(heap);
    // The string in element 2 stays allocated after the change of type; TearDown checks that it is
    // freed with the tree.
    tree.element(2).set_string("kept until the value goes");
    ConfigTree& value = tree["k"];
    EXPECT_EQ(tree.type, ConfigTree::type_object);
    EXPECT_EQ(value.type, ConfigTree::type_nil);
    EXPECT_EQ(tree.object.size(), 1u);
    // The old elements are unreachable through the type but still owned.
    EXPECT_EQ(tree.array.size(), 3u);
}

TEST_F(ConfigTreeTest, TheSameKeyTwiceIsOneEntry) {
    ConfigTree tree(heap);
    ConfigTree& first = tree["key"];
    first.type = ConfigTree::type_int;
    first.int_value = 1;
    ConfigTree& second = tree["key"];
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.int_value, 1);
    EXPECT_EQ(tree.object.size(), 1u);
    EXPECT_TRUE(tree.object.contains("key"));
}

TEST_F(ConfigTreeTest, KeysIterateInByteOrder) {
    ConfigTree tree(heap);
    for (const char* key : {"B", "a", "_", "\xC3\xA9", "A0"})
        tree[key];
    // Bytes compare as unsigned: 0x41, 0x42, 0x5F, 0x61, then 0xC3. As signed chars, the last key
    // would come first.
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"A0", "B", "_", "a", "\xC3\xA9"}));
}

TEST_F(ConfigTreeTest, ManyKeysStayOrderedAcrossNodeSplits) {
    ConfigTree tree(heap);
    std::vector<std::string> expected;
    // Keys go in from k99 down to k00, the reverse of the expected order. The zero padding makes
    // byte order match number order: k07 sorts before k10, while k7 would sort after it.
    for (int i = 99; i >= 0; --i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%02d", i);
        tree[key].type = ConfigTree::type_int;
        tree[key].int_value = i;
    }
    for (int i = 0; i < 100; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%02d", i);
        expected.push_back(key);
        EXPECT_EQ(tree[key].int_value, i);
    }
    EXPECT_EQ(keys(tree), expected);
}

TEST_F(ConfigTreeTest, ToFloatConvertsInts) {
    ConfigTree tree(heap);
    tree.type = ConfigTree::type_int;
    tree.int_value = 3;
    EXPECT_EQ(tree.to_float(), 3.0f);
    tree.type = ConfigTree::type_float;
    tree.float_value = 2.5f;
    EXPECT_EQ(tree.to_float(), 2.5f);
}

TEST_F(ConfigTreeTest, MakeArrayAndMakeObjectEmptyTheirMember) {
    ConfigTree tree(heap);
    tree.element(5);
    tree.make_array();
    EXPECT_EQ(tree.array.size(), 0u);
    // Indexing by key turns the emptied array into an object, so make_object has two entries to
    // remove.
    tree["a"];
    tree["b"];
    tree.make_object();
    EXPECT_EQ(tree.object.size(), 0u);
    EXPECT_EQ(tree.type, ConfigTree::type_object);
}

TEST_F(ConfigTreeTest, LastIndexIsAFatalErrorNotAWrapToAnEmptyArray) {
    // The size needed is index + 1, which wraps to 0 in 32 bits for 0xFFFFFFFF. The statement runs
    // in a child process, so its exit leaves this heap's count alone.
    EXPECT_EXIT(
        {
            ConfigTree tree(heap);
            tree.element(2);
            tree.element(0xFFFFFFFFu);
        },
        ::testing::ExitedWithCode(255), "leaves no room");
}

// A tree with every kind of value, nested.
void fill(ConfigTree& tree) {
    tree["name"].set_string("boot");
    ConfigTree& list = tree["list"];
    for (u32 i = 0; i < 12; ++i) {
        list.element(i).type = ConfigTree::type_int;
        list.element(i).int_value = static_cast<i32>(i);
    }
    ConfigTree& nested = tree["nested"]["deeper"];
    nested.type = ConfigTree::type_float;
    nested.float_value = 0.5f;
    ConfigTree& bytes = tree["bytes"];
    bytes.type = ConfigTree::type_bytes;
    bytes.bytes.push_back(0);
    bytes.bytes.push_back(255);
    tree["flag"].type = ConfigTree::type_bool;
    tree["flag"].bool_value = true;
}

// Looks keys up with find, since operator[] would add a missing key. The size assertions return
// before an element past the end could be read.
void expect_filled(const ConfigTree& tree) {
    ASSERT_EQ(tree.type, ConfigTree::type_object);
    EXPECT_STREQ(tree.object.find("name")->value.string.c_str(), "boot");
    const ConfigTree& list = tree.object.find("list")->value;
    ASSERT_EQ(list.array.size(), 12u);
    EXPECT_EQ(list.array[11].int_value, 11);
    EXPECT_EQ(tree.object.find("nested")->value.object.find("deeper")->value.float_value, 0.5f);
    const ConfigTree& bytes = tree.object.find("bytes")->value;
    ASSERT_EQ(bytes.bytes.size(), 2u);
    EXPECT_EQ(bytes.bytes[1], 255);
    EXPECT_TRUE(tree.object.find("flag")->value.bool_value);
}

TEST_F(ConfigTreeTest, CopiesAreDeepAndUseTheCopiedValuesAllocator) {
    test::CountingAllocator other_heap;
    {
        ConfigTree original(heap);
        fill(original);
        ConfigTree copy(original);
        EXPECT_EQ(&copy.allocator(), &heap);
        // Changing the original after the copy shows that the two share neither strings nor
        // elements.
        original["name"].set_string("changed");
        original["list"].make_array();
        expect_filled(copy);

        ConfigTree target(other_heap);
        target["old"].set_string("replaced");
        // Assignment replaces the contents but keeps the target's own allocator, unlike the copy
        // constructor, which takes the source's.
        target = copy;
        EXPECT_EQ(&target.allocator(), &other_heap);
        EXPECT_FALSE(target.object.contains("old"));
        expect_filled(target);
        EXPECT_EQ(target.object.find("name")->value.string.allocator(), &other_heap);
    }
    EXPECT_EQ(other_heap.live_blocks(), 0u);
}

TEST_F(ConfigTreeTest, AssigningAPartOfAValueToItIsSafe) {
    ConfigTree tree(heap);
    fill(tree["inner"]);
    tree["other"].set_string("dropped");
    // The source lives inside the target, so emptying the target before copying would destroy what
    // is being copied. Afterwards the keys of "inner" are at the top level.
    tree = tree["inner"];
    expect_filled(tree);
    EXPECT_FALSE(tree.object.contains("inner"));

    ConfigTree self(heap);
    fill(self);
    ConfigTree& alias = self;
    self = alias;
    expect_filled(self);
}

TEST_F(ConfigTreeTest, CreateMakesAValueInStorage) {
    test::CountingAllocator storage;
    ConfigTree* tree = ConfigTree::create(storage, heap);
    ASSERT_NE(tree, nullptr);
    // Only the ConfigTree object itself is in storage; what fill adds below comes from heap, so
    // delete_object must also run the destructor for TearDown to pass.
    EXPECT_EQ(storage.live_blocks(), 1u);
    EXPECT_EQ(&tree->allocator(), &heap);
    fill(*tree);
    storage.delete_object(tree);
    EXPECT_EQ(storage.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
