// Runs the `vantor` program on loose content made by the content tools: a
// boot script that counts frames, prints and quits by itself, and one whose
// update fails, which must end the program with the fatal error after
// writing the crash report.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "content/content_fixture.h"
#include "content/resource_encoders.h"
#include "support/temp_directory.h"

namespace {

struct ProgramRun {
    int exit_code = -1;
    std::vector<std::string> lua_lines;  // "[Lua] " lines of standard error, without the prefix
    std::string errors;                  // all of standard error
};

// Runs vantor headless on the content folder; kills it after 20 seconds.
ProgramRun run_vantor(const std::string& content) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("VANTOR_HEADLESS", "1", 1);
        alarm(20);
        execl(VANTOR_EXECUTABLE, VANTOR_EXECUTABLE, "-data-dir", content.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    ProgramRun run;
    FILE* in = fdopen(pipe_fds[0], "r");
    char line[4096];
    while (fgets(line, sizeof line, in)) {
        std::string text(line);
        run.errors += text;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.rfind("[Lua] ", 0) == 0)
            run.lua_lines.push_back(text.substr(6));
    }
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The boot fixture with main.lua replaced and a crash report in the folder.
void write_content(const torven::test::TempDirectory& content, const std::string& main_script) {
    using namespace torven::content;
    ContentProject project = boot_fixture_project();
    for (ProjectResource& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = encode_lua_resource(main_script);
    project.settings_text = "boot_package = \"boot\"\nboot_script = \"main\"\nrender_config = \"core/render\"\n"
                            "win32 = { crash_report = \"" + content / "crash.txt" + "\" }\n";
    std::string error;
    ASSERT_TRUE(write_project(project, content.path(), ContentMode::loose, {}, &error)) << error;
}

TEST(VantorGameRun, BootScriptCountsFramesPrintsAndQuits) {
    torven::test::TempDirectory content;
    write_content(content, R"(
frames = 0
function init() print('init') end
function update(dt)
    frames = frames + 1
    print('frame', frames)
    if frames == 4 then Application.quit() end
end
function render() end
function shutdown() print('shutdown', frames) end
)");
    ProgramRun run = run_vantor(content.path());
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::vector<std::string> expected = {"init",      "frame\t1", "frame\t2",
                                               "frame\t3",  "frame\t4", "shutdown\t4"};
    EXPECT_EQ(run.lua_lines, expected) << run.errors;
}

TEST(VantorGameRun, AnErrorInUpdateWritesTheCrashReportAndEndsTheProgram) {
    torven::test::TempDirectory content;
    write_content(content, "function init() end\nfunction update(dt)\n  error('update failed')\nend\n"
                           "function render() end function shutdown() end");
    ProgramRun run = run_vantor(content.path());
    EXPECT_EQ(run.exit_code, 255) << run.errors;
    EXPECT_NE(run.errors.find("The application must exit immediately."), std::string::npos) << run.errors;
    const std::string report = content.read_file("crash.txt");
    EXPECT_EQ(report.rfind("main.lua:3: update failed\nstack traceback:\n", 0), 0u) << report;
}

}  // namespace
