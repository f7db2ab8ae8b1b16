// The table of log lines (docs/log_lines.md) kept complete: every line the
// engine's sources (src/ and platform/) log under the parts the table
// covers has a row that can be that line, and every row is a line some such
// call logs. A line the table lacks, or a row no source prints any more,
// fails. The lines are found where they are written out: log_message with
// the part (a literal, or a file's own constant such as system_name) and the
// text; the few helpers that take the text or the part from their callers
// (a script callback's error line, a settings reader's mistakes, a blob's
// refused chunks) are followed to the callers that name them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "doc_pages.h"
#include "engine_lines.h"
#include "source_lexer.h"

namespace torven::test {
namespace {

namespace fs = std::filesystem;

const fs::path root = VANTOR_SOURCE_DIR;

// The parts the table covers; the page says why the others are left out.
const std::set<std::string> covered = {
    "Script",       "World",       "resources",       "RenderConfig", "Lua",           "Network",
    "LanLobby",     "LanLobbyBrowser", "LanTransport", "Connection",  "ResourceGenerator", "physics",
    "ParticleEffect", "Particles", "sound",           "Settings",     "SaveSystem",    "Window",
    "Application",  "CommandLine", "AI",              "Flow",         "Animation",     "Material",
    "ShadingEnvironment", "ShaderManager", "ShaderLibraryLoader", "RenderInterface"};

// Helpers that log a text their callers give, under a part of their own:
// the call, the argument (from 0) that holds the text, and the part.
struct TextHelper {
    const char* call;
    std::size_t argument;
    const char* system;
};
const TextHelper text_helpers[] = {
    {"call_script_callback", 2, "Lua"},
    {"call_and_report", 2, "Lua"},
    {"stop_uses", 2, "Application"},
};

// Files whose lines go out under a part their callers name: the call that
// names it, the argument that holds it, and the file. "ConfigReader" is a
// reader's construction (ConfigReader reader(tree, part, subject)).
struct PartHelper {
    const char* call;
    std::size_t argument;
    const char* file;
};
const PartHelper part_helpers[] = {
    {"ConfigReader", 1, "src/foundation/config/config_reader.cpp"},
    {"ConfigReader", 1, "src/foundation/config/config_reader.h"},
    {"blob_accept_chunk", 3, "src/network/data_blob.cpp"},
    {"with_user_settings", 2, "src/render/render_settings.cpp"},
};

// Files that report on a reader another file makes, and that file.
const std::map<std::string, std::string> readers_given = {
    {"src/render/generators/fullscreen_pass.cpp", "src/render/resource_generator.cpp"}};

// The files that log a text they were given (the helpers above, and a
// reader's report): their log calls without a literal text are not lines.
const std::set<std::string> forwarding_files = {
    "src/script_api/script_callback.cpp", "src/script/script_call.cpp",
    "src/application/application_resource_users.cpp", "src/foundation/config/config_reader.h"};

struct Logged {
    std::string system;
    std::string text;   // as written in the source, escapes kept
    std::string place;  // file
    std::string pattern;
};

struct Source {
    std::string place;  // relative to the source root
    std::string code;   // without comments
};

std::vector<Source> sources() {
    std::vector<Source> found;
    for (const char* folder : {"src", "platform"})
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".cpp" || extension == ".h")
                found.push_back({fs::relative(entry.path(), root).generic_string(),
                                 lex(read_text_file(entry.path().string())).code});
        }
    return found;
}

// The literal at code[at] ('"'), its text as written; at moves past it.
std::string literal_at(const std::string& code, std::size_t& at) {
    std::string text;
    std::size_t i = at + 1;
    while (i < code.size() && code[i] != '"') {
        if (code[i] == '\\' && i + 1 < code.size())
            text += code[i++];
        text += code[i++];
    }
    at = i + 1;
    return text;
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skip_blanks(const std::string& code, std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at])))
        ++at;
    return at;
}

// The text of the file's constant name = "text", if it has one.
std::optional<std::string> constant_text(const std::string& code, const std::string& name) {
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        if ((at > 0 && is_word(code[at - 1])) || is_word(code[at + name.size()]))
            continue;
        std::size_t i = skip_blanks(code, at + name.size());
        if (i >= code.size() || code[i] != '=' || code[i + 1] == '=')
            continue;
        i = skip_blanks(code, i + 1);
        if (i < code.size() && code[i] == '"')
            return literal_at(code, i);
    }
    return std::nullopt;
}

