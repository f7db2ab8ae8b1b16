#pragma once
// The game makers' documents as the documents' tests read them: their
// listings (indented or fenced blocks of code), each with the mark that says
// how it is kept true, and the examples of the script reference.
//
// A listing's mark is an HTML comment on the last line before it that is not
// blank, which the rendered page does not show:
//   <!-- listing: lua -->              run by the check game
//   <!-- listing: content NAME.TYPE --> a resource the check game builds and loads
//   <!-- listing: settings -->         the settings file the check game runs with
//   <!-- listing: file PATH -->        the file PATH of the checkout, shown whole
//   <!-- listing: part of PATH -->     lines of the file PATH of the checkout
//   <!-- listing: log -->              lines the engine prints
//   <!-- listing: ending CHANGE -->    all the first game prints when its start-up ends, CHANGE
//                                      being "with -ini NAME", "with KEY = VALUE" (its
//                                      settings so changed) or "without KEY"
//   <!-- listing: names TABLE -->      an input name table of the engine
//   <!-- listing: shell -->            a command to type, not run
//   <!-- listing: run by PATH -->      run by the test PATH, which reads it from the page
// An example is the code span after "Example: " in a page.
//
//   for (const Listing& listing : read_listings(page)) ...

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace torven::test {

// The pages for game makers, relative to the checkout's docs/.
inline const std::vector<std::string>& game_maker_pages() {
    static const std::vector<std::string> pages = {"first_game.md",       "authoring.md", "script_reference.md",
                                                   "index.md",            "troubleshooting.md",
                                                   "input_names.md",      "log_lines.md"};
    return pages;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Builds the content folder source into output with the content tool at
// `tool` (`tool build source output`), its output going to the file log;
// its exit code (-1 when it did not exit), its output in out.
inline int build_content(const std::string& tool, const std::string& source, const std::string& output,
                         const std::string& log, std::string& out) {
    const std::string command = "'" + tool + "' build '" + source + "' '" + output + "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    out = read_text_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A line without its leading and trailing blanks.
inline std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// A trimmed line that is a comment of a settings, package or Lua file.
inline bool is_comment(const std::string& line) {
    return line.rfind("//", 0) == 0 || line.rfind("#", 0) == 0 || line.rfind("--", 0) == 0;
}

struct Listing {
    std::string place;  // "page:line" of its first line
    std::string mark;   // what follows "listing: " in its mark; empty without one
    std::vector<std::string> lines;
    // An example's lines that it prints, in order (see read_examples).
    std::vector<std::string> prints;
};

namespace pages_detail {

inline bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }
inline bool indented(const std::string& line) { return line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0; }
inline std::string dedented(const std::string& line) {
    return line.substr(line.rfind("\t", 0) == 0 ? 1 : std::min<std::size_t>(4, line.size()));
}

// The mark above line `first` (0-based): the last line before it that is
// not blank, when it is a listing mark.
inline std::string mark_above(const std::vector<std::string>& lines, std::size_t first) {
    static const std::regex mark(R"(^<!-- listing: (.*) -->\s*$)");
    for (std::size_t i = first; i-- > 0;) {
        if (blank(lines[i]))
            continue;
        std::smatch m;
        return std::regex_match(lines[i], m, mark) ? std::string(m[1]) : std::string();
    }
    return "";
}

}  // namespace pages_detail

// The listings of a page (text), named by page.
inline std::vector<Listing> read_listings(const std::string& page, const std::string& text) {
    using namespace pages_detail;
    const std::vector<std::string> lines = split_lines(text);
    std::vector<Listing> listings;
    for (std::size_t i = 0; i < lines.size();) {
        if (lines[i].rfind("```", 0) == 0) {
            Listing listing{page + ":" + std::to_string(i + 2), mark_above(lines, i), {}, {}};
            std::size_t j = i + 1;
            for (; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j)
                listing.lines.push_back(lines[j]);
            listings.push_back(listing);
            i = j + 1;
        } else if (indented(lines[i]) && !blank(lines[i]) && (i == 0 || blank(lines[i - 1]))) {
            Listing listing{page + ":" + std::to_string(i + 1), mark_above(lines, i), {}, {}};
            std::size_t j = i;
            // Blank lines inside the block belong to it; those after it do not.
            for (; j < lines.size() && (indented(lines[j]) || blank(lines[j])); ++j)
                listing.lines.push_back(blank(lines[j]) ? "" : dedented(lines[j]));
            while (!listing.lines.empty() && listing.lines.back().empty())
                listing.lines.pop_back();
            listings.push_back(listing);
            i = j;
        } else {
            ++i;
        }
    }
    return listings;
}

// The examples of a page: the code span after each "Example: ", on one
// line of the page. An example prints nothing, or what the code spans
// after " prints " say, in order ("prints `a`, then `b`"): a line
// "[System] message" as the log shows it, any other line a line of the
// script's print (the log's "[Lua] " before it left out). A <placeholder>
// in a printed line stands for one value, "..." for text left out.
inline std::vector<Listing> read_examples(const std::string& page, const std::string& text) {
    static const std::regex example("Example: `([^`]+)`");
    static const std::regex printed("^ prints `([^`]+)`");
    static const std::regex next_printed("^,(?: then)? `([^`]+)`");
    const std::vector<std::string> lines = split_lines(text);
    std::vector<Listing> examples;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), example), end; it != end; ++it) {
            Listing listing{page + ":" + std::to_string(i + 1), "lua", {(*it)[1]}, {}};
            std::string rest = it->suffix();
            std::smatch m;
            for (const std::regex* form = &printed; std::regex_search(rest, m, *form); form = &next_printed) {
                listing.prints.push_back(m[1]);
                rest = m.suffix();
            }
            examples.push_back(listing);
        }
    return examples;
}

}  // namespace torven::test
