#include "application/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {

namespace {

// Bounds a self-referencing macro: no real command line comes near these.
constexpr u32 max_replacements = 256;
constexpr u32 max_value_length = 64 * 1024;

const char* system_name = "CommandLine";

// The directory part of a path: the text before its last '\' or '/'.
String directory_part_of(const String& path, Allocator& a) {
    const char* text = path.c_str();
    const char* last = nullptr;
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\')
            last = p;
    if (!last)
        return String(a);
    String out(a);
    out.resize(static_cast<u32>(last - text));
    std::memcpy(out.data(), text, static_cast<size_t>(last - text));
    return out;
}

// An integer read as atoi reads it (0 when the text does not start with a
// number), but brought to the i32 range instead of wrapping. whole, when
// given, tells whether the text is a decimal integer and nothing else.
i32 int_of(const String& text, bool* whole = nullptr) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (whole)
        *whole = end != text.c_str() && *end == 0 && errno == 0;
    if (value > 2147483647LL)
        return 2147483647;
    if (value < -2147483648LL)
        return -2147483647 - 1;
    return static_cast<i32>(value);
}

}  // namespace

bool substitute_macros(String& value, const String (&macros)[10]) {
    for (u32 replaced = 0;; ++replaced) {
        const char* text = value.c_str();
        const char* at = nullptr;
        for (const char* p = text; *p; ++p) {
            if (p[0] == '@' && p[1] >= '0' && p[1] <= '9') {
                at = p;
                break;
            }
        }
        if (!at)
            return true;
        if (replaced == max_replacements || value.length() > max_value_length) {
            log_message(system_name, "macro substitution does not end (a macro refers to itself); stopped");
            return false;
        }
        u32 position = static_cast<u32>(at - text);
        value.replace(position, 2, macros[at[1] - '0']);
    }
}

