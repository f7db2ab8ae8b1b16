// The how-to pages kept true. Each page docs/howto/<topic>.md walks through
// a small game whose files are the folder docs/howto/<topic>/:
//  - the page shows every text file of the folder whole, in a listing
//    marked `file PATH` (doc_pages.h) whose first line is a comment naming
//    the file; its other listings are marked as run by this test, the
//    commands to build and run the game and the lines it prints (a binary
//    file, a sound, is named in the text);
//  - the game is built as the page's commands say (the folder with the
//    sample's renderer, sample/content/core, built by `vantor_content`,
//    which says nothing), and each `vantor` command of the page that is
//    followed by the lines it prints is run headless with the environment
//    the command sets, each once the one before has printed its first line.
//    Each process must print exactly the page's lines (the game's own under
//    [Lua], and the engine's, such as [SaveSystem]), and nothing else, and
//    exit 0 when asked to stop.
// The test adds a small window (-rect) to every command, and to the LAN
// game a free lobby port (-@2): the page's default port may be taken on a
// test machine.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doc_pages.h"
#include "support/free_udp_port.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using torven::test::build_content;
using torven::test::Listing;
using torven::test::read_listings;
using torven::test::read_text_file;
using torven::test::split_lines;

// The pages and whether their game takes a lobby port.
struct HowTo {
    const char* topic;
    bool lobby_port;
};

void PrintTo(const HowTo& how_to, std::ostream* out) { *out << how_to.topic; }

const HowTo how_tos[] = {
    {"physics", false}, {"animation", false}, {"gui", false},  {"particles", false},
    {"sound", false},   {"input", false},     {"lan", true},
    {"lights", false},  {"lod", false},       {"save", false},   {"camera", false},
    {"network", true},
};

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The mark of what this test runs: the commands and the lines their games
// print.
const std::string run_here = "run by tests/docs/howto_test.cpp";

// What a listing of a page is, by its mark (doc_pages.h): `file PATH`, the
// file PATH of the checkout shown whole, or `run by
// tests/docs/howto_test.cpp` over the commands this test runs or the lines
// their games print.
enum class Kind { unmarked, file, commands, output };

