/*
 * Checks that a fatal error prints its formatted text to stderr and ends the process without
 * running exit handlers, and that the formatter cuts long text to its buffer. The death test
 * relies on the pattern ending in $: output after the message, such as that of the registered
 * handler, fails the match.
 */
#include "foundation/core/fatal_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace torven {
namespace {

void exit_handler() {
    static const char text[] = "exit handler ran\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
}

TEST(FatalErrorDeathTest, WritesTheTextAndEndsWithMinusOneWithoutExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&exit_handler);
            // A thread still busy when the program stops: it must never see
            // torn-down state, so nothing is torn down.
            std::thread([] {
                for (;;)
                    std::this_thread::yield();
            }).detach();
            fatal_error("Could not create %s (%d).", "the device", 7);
        },
        ::testing::ExitedWithCode(255), "Fatal Error!\nCould not create the device \\(7\\).\n$");
}

TEST(FatalError, LongMessagesAreCutTo4095Characters) {
    std::string long_text(5000, 'x');
    // Room for 4095 characters and the terminating zero.
    char out[4096];
    format_fatal_message(out, "%s", long_text.c_str());
    EXPECT_EQ(std::strlen(out), 4095u);
    EXPECT_EQ(std::string(out), long_text.substr(0, 4095));
}

}  // namespace
}  // namespace torven
