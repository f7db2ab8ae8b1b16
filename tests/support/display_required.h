#pragma once
// Drawing and window tests need an OpenGL 4.5 context (Mesa's EGL) or an X
// server (Xvfb). Without one they fail, so that a machine missing them cannot
// pass having checked no pixel; a developer's machine may let them skip with
// VANTOR_ALLOW_SKIP_GL=1.
//
//   if (!context) VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace torven::test {

inline bool display_skip_allowed() {
    const char* allow = std::getenv("VANTOR_ALLOW_SKIP_GL");
    return allow && std::string_view(allow) == "1";
}

}  // namespace torven::test

// Skips or fails the calling test (it returns from the calling function).
#define VANTOR_DISPLAY_UNAVAILABLE(why)                                                   \
    do {                                                                                  \
        if (::torven::test::display_skip_allowed())                                       \
            GTEST_SKIP() << why;                                                          \
        FAIL() << why << " (install scripts/install-deps.sh's packages, or set "          \
                         "VANTOR_ALLOW_SKIP_GL=1 to skip on a developer's machine)";      \
    } while (0)
