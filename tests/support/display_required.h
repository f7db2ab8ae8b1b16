#pragma once
// Drawing and window tests need an OpenGL 4.5 context (Mesa's EGL) or an X
// server (Xvfb). Without one they fail, so that a machine missing them cannot
// pass having checked no pixel; a developer's machine may let them skip with
// VANTOR_ALLOW_SKIP_GL=1.
//
//   if (!context) VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace torven::test {

inline bool display_skip_allowed() {
    const char* allow = std::getenv("VANTOR_ALLOW_SKIP_GL");
    return allow && std::string_view(allow) == "1";
}

inline bool program_on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a probe program on a fresh Xvfb screen of 320x240, bounded by `timeout`.
// Returns the probe's exit code, -1 when xvfb-run or timeout is missing, and
// -2 when the probe did not finish.
inline int run_probe_under_xvfb(const char* probe, int seconds) {
    if (!program_on_path("xvfb-run") || !program_on_path("timeout"))
        return -1;
    std::string command = "timeout -k 5 " + std::to_string(seconds) +
                          " xvfb-run -a -s '-screen 0 320x240x24' " + probe;
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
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