CommandLineOptions::CommandLineOptions(const Array<String>& arguments, Allocator& a)
    : data_dir(a),
      compile_for("win32", a),
      source_dir(a),
      bundle_dir(a),
      host(a),
      project(a),
      ini("settings.ini", a),
      editor_ini(a),
      recompile(a),
      broadcast_address(a),
      loopback_guard(a),
      refusal(a) {
    if (arguments.size() > 0)
        data_dir = directory_part_of(arguments[0], a);

    String macros[10] = {String(a), String(a), String(a), String(a), String(a),
                         String(a), String(a), String(a), String(a), String(a)};
    const u32 count = arguments.size();

    // No option takes an empty value: one that did would be taken as not
    // given (an empty -bundle-dir runs the game from -data-dir). The first
    // such value is kept as the refusal, which ends start-up. The network
    // overrides are refused where they are read, saying what they take
    // (network_settings.h).
    auto refuse_empty = [&](const char* option, const String& given, const String& value) {
        if (!value.empty() || !refusal.empty() || std::strcmp(option, "-broadcast-address") == 0 ||
            std::strcmp(option, "-loopback-guard") == 0)
            return;
        char text[256];
        if (given.empty())
            std::snprintf(text, sizeof text, "The option %s was given an empty value", option);
        else
            std::snprintf(text, sizeof text,
                          "The option %s was given \"%.64s\", which is empty once its macros are substituted", option,
                          given.c_str());
        refusal = text;
    };

    // Takes the value after option i as it stands; false (and a message)
    // when the command line ends before it.
    auto value_of = [&](u32 i, String& out) -> bool {
        if (i + 1 >= count) {
            log_message(system_name, "option %s needs a value; ignored", arguments[i].c_str());
            return false;
        }
        out = arguments[i + 1];
        refuse_empty(arguments[i].c_str(), arguments[i + 1], out);
        return true;
    };

    u32 i = 1;
    while (i < count) {
        const String& arg = arguments[i];
        const char* s = arg.c_str();
        String value(a);
        auto is = [&](const char* name) { return std::strcmp(s, name) == 0; };

        if (is("--"))
            break;
        if (is("-compile")) { compile = true; ++i; continue; }
        if (is("-compiler-server")) { compiler_server = true; ++i; continue; }
        if (is("-continue")) { continue_flag = true; ++i; continue; }
        if (is("-hold")) { hold = true; ++i; continue; }
        if (is("-pumped")) { pumped = true; ++i; continue; }

        if (is("-rect")) {
            if (i + 4 >= count) {
                log_message(system_name, "option -rect needs four values; ignored");
                break;
            }
            i32 values[4];
            bool integers = true;
            for (u32 k = 0; k < 4; ++k) {
                bool whole = false;
                values[k] = int_of(arguments[i + 1 + k], &whole);
                refuse_empty("-rect", arguments[i + 1 + k], arguments[i + 1 + k]);
                integers = integers && whole;
            }
            if (integers) {
                rect_x = values[0];
                rect_y = values[1];
                rect_width = values[2];
                rect_height = values[3];
            } else {
                log_message(system_name,
                            "option -rect takes four integers (x y width height), not \"%.32s %.32s %.32s %.32s\"; "
                            "ignored",
                            arguments[i + 1].c_str(), arguments[i + 2].c_str(), arguments[i + 3].c_str(),
                            arguments[i + 4].c_str());
            }
            i += 5;
            continue;
        }

        if (s[0] == '-' && s[1] == '@') {
            if (!value_of(i, value))
                break;
            // The slot is the third character; anything after it is not read.
            if (s[2] >= '0' && s[2] <= '9')
                macros[s[2] - '0'] = value;
            else
                log_message(system_name, "macro option %s has no digit after -@; ignored", s);
            i += 2;
            continue;
        }

        // Options with one value.
        bool known = true;
        if (is("-data-dir") || is("-compile-for") || is("-source-dir") || is("-bundle-dir") || is("-ini") ||
            is("-editor-ini") || is("-host") || is("-project") || is("-bundled-project") ||
            is("-broadcast-address") || is("-loopback-guard")) {
            if (!value_of(i, value))
                break;
            substitute_macros(value, macros);
            refuse_empty(s, arguments[i + 1], value);
            // The same as substituting in value + ".ini": the suffix holds no
            // macro reference and cannot complete one.
            if (is("-ini") || is("-editor-ini"))
                value.append(".ini");
            if (is("-data-dir")) data_dir = value;
            else if (is("-compile-for")) { compile = true; compile_for = value; }
            else if (is("-source-dir")) source_dir = value;
            else if (is("-bundle-dir")) bundle_dir = value;
            else if (is("-ini")) ini = value;
            else if (is("-editor-ini")) editor_ini = value;
            else if (is("-host")) host = value;
            else if (is("-project")) { project = value; project_from_bundles = false; }
            else if (is("-bundled-project")) { project = value; project_from_bundles = true; }
            else if (is("-broadcast-address")) { broadcast_address = value; broadcast_address_given = true; }
            else { loopback_guard = value; loopback_guard_given = true; }
        } else if (is("-wait") || is("-wait-after-error") || is("-window") || is("-port") || is("-recompile")) {
            if (!value_of(i, value))
                break;
            if (is("-wait")) wait = static_cast<f32>(std::atof(value.c_str()));
            else if (is("-wait-after-error")) wait_after_error = static_cast<f32>(std::atof(value.c_str()));
            else if (is("-window")) window = std::strtoll(value.c_str(), nullptr, 10);
            else if (is("-port")) port = int_of(value);
            else recompile.push_back(value);
        } else {
            known = false;
        }
        i += known ? 2 : 1;
    }
}

bool CommandLineOptions::uses_bundles() const {
    if (!host.empty() && !project.empty())
        return project_from_bundles;
    return !bundle_dir.empty();
}

String CommandLineOptions::content_root() const { return uses_bundles() ? bundle_dir : data_dir; }

void get_command_line_arguments(Array<String>& out) {
    // The kernel keeps the process's arguments as NUL-separated bytes.
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f)
        return;
    char chunk[1024];
    Array<char> bytes(out.allocator());
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        for (size_t k = 0; k < n; ++k)
            bytes.push_back(chunk[k]);
    std::fclose(f);
    u32 start = 0;
    for (u32 k = 0; k < bytes.size(); ++k) {
        if (bytes[k] != 0)
            continue;
        out.push_back(String(bytes.data() + start, out.allocator()));
        start = k + 1;
    }
}

}  // namespace torven
