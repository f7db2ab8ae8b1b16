// The first game of docs/first_game.md, built and run as the walkthrough
// says: its files (docs/first_game) and the sample's renderer
// (sample/content/core) in one source folder, built by the `vantor_content`
// program, then run by the `vantor` program headless for a few frames and
// asked to stop. It must start, run its script's init and shutdown, exit 0
// and print nothing but the start-up and shutdown steps and its script's
// lines: any other line is a refusal or a mistake the game would show.
// The walkthrough shows the files as they are: each of their lines but
// comments appears in docs/first_game.md.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "doc_pages.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace {

namespace fs = std::filesystem;

using torven::test::is_comment;
using torven::test::read_text_file;
using torven::test::split_lines;
using torven::test::trimmed;
bool has_line(const std::string& log, const std::string& line) {
    for (const std::string& l : split_lines(log))
        if (l == line)
            return true;
    return false;
}

// Runs `vantor_content build source output`; its exit code, its output in out.
int build_content(const std::string& source, const std::string& output, const std::string& log, std::string& out) {
    const std::string command = std::string("'") + VANTOR_CONTENT_EXECUTABLE + "' build '" + source + "' '" + output +
                                "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    out = read_text_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FirstGame, BuildsAndRunsHeadless) {
    torven::test::TempDirectory work;
    const std::string source = work / "my_game";
    const std::string built = work / "built";
    fs::copy(VANTOR_FIRST_GAME_DIR, source, fs::copy_options::recursive);
    fs::copy(VANTOR_SAMPLE_CORE_DIR, source + "/core", fs::copy_options::recursive);

    std::string built_log;
    ASSERT_EQ(build_content(source, built, work / "content.log", built_log), 0) << built_log;
    EXPECT_EQ(built_log, "") << "the content tool says nothing when it succeeds";

    const std::string log = work / "vantor.log";
    ::setenv("VANTOR_TRACE_STEPS", "1", 1);
    const pid_t pid = torven::test::start_vantor(VANTOR_EXECUTABLE, {"-data-dir", built, "-rect", "0", "0", "320", "180"},
                                                 work.path(), log, 120);
    ::unsetenv("VANTOR_TRACE_STEPS");
    ASSERT_GT(pid, 0);
    // Until the first frame is traced (or the program ends); then it is asked
    // to stop. The request is read at the next frame's window pump, and that
    // frame still updates and renders, so the game has run whole frames.
    for (int waited = 0; waited < 1100; ++waited) {
        const std::string text = read_text_file(log);
        if (has_line(text, "[Application] first frame") || has_line(text, "[Application] shutdown game object"))
            break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            FAIL() << "vantor ended before its first frame:\n" << read_text_file(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGTERM);
    const int code = torven::test::wait_for_exit(pid);
    const std::string text = read_text_file(log);

    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(has_line(text, "[Application] first frame")) << text;
    std::vector<std::string> script;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("[Lua] ", 0) == 0)
            script.push_back(line.substr(6));
        else
            EXPECT_EQ(line.rfind("[Application] ", 0), 0u) << "an unexpected line: " << line;
    }
    EXPECT_EQ(script, (std::vector<std::string>{"first game: started", "first game: stopped"}));
}

TEST(FirstGame, TheWalkthroughShowsEveryLineOfItsFiles) {
    std::vector<std::string> shown;
    for (const std::string& line : split_lines(read_text_file(VANTOR_FIRST_GAME_WALKTHROUGH)))
        shown.push_back(trimmed(line));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(VANTOR_FIRST_GAME_DIR)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string name = fs::relative(entry.path(), VANTOR_FIRST_GAME_DIR).generic_string();
        for (const std::string& line : split_lines(read_text_file(entry.path().string()))) {
            const std::string text = trimmed(line);
            if (text.empty() || is_comment(text))
                continue;
            EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end())
                << "docs/first_game.md does not show this line of " << name << ": " << text;
        }
    }
    EXPECT_GE(files, 4) << "settings.ini, a package, a level, a unit and a script at least";
}

}  // namespace
