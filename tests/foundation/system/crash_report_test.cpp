#include "foundation/system/crash_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/io/temp_file_system.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Settings parsed from text into a blob that lives as long as the fixture.
class CrashReportTest : public ::testing::Test {
protected:
    ~CrashReportTest() override {
        CrashReport::shutdown();
        allocator.deallocate(blob);
    }

    ConfigView settings(const std::string& text) {
        ConfigTree tree(allocator);
        ValueTextReader::parse(text.data(), text.data() + text.size(), tree);
        allocator.deallocate(blob);
        u32 size = 0;
        blob = ValueBlob::build(tree, size, allocator);
        return ValueBlob::root(blob);
    }

    test::CountingAllocator allocator;
    test::TempDirectory directory;
    void* blob = nullptr;
};

TEST_F(CrashReportTest, NoReportWithoutANonEmptyPathString) {
    const char* texts[] = {
        "",
        "win32 = { }",
        "win32 = { crash_report = \"\" }",
        "win32 = { crash_report = 12 }",
        "crash_report = \"/tmp/x.txt\"",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CrashReport::init(allocator, settings(text));
        EXPECT_EQ(CrashReport::instance(), nullptr);
        CrashReport::write("error");  // does nothing
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST_F(CrashReportTest, WritesTheTextOnceCreatingTheDirectories) {
    std::string path = directory / "reports/deep/crash.txt";
    CrashReport::init(allocator, settings("win32 = { crash_report = \"" + path + "\" }"));
    ASSERT_NE(CrashReport::instance(), nullptr);
    EXPECT_FALSE(CrashReport::instance()->written());

    CrashReport::write("attempt to call a nil value");
    EXPECT_TRUE(CrashReport::instance()->written());
    EXPECT_EQ(directory.read_file("reports/deep/crash.txt"), "attempt to call a nil value");

    CrashReport::write("a second error");
    EXPECT_EQ(directory.read_file("reports/deep/crash.txt"), "attempt to call a nil value");
}

TEST_F(CrashReportTest, PathTokensAreExpandedOnceAtStart) {
    std::string pattern = directory / "%DATE%/crash_%RANDOM%.txt";
    CrashReport::init(allocator, settings("win32 = { crash_report = \"" + pattern + "\" }"));
    ASSERT_NE(CrashReport::instance(), nullptr);
    std::string path = CrashReport::instance()->path().c_str();
    EXPECT_EQ(path.find('%'), std::string::npos) << path;
    EXPECT_EQ(path.rfind(directory.path(), 0), 0u) << path;
    CrashReport::write("x");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(CrashReportTest, AFileThatCannotBeMadeOrWrittenIsNamedOnStandardError) {
    directory.write_file("plain", "not a directory");
    const std::filesystem::path full = directory / "full.txt";
    std::filesystem::create_symlink("/dev/full", full);
    const std::string cases[] = {directory / "plain/crash.txt", full.string()};
    for (const std::string& path : cases) {
        CrashReport::init(allocator, settings("win32 = { crash_report = \"" + path + "\" }"));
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
    ConfigView configured = settings("win32 = { crash_report = \"" + (directory / "c.txt") + "\" }");
    size_t before = allocator.live_blocks();
    CrashReport::init(allocator, configured);
    ASSERT_NE(CrashReport::instance(), nullptr);
    CrashReport::shutdown();
    EXPECT_EQ(CrashReport::instance(), nullptr);
    EXPECT_EQ(allocator.live_blocks(), before);
    CrashReport::write("error");  // nothing configured any more
    EXPECT_FALSE(std::filesystem::exists(directory / "c.txt"));
}

}  // namespace
}  // namespace torven
