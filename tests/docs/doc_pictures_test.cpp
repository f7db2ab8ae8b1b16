// The pictures of the game makers' pages are the engine's own frames. The
// first game (docs/first_game.md) and each how-to page
// (docs/howto/<topic>.md) show the frame their game draws: the PNG beside
// the page (docs/first_game.png, docs/howto/<topic>.png), 320 x 180, or the
// size of the page's window where the picture shows text, which a smaller
// frame would show larger than the window does. Each
// game is built as its page says (its folder with the sample's renderer,
// by `vantor_content`) and run in this process as `vantor` runs it, on the
// real device (headless OpenGL 4.5 through EGL behind the Direct3D 11
// stand-in), with the arguments its page gives the first copy (a copy of
// this test started with them, for the games that read them). It runs a
// fixed number of frames through the frame loop, each given a fixed step
// and presented as a game presents it (which clears the back buffer for the
// next frame, so the picture shows one pose of what moves); the last frame
// is read back as it is presented and compared with the picture: every
// channel of every pixel within the tolerance below, so that a picture
// cannot go stale. VANTOR_WRITE_REFERENCE=1 writes the pictures from the
// frames instead (look at each before committing it).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/application.h"
#include "doc_pages.h"
#include "presented_frame.h"
#include "render/lit_cube.h"
#include "render/render_interface.h"
#include "script/game.h"
#include "support/display_required.h"
#include "support/free_udp_port.h"
#include "support/game_in_process.h"
#include "support/memory_environment.h"
#include "support/png_image.h"
#include "support/reference_image.h"

namespace torven {
namespace {

namespace fs = std::filesystem;

// A frame is stepped in steps of a tenth of a second.
constexpr f32 step = 0.1f;
// Drivers may round the lighting and the texture filter a little apart.
constexpr int tolerance = 4;

// A page's game: its folder and picture (paths of the checkout), how many
// steps it runs before the frame is read, whether it takes the LAN how-tos'
// host arguments (-@1 host -@2 <a free port>), and the frame's size.
struct Picture {
    const char* name;
    const char* folder;
    const char* picture;
    int steps;
    bool host;
    u32 width;
    u32 height;
};

void PrintTo(const Picture& picture, std::ostream* out) { *out << picture.name; }

const Picture pictures[] = {
    {"first_game", "docs/first_game", "docs/first_game.png", 5, false, 320, 180},
    {"physics", "docs/howto/physics", "docs/howto/physics.png", 60, false, 320, 180},
    {"animation", "docs/howto/animation", "docs/howto/animation.png", 10, false, 320, 180},
    // Its text at the size the page's 1280 x 720 window shows it.
    {"gui", "docs/howto/gui", "docs/howto/gui.png", 10, false, 1280, 720},
    {"particles", "docs/howto/particles", "docs/howto/particles.png", 4, false, 320, 180},
    {"sound", "docs/howto/sound", "docs/howto/sound.png", 10, false, 320, 180},
    {"input", "docs/howto/input", "docs/howto/input.png", 10, false, 320, 180},
    {"lan", "docs/howto/lan", "docs/howto/lan.png", 10, true, 320, 180},
    {"lights", "docs/howto/lights", "docs/howto/lights.png", 10, false, 320, 180},
    {"lod", "docs/howto/lod", "docs/howto/lod.png", 5, false, 320, 180},
    {"save", "docs/howto/save", "docs/howto/save.png", 2, false, 320, 180},
    {"camera", "docs/howto/camera", "docs/howto/camera.png", 5, false, 320, 180},
    {"network", "docs/howto/network", "docs/howto/network.png", 10, true, 320, 180},
};

std::string source_path(const std::string& path) { return std::string(VANTOR_SOURCE_DIR) + "/" + path; }

// True when this process was started with "-@1 host".
bool started_as_host() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');)
        arguments.push_back(argument);
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-@1" && arguments[i + 1] == "host")
            return true;
    return false;
}

// Runs this test program again with the arguments; its exit code, or -1.
int run_self(const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PagePicture : public test::GameInProcess, public testing::WithParamInterface<Picture> {};

TEST_P(PagePicture, IsTheFrameItsGameDraws) {
    const Picture& picture = GetParam();
    // A script reads its arguments from the process's own command line
    // (Application.argv): a game that takes some runs in a copy of this
    // test started with them.
    if (picture.host && !started_as_host()) {
        const std::string filter =
            "--gtest_filter=" + std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
            "." + testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string port = std::to_string(test::free_udp_port());
        EXPECT_EQ(run_self({filter, "-@1", "host", "-@2", port}), 0) << "the copy of this test run as the host";
        return;
    }
    test::TempDirectory work;
    const std::string source = work / "source";
    fs::copy(source_path(picture.folder), source, fs::copy_options::recursive);
    fs::copy(VANTOR_SAMPLE_CORE_DIR, source + "/core", fs::copy_options::recursive);
    const std::string built = work / "content";
    std::string built_log;
    ASSERT_EQ(test::build_content(VANTOR_CONTENT_EXECUTABLE, source, built, work / "content.log", built_log), 0)
        << built_log;

    const u32 width = picture.width;
    const u32 height = picture.height;
    start(built.c_str(), width, height, &test::make_fixed_step_game);
    auto* device = dynamic_cast<D3DRenderDevice*>(&app->render_interface()->device());
    ASSERT_NE(device, nullptr);
    if (!device->d3d_device())
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");

    std::vector<std::uint8_t> image;
    ASSERT_TRUE(test::run_presented_frames(*app, step, picture.steps, width, height, image))
        << "the game quit or its last frame could not be read";

    const std::string path = source_path(picture.picture);
    if (const char* write = std::getenv("VANTOR_WRITE_REFERENCE"); write && std::string(write) == "1") {
        ASSERT_TRUE(test::write_png(path, width, height, image)) << path;
    }
    std::vector<std::uint8_t> rgb;
    std::string why;
    ASSERT_TRUE(test::read_png(path, width, height, rgb, why)) << why;
    EXPECT_TRUE(test::matches_image(path, width, height, image, rgb, tolerance))
        << "the picture is not the frame its game draws; VANTOR_WRITE_REFERENCE=1 writes it anew";
}

INSTANTIATE_TEST_SUITE_P(Docs, PagePicture, testing::ValuesIn(pictures),
                         [](const testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

// Every how-to page has its picture among the ones tested, and shows it.
TEST(PagePictures, EveryPageShowsItsPicture) {
    std::vector<std::string> pages = {"docs/first_game.md"};
    for (const auto& entry : fs::directory_iterator(source_path("docs/howto")))
        if (entry.path().extension() == ".md")
            pages.push_back("docs/howto/" + entry.path().filename().string());
    for (const std::string& page : pages) {
        const std::string png = page.substr(0, page.size() - 3) + ".png";
        EXPECT_TRUE(std::any_of(std::begin(pictures), std::end(pictures),
                                [&](const Picture& p) { return png == p.picture; }))
            << png << " is not among the tested pictures";
        const std::string name = fs::path(png).filename().string();
        EXPECT_NE(test::read_text_file(source_path(page)).find("](" + name + ")"), std::string::npos)
            << page << " does not show " << name;
    }
}

}  // namespace
}  // namespace torven
