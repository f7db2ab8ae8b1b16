#pragma once
// Log calls: a system name, a printf-style format and its values.
//
//   log_message("SaveSystem", "Loading %s", name);
//
// Messages go to the installed sink; the default sink writes "[system] text"
// lines to standard error. Logging decides nothing: no behaviour depends on it.

namespace torven {

using LogSink = void (*)(const char* system, const char* message);

// Installs sink (null restores the default) and returns the previous one.
// Call before other threads log.
LogSink set_log_sink(LogSink sink);

void log_message(const char* system, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace torven
