// The game makers' documents kept true: every listing of their pages is
// marked with how it is checked (doc_pages.h), and checked so:
// - the Lua listings and the script reference's examples run in the check
//   game, one a frame, with nothing logged but what an example says it
//   prints (a listing may assert what it shows); the how-to pages'
//   examples with them; the content listings are built by `vantor_content` and loaded
//   (units spawned, levels loaded) by it; the settings listing is the file
//   it runs with;
// - a listing of a file of the checkout is that file (comments and blank
//   lines aside), a part of one is lines of it;
// - every log line the pages quote ([System] message, and log listings) is a
//   line the engine can print (engine_lines.h), and what the first game
//   prints when a change of its settings or command line ends its start-up
//   is all its ending listings show;
// - the input name tables are the engine's.
// The check game (tests/docs/docs_game) is the sample's content with a main
// script of its own that runs the listings (its comment says how) and, at
// its end, names every module and function the engine registers: the index
// (docs/index.md) and the script reference must name each of them, and
// nothing that is not one.
//
// The check game also shows what the settings reference says of other
// settings files: the content tool copies only settings.ini into the
// content, and `-ini NAME` reads NAME.ini of the content folder (the
// sample's own settings.ini beside it starts another game).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "doc_pages.h"
#include "engine_lines.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace torven::test {
namespace {

namespace fs = std::filesystem;

const fs::path root = VANTOR_SOURCE_DIR;

std::string kind_of(const Listing& listing) { return listing.mark.substr(0, listing.mark.find(' ')); }
std::string argument_of(const Listing& listing) {
    const std::size_t blank = listing.mark.find(' ');
    return blank == std::string::npos ? "" : listing.mark.substr(blank + 1);
}

std::vector<Listing> all_listings() {
    std::vector<Listing> listings;
    for (const std::string& page : game_maker_pages()) {
        const std::string text = read_text_file((root / "docs" / page).string());
        for (const Listing& listing : read_listings(page, text))
            listings.push_back(listing);
    }
    return listings;
}

// The examples of the pages and of the how-to pages.
std::vector<Listing> all_examples() {
    std::vector<std::string> pages = game_maker_pages();
    std::vector<std::string> how_tos;
    for (const auto& entry : fs::directory_iterator(root / "docs/howto"))
        if (entry.path().extension() == ".md")
            how_tos.push_back("howto/" + entry.path().filename().string());
    std::sort(how_tos.begin(), how_tos.end());
    pages.insert(pages.end(), how_tos.begin(), how_tos.end());
    std::vector<Listing> examples;
    for (const std::string& page : pages)
        for (const Listing& example : read_examples(page, read_text_file((root / "docs" / page).string())))
            examples.push_back(example);
    return examples;
}

// Whether the check game's log line is the line an example says it prints
// (doc_pages.h): "[System] message" as it stands, a line of print without
// the log's "[Lua] ".
bool prints_as_shown(const std::string& shown, const std::string& logged) {
    static const std::regex system_line(R"(^\[[A-Za-z0-9_]+\] )");
    const std::string line = std::regex_search(shown, system_line) ? shown : "[Lua] " + shown;
    return lines_detail::can_meet(lines_detail::quoted_pattern(line), logged);
}

// The lines of a listing or file that are neither blank nor comments,
// trimmed.
std::vector<std::string> content_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        const std::string text = trimmed(line);
        if (!text.empty() && !is_comment(text))
            kept.push_back(text);
    }
    return kept;
}

TEST(DocumentListings, EveryListingIsMarkedWithHowItIsChecked) {
    static const std::set<std::string> kinds = {"lua", "content", "settings", "file", "part",
                                                "log", "ending", "names", "shell", "run"};
    std::set<std::string> contents;
    int settings = 0;
    const std::vector<Listing> listings = all_listings();
    ASSERT_GE(listings.size(), 30u) << "the pages were not found";
    for (const Listing& listing : listings) {
        EXPECT_TRUE(kinds.count(kind_of(listing))) << listing.place << ": a listing without a mark (or with "
                                                   << "an unknown one: \"" << listing.mark << "\"); see doc_pages.h";
        if (kind_of(listing) == "content") {
            EXPECT_TRUE(contents.insert(argument_of(listing)).second)
                << listing.place << ": a second listing is " << argument_of(listing);
        }
        settings += kind_of(listing) == "settings";
        if (kind_of(listing) == "run") {
            // Run by a test of its own, which reads it from the page.
            const std::string test = argument_of(listing).substr(3);
            EXPECT_EQ(argument_of(listing).rfind("by ", 0), 0u) << listing.place;
            EXPECT_NE(read_text_file((root / test).string()).find("docs/script_reference.md"), std::string::npos)
                << listing.place << ": " << test << " does not read the page";
        }
    }
    EXPECT_EQ(settings, 1) << "one settings listing: the file the check game runs with";
}

