// The loose-data index: the variant choice by property preference, the data
// file paths, and index files that are missing, truncated, oversized or
// unsorted.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "application/resources/exploded_database.h"
#include "application/resources/property_preferences.h"
#include "content/byte_writer.h"
#include "content/content_ids.h"
#include "content/loose_data_writer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps the number that content_id gives for a text as an Id64, so names used here match those
// handed to the loose-data writer.
Id64 id(const char* text) { return Id64(content::content_id(text)); }

Array<Id64> order_of(std::initializer_list<const char*> names) {
    Array<Id64> order(default_allocator());
    for (const char* name : names)
        order.push_back(id(name));
    return order;
}

TEST(PropertyPreferences, ScoresByTheWeightsOfThePreferredProperties) {
    PropertyPreferences prefs(default_allocator());
    prefs.properties().push_back(id("A"));  // bit 0
    prefs.properties().push_back(id("B"));  // bit 1
    prefs.properties().push_back(id("C"));  // bit 2
    // Two ids in the order give A the weight 2 and B the weight 1, so mask 3 scores 2 + 1 = 3.
    // Masks 4 and 5 carry C, which the order does not name: one such bit makes the whole mask
    // unusable, even beside A.
    prefs.set_order(order_of({"A", "B"}));
    const struct {
        u32 mask;
        i64 score;
    } cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, PropertyPreferences::unusable}, {5, PropertyPreferences::unusable}};
    for (const auto& c : cases)
        EXPECT_EQ(prefs.score(c.mask), c.score) << c.mask;
    // Named twice, an id counts once at its more preferred place.
    prefs.set_order(order_of({"B", "A", "B"}));
    EXPECT_EQ(prefs.score(2), 2);
    EXPECT_EQ(prefs.preference_masks().size(), 2u);
    // Setting the order again replaces it: A is no longer usable.
    prefs.set_order(order_of({"B"}));
    EXPECT_EQ(prefs.score(1), PropertyPreferences::unusable);
    // B scored 2 under the order before and scores 1 now. Weights depend on the length of the
    // order, so scores taken under different orders cannot be compared.
    EXPECT_EQ(prefs.score(2), 1);
}

TEST(PropertyPreferences, TheMostPreferredOfThirtyTwoBeatsAllTheOthers) {
    PropertyPreferences prefs(default_allocator());
    Array<Id64> order(default_allocator());
    for (u32 j = 0; j < 40; ++j) {
        prefs.properties().push_back(Id64(1000 + j));
        order.push_back(Id64(1000 + j));  // most preferred first: property 0
    }
    prefs.set_order(order);
    EXPECT_EQ(prefs.preference_masks().size(), 32u);  // properties from 32 on cannot be in a mask
    // With weights that double, as in the test above, property 0 weighs 2^31 and properties 1 to
    // 31 together 2^31 - 1. The second mask therefore wins by one, and its score does not fit in a
    // signed 32-bit integer.
    const u32 masks[] = {0xFFFFFFFEu, 0x00000001u};   // all others, then only the most preferred
    EXPECT_EQ(prefs.choose(2, [&](u32 i) { return masks[i]; }), 1u);
    // Equal scores: the first wins.
    const u32 equal[] = {4, 4};
    EXPECT_EQ(prefs.choose(2, [&](u32 i) { return equal[i]; }), 0u);
}

class DatabaseTest : public ::testing::Test {
protected:
    // Copies by range and not as a C string, so zero bytes in the index reach the file.
    void write_index(const Bytes& bytes) {
        folder.write_file("exploded_database.db", std::string(bytes.begin(), bytes.end()));
    }
    std::unique_ptr<ExplodedDatabase> open() {
        return std::make_unique<ExplodedDatabase>(folder.path().c_str(), default_allocator());
    }

    TempDirectory folder;
};

