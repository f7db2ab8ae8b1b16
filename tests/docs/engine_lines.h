#pragma once
// The lines the engine can print, as the documents' tests check the lines a
// page quotes: every string literal of the engine's sources (src/ and
// platform/, adjacent literals joined) is a possible line or part of one,
// its printf conversions standing for any text. A quoted line may stand for
// text of its own: a <placeholder> for one value (a conversion of the
// literal, or a name or number in its text), "..." for text left out. A
// quoted line can be printed when some literal and the line can be the same
// text.
//
//   const EngineLines lines(source_root);
//   EXPECT_TRUE(lines.can_print("[World] unit \"x\" is not loaded"));

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_pages.h"
#include "source_lexer.h"

namespace torven::test {

namespace lines_detail {

// In a literal's pattern: a printf conversion, which may hold any text.
constexpr char conversion = '\x01';
// In a quoted line's pattern: "...", any text left out; and a
// <placeholder>, which stands for one value: a conversion of the literal,
// or text of it without blanks (a name, a number).
constexpr char left_out = '\x02';
constexpr char placeholder = '\x03';

// The length of the printf conversion at text[at] ('%'), or 0 when there
// is none: flags, width, precision, length and the conversion letter.
inline std::size_t conversion_length(const std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    auto skip = [&](const char* set) {
        while (i < text.size() && std::strchr(set, text[i]) && text[i])
            ++i;
    };
    skip("-+ #0");
    skip("0123456789*");
    if (i < text.size() && text[i] == '.') {
        ++i;
        skip("0123456789*");
    }
    skip("hlLzjt");
    return i < text.size() && text[i] && std::strchr("diouxXeEfFgGaAcsp", text[i]) ? i + 1 - at : 0;
}

// A C literal's text (escapes as written) as a pattern: escapes read, each
// printf conversion a `conversion`, "%%" a '%'.
inline std::string literal_pattern(const std::string& text) {
    std::string pattern;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            pattern += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            pattern += '%';
            ++i;
        } else if (const std::size_t n = c == '%' ? conversion_length(text, i) : 0) {
            pattern += conversion;
            i += n - 1;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

inline std::string quoted_pattern(const std::string& line) {
    static const std::regex value(R"(<[^<>]+>)");
    static const std::regex dots(R"(\.\.\.)");
    return std::regex_replace(std::regex_replace(line, value, std::string(1, placeholder)), dots,
                              std::string(1, left_out));
}

inline bool is_fixed(char c) { return c != conversion && c != left_out && c != placeholder; }

inline std::size_t fixed_characters(const std::string& pattern) {
    std::size_t n = 0;
    for (char c : pattern)
        n += is_fixed(c);
    return n;
}

// Whether the quoted line's pattern q and a literal's pattern l can be the
// same text.
inline bool can_meet(const std::string& q, const std::string& l) {
    // Quick refusals: the fixed text before the first stand-in of each must
    // agree, and so must the fixed text after the last.
    for (std::size_t i = 0; i < q.size() && i < l.size() && is_fixed(q[i]) && is_fixed(l[i]); ++i)
        if (q[i] != l[i])
            return false;
    for (std::size_t i = 1; i <= q.size() && i <= l.size() && is_fixed(q[q.size() - i]) && is_fixed(l[l.size() - i]);
         ++i)
        if (q[q.size() - i] != l[l.size() - i])
            return false;
    // meets[i][j]: q from i and l from j can be the same text.
    std::vector<std::vector<char>> meets(q.size() + 1, std::vector<char>(l.size() + 1, 0));
    for (std::size_t i = q.size() + 1; i-- > 0;)
        for (std::size_t j = l.size() + 1; j-- > 0;) {
            bool ok = i == q.size() && j == l.size();
            const bool more_q = i < q.size(), more_l = j < l.size();
            if (more_q && q[i] == left_out)
                ok = meets[i + 1][j] || (more_l && meets[i][j + 1]);
            else if (more_q && q[i] == placeholder)
                ok = meets[i + 1][j] || (more_l && l[j] != ' ' && meets[i][j + 1]);
            else if (more_l && l[j] == conversion)
                ok = meets[i][j + 1] || (more_q && meets[i + 1][j]);
            else if (more_q && more_l)
                ok = q[i] == l[j] && meets[i + 1][j + 1];
            meets[i][j] = ok;
        }
    return meets[0][0] != 0;
}

}  // namespace lines_detail

class EngineLines {
public:
    explicit EngineLines(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        for (const char* folder : {"src", "platform"})
            for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
                const std::string extension = entry.path().extension().string();
                if (extension != ".cpp" && extension != ".h")
                    continue;
                for (const std::string& text : lex(read_text_file(entry.path().string())).joined) {
                    words_.insert(text);
                    // One pattern per line the literal prints.
                    std::istringstream lines(lines_detail::literal_pattern(text));
                    for (std::string pattern; std::getline(lines, pattern);)
                        // A literal of little fixed text ("%s: %s", "[%s] %s")
                        // would meet any line: it shows no line of its own.
                        if (lines_detail::fixed_characters(pattern) >= 8)
                            patterns_.push_back(pattern);
                }
            }
    }

    // Whether the engine can print the quoted line: "[System] message" (the
    // system a literal of the sources, the message one some literal can be)
    // or a message alone.
    bool can_print(const std::string& line) const {
        static const std::regex system_line(R"(^\[([A-Za-z0-9_]+)\] (.*)$)");
        std::smatch m;
        std::string message = line;
        if (std::regex_match(line, m, system_line)) {
            if (!words_.count(m[1]))
                return false;
            message = m[2];
        }
        const std::string quoted = lines_detail::quoted_pattern(message);
        // A short literal that holds less than half the line's own text is
        // a frame for many lines ("%s refused: %s"), not this one.
        const std::size_t own = lines_detail::fixed_characters(quoted);
        for (const std::string& pattern : patterns_) {
            const std::size_t fixed = lines_detail::fixed_characters(pattern);
            if ((fixed >= 20 || 2 * fixed >= own) && lines_detail::can_meet(quoted, pattern))
                return true;
        }
        return false;
    }

private:
    std::set<std::string> words_;
    std::vector<std::string> patterns_;
};

}  // namespace torven::test