TEST(DocumentListings, ListingsOfFilesShowTheirFiles) {
    for (const Listing& listing : all_listings()) {
        const std::string kind = kind_of(listing);
        if (kind != "file" && kind != "part")
            continue;
        const std::string path = kind == "file" ? argument_of(listing) : argument_of(listing).substr(3);
        ASSERT_EQ(argument_of(listing).rfind("of ", 0) == 0, kind == "part") << listing.place;
        ASSERT_TRUE(fs::is_regular_file(root / path)) << listing.place << ": no file " << path;
        const std::vector<std::string> file = content_lines(split_lines(read_text_file((root / path).string())));
        const std::vector<std::string> shown = content_lines(listing.lines);
        if (kind == "file") {
            EXPECT_EQ(shown, file) << listing.place << " does not show " << path << " as it is";
            continue;
        }
        for (const std::string& line : shown)
            EXPECT_NE(std::find(file.begin(), file.end(), line), file.end())
                << listing.place << ": " << path << " has no line " << line;
    }
}

TEST(DocumentListings, QuotedLogLinesAreLinesTheEngineCanPrint) {
    const EngineLines engine(root);
    // The matcher itself: lines of the sources are found whatever their
    // conversions hold, others are not.
    const struct {
        const char* line;
        bool printed;
    } rows[] = {
        {"[World] A world cannot be stepped while it is updating, spawning or running flow", true},
        {"[Settings] settings.ini: \"win32.renderer.vsync\" takes true or false, not the number 5; it is ignored",
         true},
        {"[Settings] settings.ini: \"<key>\" takes <what>, not <value>; it is ignored", true},
        {"[Settings] settings.ini: ... it is ignored", true},
        {"[Lua] The setting boot_script names no script", true},
        {"[World] A world can always be stepped", false},
        {"[Nowhere] A world cannot be stepped while it is updating, spawning or running flow", false},
        {"[Settings] settings.ini: \"<key>\" takes <what>, not <value>; it is kept", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(engine.can_print(row.line), row.printed) << row.line;
    // A quoted line may run over a line break of the page.
    static const std::regex quoted("`(\\[[A-Za-z0-9_]+\\] [^`]*)`");
    // What an example prints is checked by running it.
    std::set<std::string> run;
    for (const Listing& example : all_examples())
        run.insert(example.prints.begin(), example.prints.end());
    int checked = 0;
    for (const std::string& page : game_maker_pages()) {
        const std::string text = read_text_file((root / "docs" / page).string());
        for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it, ++checked) {
            // A line break of the page, and the blanks that indent the next
            // line, stand for one blank.
            static const std::regex line_break("\n[ \t]*");
            const std::string line = std::regex_replace((*it)[1].str(), line_break, " ");
            if (run.count(line))
                continue;
            const auto at = text.begin() + it->position();
            EXPECT_TRUE(engine.can_print(line)) << page << ":" << std::count(text.begin(), at, '\n') + 1 << ": " << line;
        }
    }
    for (const Listing& listing : all_listings())
        if (kind_of(listing) == "log")
            for (const std::string& line : listing.lines) {
                ++checked;
                EXPECT_TRUE(engine.can_print(line)) << listing.place << ": " << line;
            }
    EXPECT_GT(checked, 50);
}

// A start-up that ends runs in the folder that holds build/my_game, so its
// lines name the content folder as the pages' commands do.
std::string start_up_folder;
void enter_start_up_folder() {
    if (chdir(start_up_folder.c_str()) != 0)
        _exit(126);
}

// The first game's settings changed as an "ending" mark says ("with KEY =
// VALUE", "without KEY"); empty when the change names no key of them.
std::string changed_settings(const std::vector<std::string>& settings, const std::string& change) {
    static const std::regex with_key(R"(^with ([a-z_]+) = (.+)$)");
    static const std::regex without_key(R"(^without ([a-z_]+)$)");
    std::smatch m;
    const bool with = std::regex_match(change, m, with_key);
    if (!with && !std::regex_match(change, m, without_key))
        return "";
    std::string changed;
    bool found = false;
    for (const std::string& line : settings) {
        const bool named = line.rfind(m[1].str() + " = ", 0) == 0;
        found = found || named;
        if (!named)
            changed += line + "\n";
        else if (with)
            changed += m[1].str() + " = " + m[2].str() + "\n";
    }
    return found ? changed : "";
}

TEST(DocumentListings, StartUpsThatEndPrintWhatThePagesShow) {
    TempDirectory work;
    const fs::path game = work / "build/my_game";
    fs::create_directories(game.parent_path());
    fs::copy(VANTOR_FIRST_GAME_BUILT, game, fs::copy_options::recursive);
    const std::vector<std::string> settings = split_lines(read_text_file((game / "settings.ini").string()));

    // Each change once, however many pages show what it prints.
    std::map<std::string, std::vector<Listing>> shown;
    for (const Listing& listing : all_listings())
        if (kind_of(listing) == "ending")
            shown[argument_of(listing)].push_back(listing);
    ASSERT_GE(shown.size(), 4u);
    std::map<std::string, std::vector<std::string>> arguments;
    for (const auto& [change, listings] : shown) {
        static const std::regex with_ini(R"(^with -ini (\S+)$)");
        std::smatch m;
        if (std::regex_match(change, m, with_ini)) {
            arguments[change] = {"-data-dir", "build/my_game", "-ini", m[1]};
            continue;
        }
        const std::string changed = changed_settings(settings, change);
        ASSERT_NE(changed, "") << listings.front().place << ": \"" << change
                               << "\" is no change of the first game's settings";
        const std::string name = "ending" + std::to_string(arguments.size());
        std::ofstream(game / (name + ".ini")) << changed;
        arguments[change] = {"-data-dir", "build/my_game", "-ini", name};
    }

    // The runs side by side: each ends at start-up.
    start_up_folder = work.path();
    struct Run {
        std::string change;
        std::string log;
        pid_t pid;
    };
    std::vector<Run> runs;
    for (const auto& [change, args] : arguments) {
        const std::string log = work / ("ending" + std::to_string(runs.size()) + ".log");
        const pid_t pid = start_vantor(VANTOR_EXECUTABLE, args, work.path(), log, 120, &enter_start_up_folder);
        runs.push_back({change, log, pid});
    }
    for (const Run& run : runs) {
        EXPECT_EQ(wait_for_exit(run.pid), 255) << run.change;
        const std::vector<std::string> printed = split_lines(read_text_file(run.log));
        for (const Listing& listing : shown[run.change])
            EXPECT_EQ(listing.lines, printed)
                << listing.place << ": the first game " << run.change << " prints otherwise";
    }
}

// The check game's source: the sample's content, the check game's own files
// over it, the documents' content listings, their settings listing as
// docs.ini and their Lua listings and examples as docs/listings.lua.
struct CheckGame {
    std::vector<Listing> run;  // in the order of docs/listings.lua
    std::string settings;
};

std::string long_bracket(const std::string& code) {
    std::string level = "=";
    while (code.find("]" + level + "]") != std::string::npos)
        level += "=";
    return level;
}

std::string lua_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

CheckGame stage_check_game(const fs::path& source) {
    fs::copy(root / "sample/content", source, fs::copy_options::recursive);
    fs::copy(root / "tests/docs/docs_game", source, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    CheckGame game;
    const std::string package = read_text_file((source / "docs/listings.package").string());
    std::vector<Listing> listings = all_listings();
    for (const Listing& example : all_examples())
        listings.push_back(example);
    std::string lua = "-- The Lua listings and examples of the game makers' documents, written by\n"
                      "-- the documents' test for the check game.\nreturn {\n";
    for (const Listing& listing : listings) {
        std::string code;
        for (const std::string& line : listing.lines)
            code += line + "\n";
        const std::string kind = kind_of(listing);
        if (kind == "settings") {
            game.settings = code;
        } else if (kind == "content") {
            const std::string name = argument_of(listing);
            EXPECT_NE(package.find("\n" + name + "\n"), std::string::npos)
                << listing.place << ": docs/listings.package of the check game does not list " << name;
            fs::create_directories((source / name).parent_path());
            std::ofstream(source / name) << code;
            const std::string type = fs::path(name).extension().string();
            const std::string resource = name.substr(0, name.size() - type.size());
            if (type == ".unit" || type == ".level") {
                lua += "{ place = " + lua_text(listing.place) + ", " + type.substr(1) + " = " + lua_text(resource) +
                       " },\n";
                game.run.push_back(listing);
            }
        } else if (kind == "lua") {
            const std::string level = long_bracket(code);
            lua += "{ place = " + lua_text(listing.place) + ", code = [" + level + "[\n" + code + "]" + level +
                   "] },\n";
            game.run.push_back(listing);
        }
    }
    std::ofstream(source / "docs/listings.lua") << lua << "}\n";
    std::ofstream(source / "docs.ini") << game.settings;
    return game;
}

// What the check game's log says.
struct CheckGameLog {
    std::map<int, std::vector<std::string>> lines_of;  // by listing number, from 1
    std::set<int> ended;
    std::vector<std::string> stray;       // lines outside every listing
    std::set<std::string> modules;        // "World"
    std::set<std::string> callables;      // "Vector3"
    std::set<std::string> functions;      // "World.update"
    std::set<std::string> globals;        // "print"
    bool done = false;
};

CheckGameLog read_check_game_log(const std::string& text) {
    static const std::regex marker(R"(^\[Lua\] docs: listing (\d+) (begins|ends)$)");
    static const std::regex registered(R"(^\[Lua\] docs: (module|callable|function|global) (\S+)$)");
    static const std::regex save_thread(R"(^\[SaveSystem\] (Saving|Loading) \S+$)");
    CheckGameLog log;
    int current = 0;
    for (const std::string& line : split_lines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, marker)) {
            current = m[2] == "begins" ? std::stoi(m[1]) : 0;
            if (m[2] == "ends")
                log.ended.insert(std::stoi(m[1]));
        } else if (std::regex_match(line, m, registered)) {
            const std::string kind = m[1];
            (kind == "module" ? log.modules : kind == "callable" ? log.callables
                                            : kind == "function" ? log.functions
                                                                 : log.globals)
                .insert(m[2]);
        } else if (line == "[Lua] docs: done") {
            log.done = true;
        } else if (std::regex_search(line, save_thread)) {
            // The save system's thread names each save and load it starts,
            // at a moment of its own (the SaveSystem entries say so).
        } else if (current) {
            log.lines_of[current].push_back(line);
        } else {
            log.stray.push_back(line);
        }
    }
    return log;
}

