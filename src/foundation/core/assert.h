#pragma once
// Asserts with a message, through one hook. Active in builds without NDEBUG.
//
//   TORVEN_ASSERT(size <= capacity, "size %u over capacity %u", size, capacity);
//
// A failed assert calls the installed hook; the default hook ends the program
// through fatal_error. Tests may install a hook that records the failure.

namespace torven {

using AssertHook = void (*)(const char* file, int line, const char* condition, const char* message);

// Installs hook (null restores the default) and returns the previous one.
AssertHook set_assert_hook(AssertHook hook);

void assert_failed(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace torven

#ifdef NDEBUG
#define TORVEN_ASSERT(condition, ...) ((void)0)
#else
#define TORVEN_ASSERT(condition, ...) \
    ((condition) ? (void)0 : ::torven::assert_failed(__FILE__, __LINE__, #condition, __VA_ARGS__))
#endif
