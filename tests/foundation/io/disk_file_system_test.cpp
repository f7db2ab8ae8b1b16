/*
 * Runs DiskFileSystem on a real temporary directory. The fixture provides fs, which takes paths
 * relative to that directory, and dir, which writes and inspects the same files without passing
 * through the code under test. Failures are expected as plain results, such as false, a size of
 * zero or an empty buffer. The last test needs no disk at all: it judges paths by their text.
 */
#include "foundation/io/disk_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/io/stream_reader.h"
#include "temp_file_system.h"

namespace torven {
namespace {

class DiskFileSystemTest : public ::testing::Test, protected test::TempFileSystem {
protected:
    // Runs after the locals of the test are gone, so a live block means that a buffer, reader or
    // string was not given back.
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }
};

TEST_F(DiskFileSystemTest, ExistenceHasNoSpecialNames) {
    dir.write_file("abc.", "x");
    struct Case {
        const char* path;
        bool exists;
    };
    // "abc." keeps its trailing dot as part of the name, "ab" does not match by prefix, and "C:"
    // is an ordinary name that happens not to be there.
    for (const Case& c : {Case{"abc.", true}, Case{"xyz.", false}, Case{"C:", false}, Case{"ab", false},
                          Case{"", true}, Case{"missing/abc.", false}}) {
        EXPECT_EQ(fs.exists(c.path), c.exists) << c.path;
    }
}

TEST_F(DiskFileSystemTest, FileSizeIsSixtyFourBit) {
    dir.write_file("small", "12345");
    EXPECT_EQ(fs.file_size("small"), 5u);
    // A missing file reports the same size as an empty one, so the size alone does not tell
    // whether a file exists.
    EXPECT_EQ(fs.file_size("missing"), 0u);
    // A sparse file of 5 GiB costs no disk space.
    std::error_code error;
    // 5 GiB is 5368709120 and does not fit in 32 bits; cut to 32 bits it would read as 1 GiB. The
    // resize keeps the first five bytes, which are read back below.
    std::filesystem::resize_file(dir / "small", (u64(5) << 30), error);
    if (error)
        GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(fs.file_size("small"), u64(5) << 30);
    StreamReader reader(fs.open_read("small", heap, false));
    EXPECT_EQ(reader.size(), u64(5) << 30);
    char head[5];
    ASSERT_TRUE(reader.read(head, 5));
    EXPECT_EQ(std::string(head, 5), "12345");
}

TEST_F(DiskFileSystemTest, BackslashesSeparateToo) {
    // The directories are made with backslashes and the file is written with forward slashes, so
    // the test passes only if both spellings lead to the same place. On POSIX an unconverted
    // backslash would be part of a name.
    fs.create_path_directories("a\\b");
    dir.write_file("a/b/f.txt", "x");
    EXPECT_TRUE(fs.exists("a\\b\\f.txt"));
    EXPECT_FALSE(fs.open_read("a\\b\\f.txt", heap, false).empty());
}

TEST_F(DiskFileSystemTest, DirectoriesRemoveAndRename) {
    fs.make_directory("one");
    fs.make_directory("one");  // an existing directory is no error
    EXPECT_TRUE(std::filesystem::is_directory(dir / "one"));
    fs.create_path_directories("two/three/four");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "two/three/four"));
    // Leaves the last component alone, so a file can then be created under that name.
    fs.create_parent_directories("five/six/save.sav");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "five/six"));
    EXPECT_FALSE(std::filesystem::exists(dir / "five/six/save.sav"));
    fs.create_directories("seven/eight");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "seven/eight"));

    dir.write_file("one/old", "data");
    EXPECT_TRUE(fs.rename("one/old", "one/new"));
    EXPECT_EQ(dir.read_file("one/new"), "data");
    // The first rename has already taken the source away, so the second has nothing to move.
    EXPECT_FALSE(fs.rename("one/old", "one/other"));
    fs.remove_file("one/new");
    EXPECT_FALSE(fs.exists("one/new"));
    fs.remove_file("one/new");  // ignored
}

TEST_F(DiskFileSystemTest, ListSkipsDotNames) {
    fs.make_directory("dlc");
    for (const char* name : {"0123456789abcdef", ".hidden", "..x", "sub"})
        dir.write_file(std::string("dlc/") + name, "");
    Array<String> names(heap);
    // An entry present beforehand shows that list appends to the array and does not clear it.
    names.push_back(String("kept", heap));
    fs.list("dlc", names);
    std::vector<std::string> got;
    for (const String& s : names)
        got.push_back(s.c_str());
    // Directory order is unspecified, so the listed names are sorted; the first entry stays out of
    // the sort to prove it kept its place.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"kept", "0123456789abcdef", "sub"}));
    Array<String> none(heap);
    // A directory that is not there adds nothing and raises no error.
    fs.list("missing", none);
    EXPECT_EQ(none.size(), 0u);
}

TEST_F(DiskFileSystemTest, LongPathsReachTheSystemWhole) {
    std::string relative;
    // Each round adds 201 characters, so the loop ends at 3015 and the path has 3014 once the last
    // slash is dropped. Each component has only 200 characters, because common file systems limit
    // a single name to 255.
    while (relative.size() < 3000)
        relative += std::string(200, 'd') + "/";
    relative.pop_back();
    fs.create_directories(relative.c_str());
    EXPECT_TRUE(fs.exists(relative.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / relative));
    // A single name this long is beyond what the system accepts, so both calls must fail cleanly.
    std::string too_long(5000, 'x');
    EXPECT_FALSE(fs.exists(too_long.c_str()));
    EXPECT_TRUE(fs.open_write(too_long.c_str(), heap, false).empty());
}

TEST_F(DiskFileSystemTest, AnEmptyRootTakesPathsAsTheyAre) {
    DiskFileSystem plain("", heap);
    dir.write_file("f", "abc");
    // This is the full path of the file, so it is found only if nothing is put in front of it.
    EXPECT_TRUE(plain.exists((dir / "f").c_str()));
    EXPECT_EQ(plain.file_size((dir / "f").c_str()), 3u);
}

TEST_F(DiskFileSystemTest, StaysInsideRoot) {
    struct Case {
        const char* path;
        bool inside;
    };
    // The path is judged by its components, without resolving them: "a/.." is refused although it
    // would end at the root itself. "..x" and "x.." are ordinary names, and a leading slash of
    // either kind is refused.
    const Case cases[] = {
        {"save_1.sav", true}, {"a/b/c", true},    {"a\\b", true},       {"./x", true},       {"..x", true},
        {"x..", true},        {"", true},          {"..", false},        {"../x", false},     {"a/../../x", false},
        {"a/..", false},      {"a\\..\\b", false}, {"/etc/passwd", false}, {"\\x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskFileSystem::stays_inside_root(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace torven
