// Mouse-look on an X server: the probe runs under Xvfb, bounded by
// `timeout`, and moves the pointer through XTest; without Xvfb the test
// fails (see support/display_required.h).

#include <gtest/gtest.h>

#include "support/display_required.h"

namespace {

TEST(SdlMouseLookTest, HeldHiddenCursorReadsEachMoveAndNotItsReturnToTheMiddle) {
    int code = torven::test::run_probe_under_xvfb(PROBE_PATH, 60);
    if (code == -1)
        VANTOR_DISPLAY_UNAVAILABLE("xvfb-run is not installed");
    ASSERT_NE(code, -2) << "the probe did not finish";
    if (code == 2)
        VANTOR_DISPLAY_UNAVAILABLE("no SDL window on X, or no XTest, under Xvfb");
    EXPECT_EQ(code, 0);
}

}  // namespace
