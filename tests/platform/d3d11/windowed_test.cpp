// The windowed path, when an X server can be had: the probe program draws a
// frame, presents it into an SDL window under Xvfb and checks a screenshot.
// Bounded by `timeout`; fails where xvfb-run is not installed.

#include <gtest/gtest.h>

#include "support/display_required.h"

namespace {

TEST(WindowedTest, PresentShowsTheFrameUnderXvfb) {
    int code = torven::test::run_probe_under_xvfb(PROBE_PATH, 90);
    if (code == -1)
        VANTOR_DISPLAY_UNAVAILABLE("xvfb-run is not installed");
    ASSERT_NE(code, -2) << "the probe did not finish";
    if (code == 2)
        VANTOR_DISPLAY_UNAVAILABLE("no SDL window or GL context under Xvfb");
    EXPECT_EQ(code, 0) << "the screenshot does not show the presented frame";
}

}  // namespace
