/*
 * Tests the background scan of a "dlc" folder, using real files in a temporary directory. Each
 * test writes description files, starts a scan, polls until it is done and compares the copied
 * result as sorted pairs of name and package. Scans run on a thread entered in the fixture's
 * registry, so the thread count also shows whether a destroyed list left one behind. The last test
 * covers the single global list.
 */
#include "application/save/dlc_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

namespace fs = std::filesystem;

std::string word(u32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A description file: u32, name_length, name + NUL, package_length, package + NUL.
std::string description(const std::string& name, const std::string& package) {
    // Both lengths leave out the NUL that follows the text, so a description with two empty texts
    // still takes 4 + 4 + 1 + 4 + 1 = 14 bytes.
    return word(1) + word(static_cast<u32>(name.size())) + name + std::string(1, '\0') +
           word(static_cast<u32>(package.size())) + package + std::string(1, '\0');
}

using Entries = std::vector<std::pair<std::string, std::string>>;

class DlcListTest : public ::testing::Test {
protected:
    DlcListTest() : registry(default_allocator(), "main") {}

    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories(root / "dlc");
        root.write_file("dlc/" + name, bytes);
    }

    // Has no time limit, and a list that was never scanned already counts as done, so call it
    // after scan().
    static void wait_done(DlcList& list) {
        while (!list.scan_done())
            std::this_thread::yield();
    }

    static Entries entries_of(DlcList& list) {
        Array<DlcEntry> out(default_allocator());
        list.result(out);
        Entries entries;
        for (const DlcEntry& e : out) {
            EXPECT_EQ(e.name.allocator(), &default_allocator());
            entries.emplace_back(e.name.c_str(), e.package.c_str());
        }
        // Directory order is unspecified, so expected lists must be written in sorted order.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    test::TempDirectory root;
    ThreadRegistry registry;
};

TEST_F(DlcListTest, KeepsOnlyWellFormedDescriptionsWithHexNames) {
    const std::string good = description("Pack", "pack_a");
    write("0123456789ABCDEF", good);
    write("0123456789abcdef", description("Second", "pack_b"));
    write("00000000000000ee", description("", ""));
    // The stored length is 4, but the comparison goes through c_str(), which stops at the inner
    // NUL: hence "Pa" in the expected list.
    write("00000000000000ff", description(std::string("Pa\0k", 4), "pack_c"));
    // Names that do not match.
    write("0123456789abcdeg", good);
    write("0123456789abcde", good);
    write("0123456789abcdef0", good);
    write("0123456789abcdef.dlc", good);
    write(".123456789abcdef", good);
    // Matching names whose contents do not hold up.
    write("1111111111111111", "");
    // Only the package's closing NUL is missing.
    write("2222222222222222", good.substr(0, good.size() - 1));
    // Adding one for the NUL would wrap this length to 0 in 32 bits; 0xFFFFFFFE below stays huge
    // instead, with only 64 bytes behind it.
    write("3333333333333333", word(1) + word(0xFFFFFFFFu) + "Pack");
    write("4444444444444444", word(1) + word(4) + "Pack");
    write("5555555555555555", word(1) + word(4) + "Pack" + std::string(1, '\0') + word(1000) + "pkg");
    write("6666666666666666", word(1) + word(0xFFFFFFFEu) + std::string(64, 'x'));
    write("7777777777777777", word(1) + word(4) + "Pack" + std::string(1, '\0') + word(0xFFFFFFFFu));
    // A directory whose name matches must not become an entry.
    fs::create_directories(root / "dlc/8888888888888888");

    DlcList list(registry, root.path().c_str());
    ASSERT_TRUE(list.scan());
    wait_done(list);
    EXPECT_EQ(entries_of(list), (Entries{{"", ""}, {"Pa", "pack_c"}, {"Pack", "pack_a"}, {"Second", "pack_b"}}));
}

TEST_F(DlcListTest, NoDlcFolderGivesAnEmptyResult) {
    DlcList list(registry, root.path().c_str());
    EXPECT_TRUE(list.scan_done());
    ASSERT_TRUE(list.scan());
    wait_done(list);
    EXPECT_TRUE(entries_of(list).empty());
}

TEST_F(DlcListTest, RepeatedScansNeverOverlap) {
    // The last two digits are i in hex: 19 gives 1 and 3, so the file is 0000000000000013.
    for (int i = 0; i < 20; ++i)
        write("00000000000000" + std::string(1, "0123456789abcdef"[i / 16]) + "0123456789abcdef"[i % 16],
              description("dlc" + std::to_string(i), "package"));
    DlcList list(registry, root.path().c_str());
    int started = 0;
    for (int i = 0; i < 200; ++i) {
        if (list.scan())
            ++started;
        // Copies taken during a scan are whole entries.
        for (const auto& [name, package] : entries_of(list))
            EXPECT_EQ(package, "package") << name;
    }
    // Only the first scan is sure to start; later calls may find one still running.
    EXPECT_GE(started, 1);
    wait_done(list);
    EXPECT_EQ(entries_of(list).size(), 20u);
}

TEST_F(DlcListTest, DestroyWaitsForARunningScan) {
    for (int i = 0; i < 10; ++i)
        write("aaaaaaaaaaaaaaa" + std::to_string(i), description("x", "y"));
    // Each list goes out of scope right after its scan was requested, so its destructor meets a
    // scan that may still be running.
    for (int i = 0; i < 20; ++i) {
        DlcList list(registry, root.path().c_str());
        list.scan();
    }
    // The one left is the main thread registered by the fixture.
    EXPECT_EQ(registry.thread_count(), 1u);
}

TEST_F(DlcListTest, TheGlobalListLivesFromCreateToDestroy) {
    EXPECT_EQ(DlcList::instance(), nullptr);
    DlcList* list = DlcList::create(registry, root.path().c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(DlcList::instance(), list);
    list->scan();
    DlcList::destroy();
    EXPECT_EQ(DlcList::instance(), nullptr);
    // Destroying again with no list present must do nothing.
    DlcList::destroy();
}

}  // namespace
}  // namespace torven
