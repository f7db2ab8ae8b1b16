// Runs the `vantor` program on loose content made by the content tools: a
// boot script that counts frames, prints and quits by itself, and one whose
// update fails, which must end the program with the fatal error after
// writing the crash report.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "content/content_fixture.h"
#include "content/content_ids.h"
#include "content/material_writer.h"
#include "content/particles_writer.h"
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

// The boot fixture with main.lua replaced and a crash report in the folder;
// more adds resources and packages of a test's own.
void write_content(const torven::test::TempDirectory& content, const std::string& main_script,
                   const std::function<void(torven::content::ContentProject&)>& more = {}) {
    using namespace torven::content;
    ContentProject project = boot_fixture_project();
    if (more)
        more(project);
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

// A package with an effect and the material of the same name, unloaded by
// the script while an effect made from it is still to run and right after a
// second world with another such effect was released: both are gone before
// the block is freed, so nothing reads the freed block when the frames reach
// the render thread, and the name is no longer loaded afterwards.
TEST(VantorGameRun, UnloadingAPackageEndsTheEffectsMadeFromIt) {
    torven::test::TempDirectory content;
    write_content(content, R"(
frames = 0
function init()
    world = Application.new_world()
    local gone = Application.new_world()
    local fx = Application.resource_package('fx')
    ResourcePackage.load(fx)
    ResourcePackage.flush(fx)
    print('made', World.create_particles(world, 'fx/puff', Vector3(0, 0, 0)))
    World.create_particles(gone, 'fx/puff', Vector3(0, 0, 0))
    Application.release_world(gone)
    ResourcePackage.unload(fx)
    Application.release_resource_package(fx)
    print('after unload', World.create_particles(world, 'fx/puff', Vector3(0, 0, 0)))
end
function update(dt)
    frames = frames + 1
    World.update(world, dt)
    if frames == 3 then Application.quit() end
end
function render() end
function shutdown()
    Application.release_world(world)
    print('shutdown', frames)
end
)",
                  [](torven::content::ContentProject& project) {
                      std::vector<std::uint8_t> puff;
                      std::string why;
                      ASSERT_TRUE(torven::content::write_particles_source(R"(duration 100000
system puff
  capacity 32
  channel position vector
  channel velocity vector
  channel age float
  channel lifetime float
  spawn random_point_in_box position -0.05,-0.05,0 0.05,0.05,0.05
  spawn random_vector_in_box velocity -0.2,-0.2,0.5 0.2,0.2,1
  spawn random_float lifetime 0.5 1
  simulate emit_by_rate 30 [0:1] puff
  simulate age_and_kill age lifetime
  simulate integrate position velocity
  billboard
    element position float3 0 pos
    element texcoord float2 0 size
    visualise copy_vector position pos
    visualise constant 1028443341 size
    visualise constant 1028443341 size+4
)",
                                                                          puff, &why))
                          << why;
                      project.add("particles", "fx/puff", puff);
                      torven::content::MaterialSource material;
                      material.name = torven::content::content_id32("puff");
                      project.add("material", "fx/puff", torven::content::write_material_resource({material}));
                      project.packages.push_back({"fx", {{"particles", "fx/puff"}, {"material", "fx/puff"}}});
                  });
    ProgramRun run = run_vantor(content.path());
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::vector<std::string> expected = {"made\t1", "after unload", "shutdown\t3"};
    EXPECT_EQ(run.lua_lines, expected) << run.errors;
    EXPECT_NE(run.errors.find("World.create_particles: particle effect fx/puff is not loaded"), std::string::npos)
        << run.errors;
}

}  // namespace
