// The first game of docs/first_game.md as `vantor` runs it, in this process:
// the application on its built content (headless, OpenGL 4.5 through EGL
// behind the Direct3D 11 stand-in) with the game layer and its boot script.
// The script turns the block by the time step it is given; the test gives
// one step of half a second (the block turned by an eighth of a turn) and
// reads the frame drawn after it, so the picture is the same on every run.
// It is compared with reference/first_game_160x90.ppm (every channel within
// the tolerance below; VANTOR_WRITE_REFERENCE=1 writes it), and checked for
// what the walkthrough says it shows: the lamp lights the stone without
// burning it white (the checker of the texture shows on the lit faces), and
// the faint ambient light of the night shows what the lamp does not reach
// (the far floor is not black).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "application/application.h"
#include "foundation/threads/thread_pool.h"
#include "presented_frame.h"
#include "render/lit_cube.h"
#include "render/render_interface.h"
#include "script/game.h"
#include "support/display_required.h"
#include "support/game_in_process.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"

namespace torven {
namespace {

constexpr u32 width = 160;
constexpr u32 height = 90;
// The script turns the block a quarter turn a second: an eighth of a turn.
constexpr f32 step = 0.5f;
// Drivers may round the lighting and the texture filter a little apart.
constexpr int tolerance = 4;

// A part of the frame, by pixel columns [x0, x1) and rows [y0, y1) from the
// top left.
struct Area {
    u32 x0, y0, x1, y1;
};
// The block's face toward the lamp, and the face turned away from it, which
// only the ambient light reaches.
constexpr Area lit_face{66, 37, 80, 55};
constexpr Area unlit_face{82, 40, 90, 52};
constexpr Area whole{0, 0, width, height};

// The darkest and the brightest of the pixels' brightest channels.
struct Range {
    int darkest = 255;
    int brightest = 0;
};

Range range_of(const std::vector<std::uint8_t>& rgba, const Area& area) {
    Range range;
    for (u32 y = area.y0; y < area.y1; ++y)
        for (u32 x = area.x0; x < area.x1; ++x) {
            const std::size_t i = (std::size_t{y} * width + x) * 4;
            const int value = std::max({rgba[i], rgba[i + 1], rgba[i + 2]});
            range.darkest = std::min(range.darkest, value);
            range.brightest = std::max(range.brightest, value);
        }
    return range;
}

// The mean colour of the pixels.
std::array<int, 3> mean_of(const std::vector<std::uint8_t>& rgba, const Area& area) {
    std::array<long, 3> sum{};
    for (u32 y = area.y0; y < area.y1; ++y)
        for (u32 x = area.x0; x < area.x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += rgba[(std::size_t{y} * width + x) * 4 + c];
    const long count = long{area.x1 - area.x0} * (area.y1 - area.y0);
    return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
}

class FirstGameFrame : public test::GameInProcess {};

TEST_F(FirstGameFrame, TheLampLightsTheStoneAndTheAmbientShowsTheRest) {
    start(VANTOR_FIRST_GAME_BUILT, width, height, &test::make_fixed_step_game);
    auto* device = dynamic_cast<D3DRenderDevice*>(&app->render_interface()->device());
    ASSERT_NE(device, nullptr);
    if (!device->d3d_device())
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");

    // One frame through the frame loop, with a fixed step, read as it is
    // presented.
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(test::run_presented_frames(*app, step, 1, width, height, image));
    const Range frame = range_of(image, whole);
    const Range lit = range_of(image, lit_face);
    const Range unlit = range_of(image, unlit_face);
    EXPECT_LT(frame.brightest, 250) << "the lamp burns the stone white";
    EXPECT_GE(lit.brightest * 10, lit.darkest * 13) << "the lit face shows no checker: " << lit.darkest << " to "
                                                    << lit.brightest;
    EXPECT_GE(unlit.darkest, 8) << "the face the lamp does not reach is black: no ambient light";
    EXPECT_LE(unlit.brightest, 60) << "the face turned away from the lamp is lit";
    // The walkthrough says what colour that face shows.
    std::ifstream page_file(VANTOR_FIRST_GAME_WALKTHROUGH);
    const std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
    // A dark grey: the channels close together, no colour to name.
    static const std::regex said(R"(faces turned from the lamp a dark\s+grey[ ,.])");
    EXPECT_TRUE(std::regex_search(page, said)) << "first_game.md no longer says the colour of the unlit faces";
    const std::array<int, 3> shown = mean_of(image, unlit_face);
    EXPECT_LE(std::max({shown[0], shown[1], shown[2]}) - std::min({shown[0], shown[1], shown[2]}), 8)
        << "the unlit face is not grey: " << shown[0] << ", " << shown[1] << ", " << shown[2];
    EXPECT_TRUE(test::matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/first_game_160x90.ppm", width,
                                              height, image, tolerance));
}

}  // namespace
}  // namespace torven
