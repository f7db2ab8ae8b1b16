/*
 * Tests BTreeMap both from outside, through lookups, iteration and erasing, and from inside, by
 * walking its nodes. Small tests fix exact results such as where a full root splits, and larger
 * ones compare the tree with std::map over seeded random operations, which makes a failure
 * repeatable. check_tree can follow any change and verifies the node structure, while the counting
 * allocator shows at teardown whether the nodes, keys and values were given back.
 */
#include "foundation/containers/btree_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/containers/string.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

using Tree = BTreeMap<u32, u32>;

class BTreeMapTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(allocator.live_blocks(), 0u); }

    static std::vector<u32> keys_of(const Tree::Node* node) {
        std::vector<u32> keys;
        for (const auto& entry : node->entries)
            keys.push_back(entry.key);
        return keys;
    }

    // Both ends are included, and first > last gives an empty list. last must be below the largest
    // u32, or k would wrap around and never pass it.
    static std::vector<u32> range(u32 first, u32 last) {
        std::vector<u32> keys;
        for (u32 k = first; k <= last; ++k)
            keys.push_back(k);
        return keys;
    }

    // Checks the B-tree's shape: sorted keys within bounds, parent links, one
    // more child than entries, every leaf at one depth, at most 19 entries,
    // and at least 9 in every node that has a sibling. Returns the entry count.
    template <class T>
    static u32 check_node(const T& tree, const typename T::Node* node, const typename T::Node* parent, int depth,
                          int& leaf_depth) {
        using Node = typename T::Node;
        // A split or merge that moves children has to set their parent links again; a stale one
        // shows up here.
        EXPECT_EQ(node->parent, parent);
        EXPECT_LT(node->entries.size(), T::order);
        // The root and an only child may hold fewer entries.
        if (parent && parent->children.size() > 1) {
            EXPECT_GE(node->entries.size(), T::min_entries);
        }
        // The strict comparison also rules out duplicates. It looks inside one node only; the
        // order across nodes is covered by the tests that iterate.
        for (u32 i = 1; i < node->entries.size(); ++i)
            EXPECT_TRUE(node->entries[i - 1].key < node->entries[i].key);
        u32 count = node->entries.size();
        if (node->is_leaf()) {
            // The first leaf reached sets the depth that the other leaves have to match; -1 means
            // that none has been seen yet.
            if (leaf_depth < 0)
                leaf_depth = depth;
            EXPECT_EQ(depth, leaf_depth);
            return count;
        }
        EXPECT_EQ(node->children.size(), node->entries.size() + 1);
        for (const Node* child : node->children)
            count += check_node(tree, child, node, depth + 1, leaf_depth);
        return count;
    }

    template <class T>
    static void check_tree(const T& tree) {
        // The walk counts the entries it finds, so a lost or doubled entry shows as a difference
        // from size().
        int leaf_depth = -1;
        EXPECT_EQ(check_node(tree, tree.root(), nullptr, 0, leaf_depth), tree.size());
    }

    test::CountingAllocator allocator;
};

TEST_F(BTreeMapTest, EmptyTree) {
    Tree tree(allocator);
    EXPECT_TRUE(tree.begin() == tree.end());
    EXPECT_TRUE(tree.find(3) == tree.end());
    EXPECT_FALSE(tree.contains(3));
    // Erasing end() is allowed and does nothing.
    EXPECT_TRUE(tree.erase(tree.end()) == tree.end());
    EXPECT_TRUE(tree.lower_bound(1) == tree.end());
}

// A node holds at most 19 entries, so the twentieth key splits the root. Key 11 moves up, keys 1
// to 10 go left and 12 to 20 go right, which leaves the right child with 9, the least it may have.
TEST_F(BTreeMapTest, TwentyAscendingKeysSplitTheRootOnce) {
    Tree tree(allocator);
    const Tree::Node* root = tree.root();
    for (u32 k = 1; k <= 19; ++k)
        tree[k] = k * 10;
    EXPECT_TRUE(root->is_leaf());
    tree[20] = 200;
    EXPECT_EQ(tree.root(), root);  // the root object never changes
    EXPECT_EQ(keys_of(root), std::vector<u32>{11});
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(keys_of(root->children[0]), range(1, 10));
    EXPECT_EQ(keys_of(root->children[1]), range(12, 20));
    EXPECT_EQ(tree.size(), 20u);
    for (u32 k = 1; k <= 20; ++k)
        EXPECT_EQ(tree.find(k)->value, k * 10);
    check_tree(tree);
}

