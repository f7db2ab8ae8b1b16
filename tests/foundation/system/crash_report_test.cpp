/*
 * Tests the process-wide crash report: init fixes a path, the first write creates the file, and
 * shutdown frees the report. Since the instance is shared by the whole process, the fixture shuts
 * it down after each test. Files go to a temporary directory, and a counting allocator shows
 * whether the report's memory came back.
 */
#include "foundation/system/crash_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/io/temp_file_system.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

class CrashReportTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the report is freed while its allocator still
    // exists. It also runs when an assertion ends a test early, and after tests that have already
    // shut the report down.
    ~CrashReportTest() override { CrashReport::shutdown(); }

    test::CountingAllocator allocator;
    test::TempDirectory directory;
};

TEST_F(CrashReportTest, NoReportWithoutANonEmptyPath) {
    const char* paths[] = {nullptr, ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path ? path : "null");
        CrashReport::init(allocator, path);
        EXPECT_EQ(CrashReport::instance(), nullptr);
        CrashReport::write("error");  // does nothing
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST_F(CrashReportTest, WritesTheTextOnceCreatingTheDirectories) {
    std::string path = directory / "reports/deep/crash.txt";
    CrashReport::init(allocator, path.c_str());
    ASSERT_NE(CrashReport::instance(), nullptr);
    EXPECT_FALSE(CrashReport::instance()->written());

    CrashReport::write("attempt to call a nil value");
    EXPECT_TRUE(CrashReport::instance()->written());
    EXPECT_EQ(directory.read_file("reports/deep/crash.txt"), "attempt to call a nil value");

    CrashReport::write("a second error");
    // The first text stays: a later error neither replaces it nor is appended to it.
    EXPECT_EQ(directory.read_file("reports/deep/crash.txt"), "attempt to call a nil value");
}

TEST_F(CrashReportTest, PathTokensAreExpandedOnceAtStart) {
    // One token names a directory and the other part of the file name, so both kinds of path
    // component are covered.
    std::string pattern = directory / "%DATE%/crash_%RANDOM%.txt";
    CrashReport::init(allocator, pattern.c_str());
    ASSERT_NE(CrashReport::instance(), nullptr);
    std::string path = CrashReport::instance()->path().c_str();
    EXPECT_EQ(path.find('%'), std::string::npos) << path;
    // rfind with position 0 matches only at the start, so this checks that the path still begins
    // with the temporary directory.
    EXPECT_EQ(path.rfind(directory.path(), 0), 0u) << path;
    CrashReport::write("x");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(CrashReportTest, AFileThatCannotBeMadeOrWrittenIsNamedOnStandardError) {
    directory.write_file("plain", "not a directory");
    const std::filesystem::path full = directory / "full.txt";
    // /dev/full can be opened but refuses every write for lack of space, which covers failure
    // after opening. The other case fails earlier, as its parent "plain" is a regular file and
    // cannot hold crash.txt.
    std::filesystem::create_symlink("/dev/full", full);
    const std::string cases[] = {directory / "plain/crash.txt", full.string()};
    for (const std::string& path : cases) {
        CrashReport::init(allocator, path.c_str());
        // An unusable path is accepted here; the failure shows only when the report is written.
        ASSERT_NE(CrashReport::instance(), nullptr);
        ::testing::internal::CaptureStderr();
        CrashReport::write("error");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Crash report: cannot write '" + path + "'"), std::string::npos) << path << ": " << said;
        CrashReport::shutdown();
    }
    EXPECT_EQ(directory.read_file("plain"), "not a directory");
}

TEST_F(CrashReportTest, ShutdownFreesTheReport) {
    const std::string configured = directory / "c.txt";
    // Taken before init, so equality after shutdown means that nothing the report allocated is
    // left.
    size_t before = allocator.live_blocks();
    CrashReport::init(allocator, configured.c_str());
    ASSERT_NE(CrashReport::instance(), nullptr);
    CrashReport::shutdown();
    EXPECT_EQ(CrashReport::instance(), nullptr);
    EXPECT_EQ(allocator.live_blocks(), before);
    CrashReport::write("error");  // nothing configured any more
    EXPECT_FALSE(std::filesystem::exists(directory / "c.txt"));
}

}  // namespace
}  // namespace torven
