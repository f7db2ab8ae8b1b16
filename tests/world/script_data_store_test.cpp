/*
 * Checks ScriptDataStore by setting, loading, removing and collecting values and by copying whole
 * images. Places in the tree are u32 links: find_child takes a link and a key and gives a node,
 * value and type_of read that node, and child_link gives the link under a branch, where the next
 * search starts. no_link stands for a failed search as well as an empty list. Each test makes its
 * own stores, so nothing carries over between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/memory_environment.h"
#include "world/script_data_store.h"

namespace torven {
namespace {

constexpr u32 root = ScriptDataStore::root_link;

// Builds one entry as 32-bit words in host byte order: key count, keys, type, then value words.
// For example, entry({10, 20}, script_data_bool, {1}) gives 2, 10, 20, the type and 1, which is 20
// bytes.
std::vector<u8> entry(const std::vector<u32>& keys, u32 type, const std::vector<u32>& value_words) {
    std::vector<u32> words{static_cast<u32>(keys.size())};
    words.insert(words.end(), keys.begin(), keys.end());
    words.push_back(type);
    words.insert(words.end(), value_words.begin(), value_words.end());
    std::vector<u8> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST(ScriptDataStore, NewStoreIsTheRootBlockAlone) {
    ScriptDataStore store(default_allocator());
    EXPECT_EQ(store.size(), 8u);
    EXPECT_EQ(store.word(root), ScriptDataStore::no_link);
}

TEST(ScriptDataStore, SameSizeOverwritesInPlaceOtherwiseReinserts) {
    ScriptDataStore store(default_allocator());
    f32 number = 1;
    store.set(root, 5, script_data_number, 4, &number);
    const u32 size = store.size();
    number = 2;
    store.set(root, 5, script_data_number, 4, &number);
    EXPECT_EQ(store.size(), size) << "a number overwrites in place";
    u8 flag = 1;
    store.set(root, 6, script_data_bool, 1, &flag);
    const u32 with_bool = store.size();
    // A repeated one-byte set does not count as an in-place overwrite: the old block is released
    // and taken again, so the size holds and the free list ends empty.
    store.set(root, 6, script_data_bool, 1, &flag);
    EXPECT_EQ(store.size(), with_bool) << "the freed 20-byte block is reused";
    EXPECT_EQ(store.free_list(), ScriptDataStore::no_link);
    const u32 node = store.find_child(root, 5, nullptr);
    ASSERT_NE(node, ScriptDataStore::no_link);
    f32 read;
    std::memcpy(&read, store.value(node), 4);
    EXPECT_EQ(read, 2.0f);
}

TEST(ScriptDataStore, RemoveUnlinksAndFreesTheBlock) {
    ScriptDataStore store(default_allocator());
    f32 a = 1, b = 2;
    store.set(root, 1, script_data_number, 4, &a);
    store.set(root, 2, script_data_number, 4, &b);
    store.remove(root, 1);
    EXPECT_EQ(store.find_child(root, 1, nullptr), ScriptDataStore::no_link);
    EXPECT_NE(store.find_child(root, 2, nullptr), ScriptDataStore::no_link);
    EXPECT_NE(store.free_list(), ScriptDataStore::no_link);
}

TEST(ScriptDataStore, LoadEntryMakesBranchesAndReplacesNumbersOnThePath) {
    ScriptDataStore store(default_allocator());
    // Key 10 first holds a number, yet the entry uses it as a step of its path, so the load has to
    // turn it into a branch before key 20 can hang under it.
    f32 number = 3;
    store.set(root, 10, script_data_number, 4, &number);
    const std::vector<u8> bytes = entry({10, 20}, script_data_bool, {1});
    const u8* cursor = bytes.data();
    ASSERT_TRUE(store.load_entry(cursor, bytes.data() + bytes.size()));
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    const u32 a = store.find_child(root, 10, nullptr);
    ASSERT_EQ(store.type_of(a), script_data_branch);
    const u32 b = store.find_child(ScriptDataStore::child_link(a), 20, nullptr);
    ASSERT_NE(b, ScriptDataStore::no_link);
    EXPECT_EQ(*store.value(b), 1);
}

TEST(ScriptDataStore, LoadEntryStringsAreTerminatedAndUnknownTypesSkipped) {
    ScriptDataStore store(default_allocator());
    // The value word 4 is the character count. The characters follow with no zero byte, so the
    // terminator that the string comparison relies on has to come from the store.
    std::vector<u8> bytes = entry({1}, script_data_string, {4});
    for (char c : {'a', 'b', 'c', 'd'})
        bytes.push_back(static_cast<u8>(c));
    std::vector<u8> unknown = entry({2, 3}, 77, {});
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    const u8* cursor = bytes.data();
    const u8* end = bytes.data() + bytes.size();
    ASSERT_TRUE(store.load_entry(cursor, end));
    const u32 node = store.find_child(root, 1, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(store.value(node)), "abcd");
    ASSERT_TRUE(store.load_entry(cursor, end));
    EXPECT_EQ(cursor, end) << "an unknown type consumes its header and keys";
    EXPECT_EQ(store.find_child(root, 2, nullptr), ScriptDataStore::no_link);
}

TEST(ScriptDataStore, TruncatedEntriesAreRefused) {
    const std::vector<u8> whole = entry({1, 2}, script_data_number, {0x3f800000});
    // Each cut from 0 to 19 of the 20 bytes is refused with the cursor still at the start, even
    // where the key count and keys could be read.
    for (size_t n = 0; n < whole.size(); ++n) {
        ScriptDataStore store(default_allocator());
        std::vector<u8> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const u8* cursor = cut.data();
        EXPECT_FALSE(store.load_entry(cursor, cut.data() + cut.size())) << n << " bytes";
        EXPECT_EQ(cursor, cut.data());
    }
}

TEST(ScriptDataStore, CollectFindsValuesOfOneTypeDepthFirst) {
    ScriptDataStore store(default_allocator());
    const u32 empty = ScriptDataStore::no_link;
    u64 reference = 42;
    store.set(root, 1, script_data_script_reference, 8, &reference);
    store.set(root, 2, script_data_branch, 4, &empty);
    const u32 branch = store.find_child(root, 2, nullptr);
    store.set(ScriptDataStore::child_link(branch), 3, script_data_script_reference, 8, &reference);
    Array<void*> found(default_allocator());
    store.collect_values_of_type(root, script_data_script_reference, found);
    EXPECT_EQ(found.size(), 2u);
    Array<void*> none(default_allocator());
    store.collect_values_of_type(root, script_data_unit, none);
    EXPECT_EQ(none.size(), 0u);
}

TEST(ScriptDataStore, ImagesWithBadLinksOrLoopsAreRefused) {
    ScriptDataStore made(default_allocator());
    f32 number = 1;
    made.set(root, 1, script_data_number, 4, &number);
    std::vector<u8> good(made.data(), made.data() + made.size());
    ScriptDataStore copy(default_allocator());
    EXPECT_TRUE(copy.copy_from(good.data(), static_cast<u32>(good.size())));
    struct Case {
        const char* name;
        u32 offset;
        u32 value;
    };
    // In this image of one number the root link is at 0 and the node at 8, with its sibling link
    // at 12 and its value size at 20. Writing 8 at 12 therefore makes the node its own sibling, a
    // walk without end.
    const Case cases[] = {
        {"root link past the end", 0, 400},
        {"sibling loop", 12, 8},
        {"value size past the end", 20, 64},
        {"unaligned node", 0, 9},
    };
    for (const Case& c : cases) {
        std::vector<u8> bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(copy.copy_from(bad.data(), static_cast<u32>(bad.size()))) << c.name;
        // The good image was copied in before, so a size of 8 shows that a refusal also drops the
        // earlier contents and leaves the root block alone.
        EXPECT_EQ(copy.size(), 8u) << c.name;
    }
}

}  // namespace
}  // namespace torven
