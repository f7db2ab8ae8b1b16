// The table of log lines (docs/log_lines.md) kept complete: every line the
// engine's sources (src/ and platform/) log under the parts the table
// covers, log_message with the part and the text written out, has a row
// that can be that line, and every row is a line some such call logs. A
// line the table lacks, or a row no source prints any more, fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// The parts the table covers.
const std::set<std::string> covered = {"Script", "World", "resources", "RenderConfig"};

struct Logged {
    std::string system;
    std::string text;   // as written in the source, escapes kept
    std::string place;  // file
};

// The string literal at code[at] ('"'), its text as written; at moves past it.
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

std::size_t skip_blanks(const std::string& code, std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at])))
        ++at;
    return at;
}

// Every log_message("<part>", "<text>" ...) of the sources, adjacent
// literals of the text joined.
std::vector<Logged> logged_lines() {
    std::vector<Logged> found;
    for (const char* folder : {"src", "platform"})
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h")
                continue;
            const std::string code = lex(read_text_file(entry.path().string())).code;
            for (std::size_t at = code.find("log_message("); at != std::string::npos;
                 at = code.find("log_message(", at + 1)) {
                std::size_t i = skip_blanks(code, at + 12);
                if (i >= code.size() || code[i] != '"')
                    continue;
                const std::string system = literal_at(code, i);
                i = skip_blanks(code, i);
                if (i >= code.size() || code[i] != ',' || !covered.count(system))
                    continue;
                i = skip_blanks(code, i + 1);
                std::string text;
                while (i < code.size() && code[i] == '"') {
                    text += literal_at(code, i);
                    i = skip_blanks(code, i);
                }
                if (!text.empty())
                    found.push_back({system, text, fs::relative(entry.path(), root).string()});
            }
        }
    return found;
}

struct Row {
    std::string system;
    std::string message;
    int line;
};

std::vector<Row> table_rows() {
    static const std::regex row(R"(^\| `\[([A-Za-z0-9_]+)\] ([^`]+)` \|)");
    std::vector<Row> rows;
    int number = 0;
    for (const std::string& line : split_lines(read_text_file((root / "docs/log_lines.md").string()))) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, row))
            rows.push_back({m[1], m[2], number});
    }
    return rows;
}

bool meets(const Row& row, const Logged& logged) {
    return row.system == logged.system &&
           lines_detail::can_meet(lines_detail::quoted_pattern(row.message), lines_detail::literal_pattern(logged.text));
}

TEST(LogLines, TheTableHoldsEveryLineOfItsPartsAndNoOther) {
    const std::vector<Logged> logged = logged_lines();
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
