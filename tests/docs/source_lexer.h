#pragma once
// A light lexer of C++ sources for the documents' tests: the code without
// comments and the string literals, so that a test can find the keys the
// engine reads and the lines it can print.
//
//   const Lexed lexed = lex(read_file("src/world/world.cpp"));
//   for (const std::string& text : lexed.joined) ...

#include <cctype>
#include <string>
#include <vector>

namespace torven::test {

// The source without its comments (string and character literals kept), the
// texts of its string literals as written (escapes kept), and the same texts
// with literals that follow each other with only blanks between joined into
// one, as the compiler joins them ("a" "b" is "ab").
struct Lexed {
    std::string code;
    std::vector<std::string> strings;
    std::vector<std::string> joined;
};

namespace lexer_detail {
// Joins the literal just added to the one before when only blanks came
// between them in the code (joined_until: where the code was when the one
// before ended), otherwise starts a new joined text.
inline void join(Lexed& out, std::size_t joined_until) {
    const bool follows = joined_until != std::string::npos && !out.joined.empty() &&
                         out.code.find_first_not_of(" \t\r\n", joined_until) == std::string::npos;
    if (follows)
        out.joined.back() += out.strings.back();
    else
        out.joined.push_back(out.strings.back());
}
}  // namespace lexer_detail

inline Lexed lex(const std::string& source) {
    Lexed out;
    // Where the code was when the last string literal ended: a literal that
    // starts after only blanks from there continues it.
    std::size_t joined_until = std::string::npos;
    std::size_t i = 0;
    const std::size_t n = source.size();
    while (i < n) {
        const char c = source[i];
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            const std::size_t end = source.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == 'R' && i + 1 < n && source[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(source[i - 1])) || source[i - 1] == '_'))) {
            const std::size_t open = source.find('(', i);
            // Appended rather than ")" + text, which g++ 12 at -O3 misreads as an overlapping copy
            // (the g++ build compiles the tests that include this for its warnings at -O2, where it
            // does not, and keeps them clear of it at -O3 too).
            std::string close = ")";
            close.append(source, i + 2, open - i - 2).push_back('"');
            const std::size_t end = source.find(close, open);
            const std::size_t stop = end == std::string::npos ? n : end + close.size();
            out.strings.push_back(source.substr(open + 1, (end == std::string::npos ? n : end) - open - 1));
            lexer_detail::join(out, joined_until);
            out.code.append(source, i, stop - i);
            joined_until = out.code.size();
            i = stop;
        } else if (c == '"' || c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            while (j < n && source[j] != c && source[j] != '\n') {
                if (source[j] == '\\' && j + 1 < n) {
                    text += source[j];
                    ++j;
                }
                text += source[j];
                ++j;
            }
            if (c == '"') {
                out.strings.push_back(text);
                lexer_detail::join(out, joined_until);
            }
            out.code.append(source, i, j + 1 - i);
            if (c == '"')
                joined_until = out.code.size();
            i = j + 1;
        } else {
            out.code += c;
            ++i;
        }
    }
    return out;
}

}  // namespace torven::test