// The arguments of the call whose '(' is at code[open], each as written,
// split at the commas outside brackets and literals.
std::vector<std::string> call_arguments(const std::string& code, std::size_t open) {
    std::vector<std::string> arguments(1);
    int depth = 0;
    for (std::size_t i = open + 1; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            const std::size_t from = i;
            for (++i; i < code.size() && code[i] != c; ++i)
                i += code[i] == '\\';
            arguments.back() += code.substr(from, i + 1 - from);
            continue;
        }
        if (depth == 0 && c == ')')
            break;
        if (depth == 0 && c == ',') {
            arguments.emplace_back();
            continue;
        }
        depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
        arguments.back() += c;
    }
    return arguments;
}

// An argument that is adjacent literals alone: their text joined; else
// nothing.
std::optional<std::string> literal_text(const std::string& argument) {
    std::size_t i = argument.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || argument[i] != '"')
        return std::nullopt;
    std::string text;
    while (i < argument.size() && argument[i] == '"') {
        text += literal_at(argument, i);
        i = argument.find_first_not_of(" \t\r\n", i);
    }
    if (i != std::string::npos)
        return std::nullopt;
    return text;
}

// The parts an argument can name: its literals, and the names of the file's
// own constants (const char* system_name = "Settings"). unresolved is set
// for a name that is neither such a constant nor nullptr.
std::set<std::string> parts_named(const std::string& argument, const std::string& code, bool& unresolved) {
    static const std::regex piece(R"xx("([^"\\]*)"|\b([A-Za-z_][A-Za-z_0-9]*)\b)xx");
    std::set<std::string> parts;
    // Of "a ? b : c" the choices alone.
    const std::size_t choice = argument.find('?');
    const std::string named = choice == std::string::npos ? argument : argument.substr(choice + 1);
    for (std::sregex_iterator it(named.begin(), named.end(), piece), end; it != end; ++it) {
        if ((*it)[1].matched) {
            parts.insert((*it)[1]);
            continue;
        }
        const std::string name = (*it)[2];
        if (name == "nullptr" || name == "const" || name == "char")
            continue;
        if (const std::optional<std::string> text = constant_text(code, name))
            parts.insert(*text);
        else
            unresolved = true;
    }
    return parts;
}

// Where each call of name (a whole word followed by '(') opens its arguments.
std::vector<std::size_t> calls_of(const std::string& code, const std::string& name) {
    std::vector<std::size_t> found;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        if (at > 0 && is_word(code[at - 1]))
            continue;
        std::size_t i = at + name.size();
        while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i])))
            ++i;
        if (i < code.size() && code[i] == '(')
            found.push_back(i);
    }
    return found;
}

// Where each construction of a reader (ConfigReader name(...)) opens its
// arguments.
std::vector<std::size_t> reader_constructions(const std::string& code) {
    std::vector<std::size_t> found;
    const std::string type = "ConfigReader";
    for (std::size_t at = code.find(type); at != std::string::npos; at = code.find(type, at + 1)) {
        if ((at > 0 && is_word(code[at - 1])) || at + type.size() >= code.size() ||
            !std::isspace(static_cast<unsigned char>(code[at + type.size()])))
            continue;
        std::size_t i = skip_blanks(code, at + type.size());
        const std::size_t name = i;
        while (i < code.size() && is_word(code[i]))
            ++i;
        i = skip_blanks(code, i);
        if (i > name && i < code.size() && code[i] == '(')
            found.push_back(i);
    }
    return found;
}