// An environment assignment such as VANTOR_HEADLESS=1.
bool is_assignment(const std::string& word) {
    const std::size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0 &&
           std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool is_command(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    std::size_t program = 0;
    while (program < words.size() && is_assignment(words[program]))
        ++program;
    return program < words.size() && (words[program] == "mkdir" || words[program].starts_with("build/release/bin/"));
}

// A line of the log: `[Lua] text`, `[SaveSystem] text`.
bool is_output(const std::string& line) {
    const std::size_t end = line.find("] ");
    return line.starts_with("[") && end != std::string::npos && end > 1 &&
           line.find_first_of("[] ", 1) == end;
}

Kind kind_of(const Listing& listing) {
    const auto& l = listing.lines;
    if (listing.mark.starts_with("file "))
        return Kind::file;
    if (listing.mark != run_here || l.empty())
        return Kind::unmarked;
    if (std::all_of(l.begin(), l.end(), is_output))
        return Kind::output;
    return std::all_of(l.begin(), l.end(), is_command) ? Kind::commands : Kind::unmarked;
}

std::string path_of(const Listing& listing) { return listing.mark.substr(std::string("file ").size()); }

std::string page_of(const std::string& topic) { return read_text_file(std::string(VANTOR_HOWTO_DIR) + "/" + topic + ".md"); }

std::vector<Listing> listings_of(const std::string& topic) {
    return read_listings("docs/howto/" + topic + ".md", page_of(topic));
}

// A path of the page's commands (relative to the top of a checkout) as a
// path of this checkout.
std::string source_path(const std::string& path) { return std::string(VANTOR_SOURCE_DIR) + "/" + path; }

// One `vantor` run of a page: the environment it sets, its arguments after
// the content folder, and the lines it prints.
struct GameRun {
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
};

// The page's runs: each output block with the last `vantor` command of the
// command block before it. Failures for a command that does not run the
// built game.
std::vector<GameRun> runs_of(const std::string& topic) {
    const std::vector<Listing> listings = listings_of(topic);
    const std::string content = "build/howto/" + topic + "_content";
    std::vector<GameRun> runs;
    const Listing* commands = nullptr;
    for (const Listing& listing : listings) {
        const Kind kind = kind_of(listing);
        if (kind == Kind::commands)
            commands = &listing;
        if (kind != Kind::output)
            continue;
        GameRun run;
        run.lines = listing.lines;
        std::vector<std::string> command;
        for (const std::string& line : commands ? commands->lines : std::vector<std::string>{})
            if (line.find("build/release/bin/vantor ") != std::string::npos)
                command = words_of(line);
        std::size_t at = 0;
        for (; at < command.size() && is_assignment(command[at]); ++at) {
            const std::size_t equals = command[at].find('=');
            std::string value = command[at].substr(equals + 1);
            if (value.starts_with("docs/"))
                value = source_path(value);
            run.environment.emplace_back(command[at].substr(0, equals), value);
        }
        EXPECT_TRUE(command.size() >= at + 3 && command[at] == "build/release/bin/vantor" &&
                    command[at + 1] == "-data-dir" && command[at + 2] == content)
            << listing.place << ": the lines of an output block follow no command "
            << "`build/release/bin/vantor -data-dir " << content << "`";
        if (command.size() >= at + 3)
            run.arguments.assign(command.begin() + static_cast<std::ptrdiff_t>(at + 3), command.end());
        runs.push_back(run);
    }
    return runs;
}

// The complete lines of a log (a line still being written is left out).
std::vector<std::string> log_lines(const std::string& log) {
    const std::string text = read_text_file(log);
    return split_lines(text.substr(0, text.rfind('\n') + 1));
}

// A vantor process of a run and its log.
struct Process {
    pid_t pid = -1;
    std::string log;
    int exit_code = -1;
    bool running() {
        int status = 0;
        if (exit_code == -1 && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return pid > 0 && exit_code == -1;
    }
    void stop() {
        if (!running())
            return;
        kill(pid, SIGTERM);
        exit_code = torven::test::wait_for_exit(pid);
    }
};

// Polls until done() holds, a process ends or the deadline passes.
template <class Done>
void wait_until(std::vector<Process>& processes, const Done& done, Clock::time_point deadline) {
    while (Clock::now() < deadline && !done()) {
        for (Process& p : processes)
            if (!p.running())
                return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// True once each process has printed its run's lines, or one has printed a
// line its run does not. A line still being written is left for the next
// look.
bool printed_all_or_another(const std::vector<Process>& processes, const std::vector<GameRun>& runs) {
    bool all = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::size_t n = 0;
        for (const std::string& line : log_lines(processes[i].log))
            if (n >= runs[i].lines.size() || line != runs[i].lines[n++])
                return true;
        all = all && n == runs[i].lines.size();
    }
    return all;
}

class HowToPage : public testing::TestWithParam<HowTo> {};

TEST_P(HowToPage, TheGameBuildsAndPrintsWhatThePageSays) {
    const std::string topic = GetParam().topic;
    const std::string page = page_of(topic);
    ASSERT_FALSE(page.empty()) << "docs/howto/" << topic << ".md";
    for (const std::string& command :
         {"mkdir -p build/howto && cp -r docs/howto/" + topic + " build/howto/ && cp -r sample/content/core build/howto/" +
              topic + "/",
          "build/release/bin/vantor_content build build/howto/" + topic + " build/howto/" + topic + "_content"})
        EXPECT_NE(page.find("\n" + command + "\n"), std::string::npos)
            << "docs/howto/" << topic << ".md shows the command " << command;
    const std::vector<GameRun> runs = runs_of(topic);
    ASSERT_FALSE(runs.empty()) << "docs/howto/" << topic << ".md shows what its game prints";

    torven::test::TempDirectory work;
    const std::string source = work / topic;
    fs::copy(std::string(VANTOR_HOWTO_DIR) + "/" + topic, source, fs::copy_options::recursive);
    fs::copy(VANTOR_SAMPLE_CORE_DIR, source + "/core", fs::copy_options::recursive);
    const std::string built = work / (topic + "_content");
    std::string built_log;
    ASSERT_EQ(build_content(VANTOR_CONTENT_EXECUTABLE, source, built, work / "content.log", built_log), 0) << built_log;
    EXPECT_EQ(built_log, "") << "the content tool says nothing when it succeeds";

    // Software rendering on many threads only slows a headless run down.
    ::setenv("LP_NUM_THREADS", "0", 1);
    const unsigned port = GetParam().lobby_port ? torven::test::free_udp_port() : 0;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    std::vector<Process> processes;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0)
            wait_until(processes, [&] { return !log_lines(processes.back().log).empty(); }, deadline);
        std::vector<std::string> arguments = {"-data-dir", built, "-rect", "0", "0", "160", "90"};
        arguments.insert(arguments.end(), runs[i].arguments.begin(), runs[i].arguments.end());
        if (port != 0)
            arguments.insert(arguments.end(), {"-@2", std::to_string(port)});
        for (const auto& [name, value] : runs[i].environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        const std::string config = work / ("config_" + std::to_string(i));
        fs::create_directories(config);
        Process process;
        process.log = work / ("vantor_" + std::to_string(i) + ".log");
        process.pid = torven::test::start_vantor(VANTOR_EXECUTABLE, arguments, config, process.log, 120);
        for (const auto& [name, value] : runs[i].environment)
            ::unsetenv(name.c_str());
        processes.push_back(process);
    }
    wait_until(processes, [&] { return printed_all_or_another(processes, runs); }, deadline);
    // Then each is asked to stop (its window closes at the next pump) and
    // waited for: what it prints until it has exited, the rest of its frame
    // and its shutdown included, is checked below.
    for (Process& p : processes)
        p.stop();

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string text = read_text_file(processes[i].log);
        EXPECT_EQ(processes[i].exit_code, 0) << text;
        EXPECT_EQ(split_lines(text), runs[i].lines) << "run " << i << " of docs/howto/" << topic << ".md";
    }
}

// A file's first line: a comment naming it.
bool names_itself(const std::string& first_line, const std::string& name) {
    for (const char* comment : {"// ", "# ", "-- "})
        if (first_line == comment + name)
            return true;
    return false;
}

TEST_P(HowToPage, ThePageShowsEveryFileOfItsGameWhole) {
    const std::string topic = GetParam().topic;
    const std::string page = page_of(topic);

    // The folder's files, and the files the page's commands name, by their
    // paths in the checkout.
    std::set<std::string> files;
    const std::string folder = "docs/howto/" + topic;
    for (const auto& entry : fs::recursive_directory_iterator(source_path(folder)))
        if (entry.is_regular_file())
            files.insert(folder + "/" + fs::relative(entry.path(), source_path(folder)).generic_string());
    for (const GameRun& run : runs_of(topic))
        for (const auto& [name, value] : run.environment)
            if (value.starts_with(source_path("docs/")))
                files.insert(value.substr(source_path("").size()));
    EXPECT_GE(files.size(), 4u) << "settings.ini, a package, a level and a script at least";

    std::set<std::string> shown;
    for (const Listing& listing : listings_of(topic)) {
        const Kind kind = kind_of(listing);
        EXPECT_NE(kind, Kind::unmarked) << listing.place
                                        << ": a listing marked neither <!-- listing: file PATH --> nor <!-- listing: "
                                        << run_here << " --> over commands or the lines a game prints";
        if (kind != Kind::file)
            continue;
        const std::string path = path_of(listing);
        EXPECT_TRUE(files.count(path)) << listing.place << " shows " << path << ", which is no file of its game";
        EXPECT_EQ(listing.lines, split_lines(read_text_file(source_path(path))))
            << listing.place << " does not show " << path << " as it is";
        shown.insert(path);
    }
    for (const std::string& path : files) {
        const std::string text = read_text_file(source_path(path));
        // Its path in the game's folder, or the name of a file beside it.
        const std::string name =
            path.starts_with(folder + "/") ? path.substr(folder.size() + 1) : fs::path(path).filename().string();
        if (text.find('\0') != std::string::npos) {
            EXPECT_NE(page.find(name), std::string::npos) << "docs/howto/" << topic << ".md does not name " << name;
            continue;
        }
        EXPECT_TRUE(shown.count(path)) << "docs/howto/" << topic << ".md does not show " << path;
        const std::vector<std::string> lines = split_lines(text);
        EXPECT_TRUE(!lines.empty() && names_itself(lines[0], name)) << path << " starts with a comment naming it";
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, HowToPage, testing::ValuesIn(how_tos),
                         [](const testing::TestParamInfo<HowTo>& info) { return std::string(info.param.topic); });

// Every how-to folder has its page among the ones tested.
TEST(HowToPages, EveryHowToFolderIsTested) {
    for (const auto& entry : fs::directory_iterator(VANTOR_HOWTO_DIR)) {
        if (!entry.is_directory())
            continue;
        const std::string topic = entry.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(how_tos), std::end(how_tos),
                                [&](const HowTo& h) { return topic == h.topic; }))
            << "docs/howto/" << topic << " is not among the tested pages";
    }
}

}  // namespace
