// The windowed path, when an X server can be had: the probe program draws a
// frame, presents it into an SDL window under Xvfb and checks a screenshot.
// Bounded by `timeout`; fails where xvfb-run is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/display_required.h"

namespace {

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(WindowedTest, PresentShowsTheFrameUnderXvfb) {
    if (!on_path("xvfb-run") || !on_path("timeout"))
        VANTOR_DISPLAY_UNAVAILABLE("xvfb-run is not installed");
    std::string command = std::string("timeout -k 5 90 xvfb-run -a -s '-screen 0 320x240x24' ") + PROBE_PATH;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the probe did not finish";
    int code = WEXITSTATUS(status);
    if (code == 2)
        VANTOR_DISPLAY_UNAVAILABLE("no SDL window or GL context under Xvfb");
    EXPECT_EQ(code, 0) << "the screenshot does not show the presented frame";
}

}  // namespace
