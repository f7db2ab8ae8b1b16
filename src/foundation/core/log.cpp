/*
 * Formats a message on the caller's stack and hands it to the current sink on the same thread.
 */
#include "foundation/core/log.h"

#include <cstdarg>
#include <cstdio>

namespace torven {

namespace {

void default_log_sink(const char* system, const char* message) {
    std::fprintf(stderr, "[%s] %s\n", system, message);
}

LogSink g_log_sink = &default_log_sink;

}  // namespace

LogSink set_log_sink(LogSink sink) {
    LogSink previous = g_log_sink;
    g_log_sink = sink ? sink : &default_log_sink;
    return previous;
}

void log_message(const char* system, const char* format, ...) {
    // Text is cut to 2047 characters; the sink's pointer is valid only during the call.
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    g_log_sink(system, message);
}

}  // namespace torven
