// A real SDL cursor, when an X server can be had: the probe runs under Xvfb.
// Bounded by `timeout`; skipped where xvfb-run is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(SdlCursorTest, LoadedCursorIsShownAndUnloadingRestoresTheArrow) {
    if (!on_path("xvfb-run") || !on_path("timeout"))
        GTEST_SKIP() << "xvfb-run is not installed";
    const std::string command = std::string("timeout -k 5 60 xvfb-run -a -s '-screen 0 320x240x24' ") + PROBE_PATH;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the probe did not finish";
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no SDL window under Xvfb";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