// The functions the index links to, as "Module.name", and its links that
// lead nowhere in the script reference.
struct Index {
    std::set<std::string> modules;
    std::set<std::string> functions;
    std::vector<std::string> broken;
};

// The anchor a heading gets: lower case, without punctuation but '-' and
// '_', blanks made '-'.
std::string anchor_of(const std::string& heading) {
    std::string anchor;
    for (char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// The script reference's entries ("### World.update(world, [dt])" is
// World.update) and the anchors of its headings.
struct Reference {
    std::set<std::string> functions;
    std::set<std::string> anchors;
};

Reference read_reference() {
    static const std::regex heading(R"(^(#+) (.*)$)");
    static const std::regex entry(R"(^([A-Za-z0-9_]+)(\.([A-Za-z0-9_<>]+))?\()");
    Reference reference;
    std::map<std::string, int> seen;
    for (const std::string& line : split_lines(read_text_file((root / "docs/script_reference.md").string()))) {
        std::smatch m;
        if (!std::regex_match(line, m, heading))
            continue;
        std::string anchor = anchor_of(m[2]);
        const int times = seen[anchor]++;
        reference.anchors.insert(times ? anchor + "-" + std::to_string(times) : anchor);
        const std::string text = m[2];
        if (m[1] != "###")
            continue;
        // An entry may name several forms: "Color(a, r, g, b), Color(r, g, b)".
        std::smatch e;
        if (std::regex_search(text, e, entry))
            reference.functions.insert(e[3].matched ? std::string(e[1]) + "." + std::string(e[3]) : std::string(e[1]));
    }
    return reference;
}

Index read_index(const Reference& reference) {
    static const std::regex module_heading(R"(^## (.+)$)");
    static const std::regex link(R"(\[([A-Za-z0-9_.()]+)\]\(script_reference\.md#([^)]+)\))");
    Index index;
    std::vector<std::string> modules;
    for (const std::string& line : split_lines(read_text_file((root / "docs/index.md").string()))) {
        std::smatch m;
        if (std::regex_match(line, m, module_heading)) {
            // "Keyboard, Mouse, Pad1, Pad2, Pad3, Pad4": each of them;
            // "Global functions": none.
            modules.clear();
            static const std::regex name("[A-Za-z0-9_]+");
            const std::string names = m[1] == "Global functions" ? std::string() : std::string(m[1]);
            for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
                modules.push_back(it->str());
            if (modules.empty())
                modules.push_back("");
            index.modules.insert(modules.begin(), modules.end());
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
            if (!reference.anchors.count((*it)[2]))
                index.broken.push_back((*it)[1].str() + " -> #" + (*it)[2].str());
            std::string name = (*it)[1];
            const bool called = name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0;
            if (called)
                name.resize(name.size() - 2);
            for (const std::string& module : modules)
                index.functions.insert(module.empty() ? name
                                       : called && name == module ? module + "()"
                                                                  : module + "." + name);
        }
    }
    return index;
}

TEST(DocumentListings, RunInTheCheckGameAndTheIndexNamesWhatTheEngineRegisters) {
    TempDirectory work;
    const fs::path source = work / "source";
    const fs::path built = work / "built";
    const CheckGame game = stage_check_game(source);
    ASSERT_FALSE(game.settings.empty());

    std::string out;
    ASSERT_EQ(build_content(VANTOR_CONTENT_EXECUTABLE, source, built, work / "content.log", out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(built / "docs.ini")) << "the content tool copies only settings.ini";
    std::ofstream(built / "docs.ini") << game.settings;

    const std::string log_path = work / "vantor.log";
    const pid_t pid = start_vantor(VANTOR_EXECUTABLE, {"-data-dir", built.string(), "-ini", "docs", "-rect", "0", "0",
                                                       "64", "36"},
                                   work.path(), log_path, 240);
    ASSERT_GT(pid, 0);
    const int code = wait_for_exit(pid);
    const std::string text = read_text_file(log_path);
    ASSERT_EQ(code, 0) << text;
    const CheckGameLog log = read_check_game_log(text);
    ASSERT_TRUE(log.done) << "the check game did not run to its end (is docs.ini its settings?):\n" << text;
    std::string stray;
    for (const std::string& line : log.stray)
        stray += "  " + line + "\n";
    EXPECT_EQ(stray, "") << "lines outside the listings";
    for (std::size_t i = 0; i < game.run.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        EXPECT_TRUE(log.ended.count(number)) << game.run[i].place << " did not run";
        const auto it = log.lines_of.find(number);
        const std::vector<std::string> logged = it == log.lines_of.end() ? std::vector<std::string>() : it->second;
        const std::vector<std::string>& shown = game.run[i].prints;
        bool as_shown = logged.size() == shown.size();
        for (std::size_t k = 0; as_shown && k < shown.size(); ++k)
            as_shown = prints_as_shown(shown[k], logged[k]);
        if (as_shown)
            continue;
        std::string said;
        for (const std::string& line : logged)
            said += "  " + line + "\n";
        std::string says;
        for (const std::string& line : shown)
            says += "  " + line + "\n";
        ADD_FAILURE() << game.run[i].place << " logs:\n" << said << "where the page says it prints:\n" << says;
    }

    // The index and the reference against what the engine registers. A
    // module's functions named "__..." are the hooks the language calls
    // (operators, collection); the standard library's globals are not the
    // engine's, nor are the check game's own callbacks.
    static const std::set<std::string> language_globals = {
        "assert",   "collectgarbage", "error",    "gcinfo", "getfenv", "getmetatable", "ipairs", "module",
        "newproxy", "next",           "pairs",    "pcall",  "rawequal", "rawget",      "rawset", "select",
        "setfenv",  "setmetatable",   "tonumber", "type",   "unpack",  "xpcall",       "init",   "update",
        "render",   "shutdown"};
    std::set<std::string> engine;
    for (const std::string& f : log.functions)
        if (f.find(".__") == std::string::npos)
            engine.insert(f);
    for (const std::string& g : log.globals)
        if (!language_globals.count(g))
            engine.insert(g);
    for (const std::string& m : log.callables)
        engine.insert(m + "()");
    ASSERT_GT(engine.size(), 500u);
    const Reference reference = read_reference();
    const Index index = read_index(reference);
    EXPECT_TRUE(index.broken.empty()) << "links of docs/index.md to no heading: " << index.broken.front();
    // The device modules share one set of entries, "Controller.x".
    static const std::regex device(R"(^(Keyboard|Mouse|Pad[1-4])\.)");
    for (const std::string& name : engine) {
        EXPECT_TRUE(index.functions.count(name)) << "docs/index.md does not name " << name;
        const std::string entry = std::regex_replace(name, device, "Controller.");
        const std::string called = name.size() > 2 ? name.substr(0, name.size() - 2) : name;
        EXPECT_TRUE(reference.functions.count(entry) || reference.functions.count(called))
            << "docs/script_reference.md has no entry for " << name;
    }
    // LightUserData holds the operators of the math temporaries only.
    for (const std::string& module : log.modules) {
        if (module != "LightUserData") {
            EXPECT_TRUE(index.modules.count(module)) << "docs/index.md has no heading for the module " << module;
        }
    }
    for (const std::string& name : index.functions)
        EXPECT_TRUE(engine.count(name)) << "docs/index.md names " << name << ", which the engine does not register";
}

}  // namespace
}  // namespace torven::test