// The even keys 0 to 36 fill the root, so adding 7 splits it. As the fifth smallest of 20 keys, 7
// ends up in the left child, and the returned iterator has to follow it there.
TEST_F(BTreeMapTest, FindOrInsertReturnsTheInsertedEntryAfterASplit) {
    Tree tree(allocator);
    for (u32 k = 0; k < 19; ++k)
        tree[k * 2] = 0;
    Tree::iterator it = tree.find_or_insert(7);
    EXPECT_EQ(it->key, 7u);
    // A new entry starts with a zeroed value.
    EXPECT_EQ(it->value, 0u);
    EXPECT_EQ(tree.find_or_insert(7), it);
    EXPECT_EQ(tree.size(), 20u);
}

TEST_F(BTreeMapTest, IterationVisitsKeysInAscendingOrder) {
    Tree tree(allocator);
    std::mt19937 random(7);
    std::map<u32, u32> reference;
    for (int i = 0; i < 2000; ++i) {
        u32 k = random() % 100000;
        tree[k] = i;
        reference[k] = i;
    }
    auto expected = reference.begin();
    for (auto& entry : tree) {
        // Must come before the comparisons, since an extra entry in the tree would otherwise
        // dereference the reference's end.
        ASSERT_NE(expected, reference.end());
        EXPECT_EQ(entry.key, expected->first);
        EXPECT_EQ(entry.value, expected->second);
        ++expected;
    }
    EXPECT_EQ(expected, reference.end());
    check_tree(tree);
}

// Ascending order keeps draining the leftmost leaf, so it has to be refilled from its right
// neighbour or joined with it again and again. The structure is checked after each step.
TEST_F(BTreeMapTest, ErasingEveryKeyInAscendingOrderEmptiesTheTree) {
    Tree tree(allocator);
    for (u32 k = 1; k <= 100; ++k)
        tree[k] = k;
    for (u32 k = 1; k <= 100; ++k) {
        Tree::iterator following = tree.erase(tree.find(k));
        if (k < 100) {
            EXPECT_EQ(following->key, k + 1);
        } else {
            EXPECT_TRUE(following == tree.end());
        }
        check_tree(tree);
    }
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_TRUE(tree.begin() == tree.end());
    tree[5] = 5;  // still usable after losing every entry
    EXPECT_EQ(tree.begin()->key, 5u);
}

TEST_F(BTreeMapTest, EraseWhileIterating) {
    Tree tree(allocator);
    for (u32 k = 0; k < 500; ++k)
        tree[k] = k;
    for (Tree::iterator it = tree.begin(); it != tree.end();) {
        // Erasing may move entries between nodes, so the loop goes on from the returned iterator
        // and does not touch the old one.
        if (it->key % 3 == 0)
            it = tree.erase(it);
        else
            ++it;
    }
    // Of the keys 0 to 499, the 167 multiples of 3 are gone, which leaves 333. The rest run 1, 2,
    // 4, 5, 7, so the step is 1 after a key with remainder 1 and 2 otherwise.
    u32 expected = 1;
    for (auto& entry : tree) {
        EXPECT_EQ(entry.key, expected);
        expected += expected % 3 == 1 ? 1 : 2;
    }
    EXPECT_EQ(tree.size(), 333u);
    check_tree(tree);
}

TEST_F(BTreeMapTest, LowerBound) {
    Tree tree(allocator);
    for (u32 k = 0; k < 1000; k += 10)
        tree[k] = k;
    struct Case {
        u32 key;
        u32 found;
    };
    // The result is the first key not below the one asked for: 10 finds itself, 1 moves up to 10,
    // and 991 lies past the last key, 990.
    const Case cases[] = {{0, 0}, {1, 10}, {10, 10}, {555, 560}, {990, 990}};
    for (const Case& c : cases)
        EXPECT_EQ(tree.lower_bound(c.key)->key, c.found) << c.key;
    EXPECT_TRUE(tree.lower_bound(991) == tree.end());
}

TEST_F(BTreeMapTest, TextKeysInByteOrderOnTheTreesAllocator) {
    BTreeMap<String, u32> tree(allocator);
    const char* names[] = {"render_config", "boot_script", "Zeta", "alpha", "boot_package", ""};
    for (u32 i = 0; i < 6; ++i)
        tree[String(names[i])] = i;
    std::vector<std::string> order;
    for (auto& entry : tree) {
        order.emplace_back(entry.key.c_str());
        if (!entry.key.empty()) {
            // The keys are passed in without naming an allocator, but the stored copies must use
            // the tree's, so that their memory is counted and returned there.
            EXPECT_EQ(entry.key.allocator(), &allocator);
        }
    }
    // Bytes are compared, so the capital Z sorts before the small letters and the empty key comes
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"", "Zeta", "alpha", "boot_package", "boot_script", "render_config"}));
    EXPECT_TRUE(tree.contains(String("alpha")));
    EXPECT_FALSE(tree.contains(String("beta")));
}