// Every line the sources log under a covered part. Problems (a log call
// whose part or text the check cannot tell) go to trouble.
std::vector<Logged> logged_lines(std::vector<std::string>& trouble) {
    const std::vector<Source> all = sources();
    // The parts each part helper's callers name.
    std::map<std::string, std::set<std::string>> forwarded;  // file -> parts
    std::map<std::string, std::set<std::string>> readers;    // file -> parts of the readers it makes
    for (const PartHelper& helper : part_helpers)
        for (const Source& source : all) {
            const bool reader = std::string(helper.call) == "ConfigReader";
            for (std::size_t open : reader ? reader_constructions(source.code) : calls_of(source.code, helper.call)) {
                const std::vector<std::string> arguments = call_arguments(source.code, open);
                if (arguments.size() <= helper.argument || arguments[helper.argument].find("char*") != std::string::npos)
                    continue;  // the declaration of a function of that name
                bool unresolved = false;
                const std::set<std::string> parts = parts_named(arguments[helper.argument], source.code, unresolved);
                forwarded[helper.file].insert(parts.begin(), parts.end());
                if (reader)
                    readers[source.place].insert(parts.begin(), parts.end());
                const bool own = source.place == helper.file ||
                                 std::any_of(std::begin(part_helpers), std::end(part_helpers),
                                             [&](const PartHelper& h) { return source.place == h.file; });
                if (unresolved && !own)
                    trouble.push_back(source.place + ": " + helper.call + " is given a part the check cannot tell: " +
                                      arguments[helper.argument]);
            }
        }
    std::vector<Logged> found;
    auto add = [&](const std::set<std::string>& parts, const std::string& text, const std::string& place) {
        for (const std::string& part : parts)
            if (covered.count(part))
                found.push_back({part, text, place, lines_detail::literal_pattern(text)});
    };
    for (const Source& source : all) {
        const std::string& code = source.code;
        for (std::size_t open : calls_of(code, "log_message")) {
            const std::vector<std::string> arguments = call_arguments(code, open);
            if (arguments.size() < 2 || arguments[0].find("char*") != std::string::npos)
                continue;  // the declaration
            bool unresolved = false;
            std::set<std::string> parts = parts_named(arguments[0], code, unresolved);
            if (unresolved) {
                if (!forwarded.count(source.place)) {
                    trouble.push_back(source.place + ": a log line under a part the check cannot tell: " +
                                      arguments[0]);
                    continue;
                }
                parts = forwarded[source.place];
            }
            const std::optional<std::string> text = literal_text(arguments[1]);
            if (!text) {
                if (!forwarding_files.count(source.place))
                    trouble.push_back(source.place + ": a log line whose text is no literal: " + arguments[1]);
                continue;
            }
            add(parts, *text, source.place);
        }
        for (const TextHelper& helper : text_helpers)
            for (std::size_t open : calls_of(code, helper.call)) {
                const std::vector<std::string> arguments = call_arguments(code, open);
                if (arguments.size() > helper.argument)
                    if (const std::optional<std::string> text = literal_text(arguments[helper.argument]))
                        add({helper.system}, *text, source.place);
            }
        // A reader's report: under the parts of the readers the file makes,
        // or of the callers of its part helper.
        for (std::size_t open : calls_of(code, "report")) {
            const std::size_t name = code.rfind("report", open);
            if (name == 0 || (code[name - 1] != '.' && code[name - 1] != '>'))
                continue;
            const std::vector<std::string> arguments = call_arguments(code, open);
            const std::optional<std::string> text = arguments.size() > 1 ? literal_text(arguments[1]) : std::nullopt;
            if (!text)
                continue;
            std::set<std::string> parts = readers[source.place];
            if (readers_given.count(source.place))
                parts = readers[readers_given.at(source.place)];
            if (forwarded.count(source.place))
                parts.insert(forwarded[source.place].begin(), forwarded[source.place].end());
            if (parts.empty())
                trouble.push_back(source.place + ": a reader's report under a part the check cannot tell: " + *text);
            add(parts, *text, source.place);
        }
    }
    return found;
}

struct Row {
    std::string system;
    std::string message;
    int line;
    std::string pattern;
};

std::vector<Row> table_rows() {
    static const std::regex row(R"(^\| `\[([A-Za-z0-9_]+)\] ([^`]+)` \|)");
    std::vector<Row> rows;
    int number = 0;
    for (const std::string& line : split_lines(read_text_file((root / "docs/log_lines.md").string()))) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, row))
            rows.push_back({m[1], m[2], number, lines_detail::quoted_pattern(m[2])});
    }
    return rows;
}

bool meets(const Row& row, const Logged& logged) {
    return row.system == logged.system &&
           lines_detail::can_meet(row.pattern, logged.pattern);
}

TEST(LogLines, TheTableHoldsEveryLineOfItsPartsAndNoOther) {
    std::vector<std::string> trouble;
    const std::vector<Logged> logged = logged_lines(trouble);
    for (const std::string& problem : trouble)
        ADD_FAILURE() << problem;
    const std::vector<Row> rows = table_rows();
    ASSERT_GT(logged.size(), 100u) << "the sources' log lines were not found";
    ASSERT_GT(rows.size(), 100u) << "the table's rows were not found";
    for (const Logged& line : logged) {
        bool held = false;
        for (const Row& row : rows)
            held = held || meets(row, line);
        EXPECT_TRUE(held) << "docs/log_lines.md has no row for [" << line.system << "] " << line.text << " ("
                          << line.place << ")";
    }
    for (const Row& row : rows) {
        bool printed = false;
        for (const Logged& line : logged)
            printed = printed || meets(row, line);
        EXPECT_TRUE(printed) << "docs/log_lines.md:" << row.line << ": no source logs [" << row.system << "] "
                             << row.message;
    }
}

}  // namespace
}  // namespace torven::test
