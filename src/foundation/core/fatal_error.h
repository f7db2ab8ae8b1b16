#pragma once
// The one way the program stops when it cannot continue.
//
// fatal_error formats its message with printf rules into 4096 bytes (longer
// messages are cut to 4095 characters), writes it to standard error under the
// title "Fatal Error!" and ends the process with exit code -1 (255 as seen by
// the parent). It ends the process at once: no static destructor or exit
// handler runs, so threads still alive never touch torn-down state.
// Never pass text that came from content or scripts as the format; use "%s".

namespace torven {

[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like fatal_error into out (4096 bytes), cut and terminated. Exposed
// so that the cut can be tested without ending the process.
void format_fatal_message(char (&out)[4096], const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace torven