TEST_F(BTreeMapTest, PairKeysCompareFirstThenSecond) {
    struct PairKey {
        const void* first = nullptr;
        u32 second = 0;
        // The map needs only operator< from its key. Unrelated pointers have no specified order
        // under <, so they are compared as integers, which puts null first.
        bool operator<(const PairKey& o) const {
            if (first != o.first)
                return reinterpret_cast<u64>(first) < reinterpret_cast<u64>(o.first);
            return second < o.second;
        }
    };
    BTreeMap<PairKey, u32> tree(allocator);
    int a = 0;
    tree[PairKey{&a, 2}] = 2;
    tree[PairKey{&a, 1}] = 1;
    tree[PairKey{nullptr, 9}] = 9;
    std::vector<u32> values;
    for (auto& entry : tree)
        values.push_back(entry.value);
    EXPECT_EQ(values, (std::vector<u32>{9, 1, 2}));
}

TEST_F(BTreeMapTest, CopyHoldsTheSameEntries) {
    BTreeMap<String, String> tree(allocator);
    for (int i = 0; i < 100; ++i)
        tree[String(std::to_string(i).c_str())] = String("v");
    BTreeMap<String, String> copy(tree);
    EXPECT_EQ(copy.size(), 100u);
    // Clearing the source first shows that the copy has its own nodes and strings.
    tree.clear();
    EXPECT_TRUE(copy.contains(String("42")));
    check_tree(copy);
}

// Both levels exceed 19 entries, so inner maps that have split themselves are moved when the outer
// map splits or shrinks. Erasing an outer entry must also free its whole inner map, which teardown
// checks.
TEST_F(BTreeMapTest, NestedMapsAsValues) {
    BTreeMap<u32, BTreeMap<u32, u32>> outer(allocator);
    for (u32 i = 0; i < 50; ++i)
        for (u32 j = 0; j < 30; ++j)
            outer[i][j] = i * j;
    EXPECT_EQ(outer.find(7)->value.find(6)->value, 42u);
    for (u32 i = 0; i < 50; i += 2)
        outer.erase(i);
    EXPECT_EQ(outer.size(), 25u);
}

// A long random run of inserts, finds and erases agrees with std::map, and the
// tree keeps its shape after every step.
TEST_F(BTreeMapTest, AgreesWithStdMap) {
    // With 60 possible keys, overwrites and successful erases are frequent; with 5000, the tree
    // grows larger. The range also serves as the random seed.
    for (u32 key_range : {60u, 5000u}) {
        Tree tree(allocator);
        std::map<u32, u32> reference;
        std::mt19937 random(key_range);
        for (u32 step = 0; step < 30000; ++step) {
            u32 k = random() % key_range;
            u32 op = random() % 10;
            // Half of the steps insert or overwrite, two in ten look up and three in ten erase.
            if (op < 5) {
                u32 value = random();
                tree[k] = value;
                reference[k] = value;
            } else if (op < 7) {
                auto it = tree.find(k);
                auto expected = reference.find(k);
                // Both sides must agree on whether the key exists before either iterator is
                // dereferenced.
                ASSERT_EQ(it == tree.end(), expected == reference.end()) << "step " << step;
                if (expected != reference.end()) {
                    ASSERT_EQ(it->value, expected->second);
                }
            } else {
                auto it = tree.find(k);
                auto expected = reference.find(k);
                if (expected == reference.end())
                    continue;
                auto following = tree.erase(it);
                auto expected_following = reference.erase(expected);
                // The erased key may have been the last one, and then there is no following entry
                // to compare.
                if (expected_following == reference.end()) {
                    ASSERT_TRUE(following == tree.end());
                } else {
                    ASSERT_EQ(following->key, expected_following->first);
                }
            }
            ASSERT_EQ(tree.size(), reference.size());
            if (step % 500 == 0)
                check_tree(tree);
        }
        check_tree(tree);
        auto expected = reference.begin();
        for (auto& entry : tree) {
            ASSERT_EQ(entry.key, expected->first);
            ++expected;
        }
        // Drain in random order through every rebalancing path.
        std::vector<u32> keys;
        // The keys are copied out because a map cannot be shuffled.
        for (auto& [k, v] : reference)
            keys.push_back(k);
        std::shuffle(keys.begin(), keys.end(), random);
        for (u32 k : keys) {
            ASSERT_TRUE(tree.erase(k));
            // The small run is checked after each erase. The large one is checked only at
            // multiples of 17, because each check walks the whole tree.
            if (keys.size() < 200 || k % 17 == 0)
                check_tree(tree);
        }
        EXPECT_TRUE(tree.begin() == tree.end());
    }
}

}  // namespace
}  // namespace torven
