/*
 * Formats the message of a failed assert and passes it to the current hook. The default hook ends
 * the process; when another hook returns, so does assert_failed, and execution continues after the
 * assert.
 */
#include "foundation/core/assert.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/core/fatal_error.h"

namespace torven {

namespace {

void default_assert_hook(const char* file, int line, const char* condition, const char* message) {
    fatal_error("Assertion failed: %s\n%s\n%s(%d)", condition, message, file, line);
}

AssertHook g_assert_hook = &default_assert_hook;

}  // namespace

AssertHook set_assert_hook(AssertHook hook) {
    AssertHook previous = g_assert_hook;
    g_assert_hook = hook ? hook : &default_assert_hook;
    return previous;
}

void assert_failed(const char* file, int line, const char* condition, const char* format, ...) {
    // Longer text is cut to 1023 characters.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    g_assert_hook(file, line, condition, message);
}

}  // namespace torven
