/*
 * Checks path joining and splitting, text conversion, token expansion, and directory and file
 * operations. The pure string functions run mostly over tables of cases, while the expansion tests
 * first pin the environment with ScopedEnv, because the result can depend on XDG_CONFIG_HOME and
 * HOME. Functions that touch the disk work inside a TempDirectory. Strings come from the fixture's
 * allocator, which must be empty again when a test ends.
 */
#include "foundation/io/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/io/path_tokens.h"
#include "support/counting_allocator.h"
#include "temp_file_system.h"

namespace torven {
namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    // A null value unsets the variable. The name is kept as a bare pointer, so it must outlive the
    // object, as a literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value is copied because the pointer from getenv may be invalidated by the setenv
        // or unsetenv below.
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // An unset variable and an empty one are different states, so had_ decides between
        // restoring and unsetting.
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

class PathTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(heap.live_blocks(), 0u); }
    test::CountingAllocator heap;
};

TEST_F(PathTest, JoinDirectoryAndFileName) {
    struct Case {
        const char *a, *b, *joined;
    };
    for (const Case& c : {Case{"data", "", "data"}, Case{"", "x", "x"}, Case{"data", "x", "data/x"},
                          Case{"", "", ""}}) {
        String out(heap);
        join_path(c.a, c.b, out);
        EXPECT_STREQ(out.c_str(), c.joined);
    }
    String self("data", heap);
    // The output is also the first input here, so join_path must not clear it before reading it.
    join_path(self, "x/y", self);
    EXPECT_STREQ(self.c_str(), "data/x/y");

    struct Part {
        const char *path, *directory, *file;
    };
    for (const Part& p : {Part{"a/b\\c.txt", "a/b", "c.txt"}, Part{"c.txt", "", "c.txt"}, Part{"dir/", "dir", ""},
                          Part{"/f", "", "f"}, Part{"", "", ""}}) {
        // The last separator of either kind splits the path. "/f" loses its root: the directory
        // part is empty.
        String directory(heap), file(heap);
        directory_part(p.path, directory);
        file_name_part(p.path, file);
        EXPECT_STREQ(directory.c_str(), p.directory) << p.path;
        EXPECT_STREQ(file.c_str(), p.file) << p.path;
    }
    String inplace("a/b/c", heap);
    directory_part(inplace, inplace);
    EXPECT_STREQ(inplace.c_str(), "a/b");
}

TEST_F(PathTest, SplitPathTakesBothSeparators) {
    struct Case {
        const char* path;
        std::vector<std::string> components;
    };
    // One leading separator adds no component, but a doubled or trailing one yields an empty
    // string.
    const Case cases[] = {
        {"a\\b/c", {"a", "b", "c"}}, {"C:\\dir\\f", {"C:", "dir", "f"}}, {"a/", {"a", ""}},
        {"/usr/x", {"usr", "x"}},   {"a//b", {"a", "", "b"}},           {"", {}},
        {"single", {"single"}},
    };
    for (const Case& c : cases) {
        Array<String> out(heap);
        // A leftover element shows that split_path replaces the array's contents instead of adding
        // to them.
        out.push_back(String("stale", heap));
        split_path(c.path, out);
        std::vector<std::string> got;
        for (const String& s : out)
            got.push_back(s.c_str());
        EXPECT_EQ(got, c.components) << c.path;
    }
}

TEST_F(PathTest, AppendCharAndToWide) {
    String text("ab", heap);
    append_char(text, '/');
    EXPECT_STREQ(text.c_str(), "ab/");
    // C3 A9 is one UTF-8 character and becomes the single unit 0xE9. The result is zero-terminated
    // and the caller frees it through the same allocator.
    u16* wide = to_wide(heap, "a\xC3\xA9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[1], 0xE9);
    EXPECT_EQ(wide[2], 0);
    heap.deallocate(wide);
    EXPECT_EQ(to_wide(heap, nullptr), nullptr);
}

TEST_F(PathTest, AppDataFolderFollowsTheConfigurationVariables) {
    String out(heap);
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg/home");
        ASSERT_TRUE(app_data_folder(out));
        EXPECT_STREQ(out.c_str(), "/cfg/home");
    }
    {
        // A relative value is skipped, so the folder comes from HOME with /.config added.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
        ScopedEnv home("HOME", "/home/someone");
        ASSERT_TRUE(app_data_folder(out));
        EXPECT_STREQ(out.c_str(), "/home/someone/.config");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_FALSE(app_data_folder(out));
    }
}

TEST_F(PathTest, ExpandPathTokens) {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    String path("%APPDATA%\\x\\%DATE%_%RANDOM%.txt", heap);
    expand_path_tokens(path);
    EXPECT_TRUE(std::regex_match(path.c_str(), std::regex(R"(/cfg\\x\\\d{4}-\d{2}-\d{2}_[a-z]{8}\.txt)")))
        << path.c_str();

    String twice("%RANDOM%-%RANDOM% %TIME% %TIME%", heap);
    expand_path_tokens(twice);
    std::cmatch m;
    ASSERT_TRUE(std::regex_match(twice.c_str(), m, std::regex(R"(([a-z]{8})-([a-z]{8}) (\d\d\.\d\d\.\d\d) (.*))")))
        << twice.c_str();
    // Repeated tokens in one call share a value: both words are equal, and so are both times.
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(m[3], m[4]);
}

TEST_F(PathTest, ExpansionThatBringsInATokenDoesNotLoop) {
    // The value contains the token itself. Inserted text must not be scanned again, or each
    // replacement would bring in another token without end.
    ScopedEnv config("XDG_CONFIG_HOME", "/a%APPDATA%b");
    String path("%APPDATA%/%APPDATA%", heap);
    expand_path_tokens(path);
    EXPECT_STREQ(path.c_str(), "/a%APPDATA%b//a%APPDATA%b");
}

TEST_F(PathTest, ExpansionWithoutAFolderLeavesItEmpty) {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    String path("%APPDATA%/x", heap);
    expand_path_tokens(path);
    EXPECT_STREQ(path.c_str(), "/x");
}

TEST_F(PathTest, CreateDirectoriesMakesEveryMissingLevel) {
    test::TempDirectory dir;
    // Mixed, doubled and trailing separators must all collapse into the three levels one, two and
    // three.
    String path((dir.path() + "/one\\two//three/").c_str(), heap);
    create_directories(path);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "one/two/three"));
    create_directories(path);  // existing directories are fine
    EXPECT_TRUE(std::filesystem::is_directory(dir / "one/two/three"));
}

TEST_F(PathTest, MoveFileRenamesAndReportsFailure) {
    test::TempDirectory dir;
    dir.write_file("a", "payload");
    EXPECT_TRUE(move_file((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_EQ(dir.read_file("b"), "payload");
    EXPECT_FALSE(move_file((dir / "a").c_str(), (dir / "c").c_str()));
}

}  // namespace
}  // namespace torven
