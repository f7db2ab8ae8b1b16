#include "foundation/core/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace torven {

namespace {

void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

void format_fatal_message(char (&out)[4096], const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, sizeof out, format, args);
    va_end(args);
}

void fatal_error(const char* format, ...) {
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // Stands in for the message box: the title, then the text, written
    // straight to the descriptor so that no stdio lock can hold us up.
    static const char title[] = "Fatal Error!\n";
    write_all(STDERR_FILENO, title, sizeof title - 1);
    write_all(STDERR_FILENO, message, std::strlen(message));
    write_all(STDERR_FILENO, "\n", 1);
    _exit(255);
}

}  // namespace torven
