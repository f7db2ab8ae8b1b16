#pragma once
// The program's command line: the arguments as UTF-8 strings, the parsed
// options with their numbered macros, and the choice of the content root.
//
// Main thread, before any other engine thread exists. Every String of the
// options uses the allocator given to the parser.
//
//   Array<String> args(a); get_command_line_arguments(args);
//   CommandLineOptions options(args, a);

#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

struct CommandLineOptions {
    // Parses arguments (argument 0 is the program's own path). Unknown
    // arguments are skipped; a malformed option (a missing value, a macro slot
    // that is not a digit, -rect values that are not four integers) is
    // reported through the log and ignored. An empty value (given, or left
    // by its macros) is kept as the refusal.
    CommandLineOptions(const Array<String>& arguments, Allocator& allocator);

    // The directory that holds the content: settings, bundles or loose data.
    String content_root() const;
    // True when resources come from bundles rather than loose data.
    bool uses_bundles() const;

    String data_dir;
    bool compile = false;
    bool compiler_server = false;
    bool continue_flag = false;
    String compile_for;
    String source_dir;
    String bundle_dir;
    String host;
    String project;
    bool project_from_bundles = false;
    f32 wait = 0.0f;
    bool hold = false;
    String ini;
    String editor_ini;
    f32 wait_after_error = 10.0f;
    i32 port = 0;
    bool pumped = false;
    Array<String> recompile;
    i64 window = 0;
    i32 rect_x = -1;
    i32 rect_y = -1;
    i32 rect_height = -1;
    i32 rect_width = -1;
    // Overrides of the settings network.broadcast_address and
    // network.loopback_guard ("-broadcast-address", "-loopback-guard"), as
    // given (an empty value is given too); checked at start-up
    // (network_settings.h).
    String broadcast_address;
    String loopback_guard;
    bool broadcast_address_given = false;
    bool loopback_guard_given = false;
    // Why the command line cannot be used, naming the option: the first
    // option given an empty value (the network overrides apart, which are
    // checked where they are read). Empty when it can; start-up ends with it
    // otherwise.
    String refusal;
};

// Appends the process's arguments, as UTF-8, the program's path first.
void get_command_line_arguments(Array<String>& out);

// Replaces every macro reference "@d" (d a decimal digit) in value by the text
// of slot d, searching again from the start after each replacement so that
// references inside a substituted text are substituted too. An '@' not
// followed by a digit stays as it is. A value that keeps growing (a macro that
// refers to itself) stops after a bounded number of replacements, with a log
// message; returns false then.
bool substitute_macros(String& value, const String (&macros)[10]);

}  // namespace torven