TEST_F(DatabaseTest, ChoosesTheVariantThatFitsThePreferenceOrderBest) {
    content::LooseDataWriter loose;
    // The order of these calls fixes the mask bits: A is 1, B is 2 and C is 4 in the add calls
    // below.
    loose.add_property(content::content_id("A"));
    loose.add_property(content::content_id("B"));
    loose.add_property(content::content_id("C"));
    const content::ResourceId r{1, 10};
    const content::ResourceId s{1, 20};
    const content::ResourceId t{1, 30};
    // add returns the number of the data file. Numbers start at 1, which leaves 0 free to mean
    // that no variant fits.
    const u32 plain = loose.add(r, 0, {});
    const u32 a = loose.add(r, 1, {});
    const u32 b = loose.add(r, 2, {});
    const u32 ab = loose.add(r, 3, {});
    const u32 s_first = loose.add(s, 1, {});
    loose.add(s, 1, {});  // same mask, stored later: never chosen
    const u32 t_c = loose.add(t, 4, {});
    ASSERT_TRUE(loose.write(folder.path(), nullptr));
    auto database = open();
    ASSERT_TRUE(database->is_valid());

    // Under the order A, resource r can use masks 0 and 1, which score 0 and 1, so a is chosen;
    // masks 2 and 3 need B and drop out. Under an empty order just mask 0 is usable, so s, stored
    // with mask 1 alone, gives 0. Name 99 is not in the index at all.
    const struct {
        std::initializer_list<const char*> order;
        content::ResourceId resource;
        u32 file;
    } cases[] = {
        {{}, r, plain}, {{"A"}, r, a}, {{"B"}, r, b}, {{"A", "B"}, r, ab}, {{"B", "A"}, r, ab},
        {{"A"}, s, s_first}, {{}, s, 0}, {{"A", "B"}, t, 0}, {{"C"}, t, t_c}, {{"A"}, {1, 99}, 0},
    };
    for (const auto& c : cases) {
        database->set_preference_order(order_of(c.order));
        EXPECT_EQ(database->find_file(Id64(c.resource.type), Id64(c.resource.name)), c.file)
            << c.order.size() << " " << c.resource.name;
    }
}

TEST_F(DatabaseTest, ReadsFileKFromHundredsFolders) {
    content::LooseDataWriter loose;
    // These take the file numbers 1 to 249, so the next resource becomes file 250 and belongs in
    // folder 250 / 100 = 2.
    for (u32 i = 1; i < 250; ++i)
        loose.add({1, i}, 0, {static_cast<std::uint8_t>(i)});
    EXPECT_EQ(loose.add({2, 250}, 0, {'t', 'w', 'o'}), 250u);
    ASSERT_TRUE(loose.write(folder.path(), nullptr));
    ASSERT_EQ(folder.read_file("2/250"), "two");
    auto database = open();
    SharedBuffer data = database->open(Id64(2), Id64(250), default_allocator());
    ASSERT_FALSE(data.empty());
    StreamReader reader(data);
    char text[3];
    ASSERT_TRUE(reader.read(text, 3));
    EXPECT_EQ(std::string(text, 3), "two");
    // A resource that is not in the index gives an empty buffer.
    EXPECT_TRUE(database->open(Id64(3), Id64(1), default_allocator()).empty());
}

struct IndexCase {
    const char* what;
    std::function<void(Bytes&)> change;
};

TEST_F(DatabaseTest, MalformedIndexFilesAreRefusedWhole) {
    content::LooseDataWriter loose;
    loose.add_property(7);
    loose.add({1, 1}, 0, {});
    loose.add({1, 2}, 0, {});
    // The offsets used below follow from this layout: entry count at 4, entries from 8 to 55,
    // property count at 56 and the single property at 60, 68 bytes in all.
    const Bytes good = loose.index_bytes();  // 4 + 4 + 2 x 24 + 4 + 8
    auto put32 = [](Bytes& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); };
    // The large counts aim at size arithmetic: 0x0AAAAAAA entries of 24 bytes make 0xFFFFFFF0,
    // which wraps in 32 bits once 16 more are added, and 0x7FFFFFFF properties of 8 bytes wrap at
    // once. The last case changes the first entry's name from 1 to 9, which puts it after name 2.
    const IndexCase cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"entry count only", [](Bytes& b) { b.resize(8); }},
        {"entries cut short", [](Bytes& b) { b.resize(40); }},
        {"entry count far too large", [&](Bytes& b) { put32(b, 4, 0x0AAAAAAAu); }},
        {"property count far too large", [&](Bytes& b) { put32(b, 56, 0x7FFFFFFFu); }},
        {"property list cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"bytes after the end", [](Bytes& b) { b.push_back(0); }},
        {"entries out of order", [&](Bytes& b) { put32(b, 8 + 8, 9); }},
    };
    for (const IndexCase& c : cases) {
        // Each case damages a fresh copy, so one change cannot hide behind another.
        Bytes index = good;
        c.change(index);
        write_index(index);
        auto database = open();
        EXPECT_FALSE(database->is_valid()) << c.what;
        EXPECT_EQ(database->entries().size(), 0u) << c.what;
        EXPECT_EQ(database->find_file(Id64(1), Id64(1)), 0u) << c.what;
    }
    // The unchanged bytes must open, or the refusals above would prove nothing.
    write_index(good);
    EXPECT_TRUE(open()->is_valid());
    folder.write_file("exploded_database.db", "");
    // Now the file is missing, whereas the "empty" case had a file of zero bytes.
    std::filesystem::remove(folder / "exploded_database.db");
    EXPECT_FALSE(open()->is_valid());
}

}  // namespace
}  // namespace torven::test
