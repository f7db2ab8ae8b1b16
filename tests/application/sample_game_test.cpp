// The sample game as `vantor` runs it, in this process: the application on
// the built sample content (headless, OpenGL 4.5 through EGL behind the
// Direct3D 11 stand-in) with the game layer and its boot script, for a fixed
// number of frames. The script steps its world by a fixed time, so frame n
// shows the same scene on every run: the back buffer then read from the
// device is compared with reference/sample_frame_128x72.ppm (every channel
// within the tolerance below; VANTOR_WRITE_REFERENCE=1 writes it). The
// crate has fallen onto the floor by then and the script's sound plays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/application.h"
#include "foundation/threads/job.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/lit_cube.h"
#include "render/render_interface.h"
#include "script/game.h"
#include "sound/sound_world.h"
#include "support/display_required.h"
#include "support/game_in_process.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "world/unit.h"
#include "world/unit_resource.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 width = 128;
constexpr u32 height = 72;
// A second and two thirds of the script's fixed steps: the crate has landed
// and come to rest, the spinner's bar is five sixths through its turn and
// the camera near the end of its sway to the right.
constexpr int frames = 100;
// Drivers may round the lighting and the texture filter a little apart.
constexpr int tolerance = 4;

// The world's first unit made from the unit resource of that name.
Unit* find_unit(World& world, const char* name) {
    for (Unit* unit : world.units())
        if (unit->resource()->name == Id64(String(name)))
            return unit;
    return nullptr;
}

f32 height_of(const Unit& unit) { return unit.scene_graph.world[0].m[3][2]; }

class SampleGame : public test::GameInProcess {};

TEST_F(SampleGame, AFrameOfTheRunningSampleMatchesItsReference) {
    start(VANTOR_SAMPLE_CONTENT_BUILT, width, height);
    auto* device = dynamic_cast<D3DRenderDevice*>(&app->render_interface()->device());
    ASSERT_NE(device, nullptr);
    if (!device->d3d_device())
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    ASSERT_EQ(app->worlds().size(), 1u) << "the boot script made its world";
    World& world = *app->worlds()[0];
    Unit* crate = find_unit(world, "sample/crate");
    ASSERT_NE(crate, nullptr) << "the level placed the crate";
    Unit* spinner = find_unit(world, "sample/spinner");
    ASSERT_NE(spinner, nullptr);
    const i32 bar = spinner->scene_graph.find_node(Id64(String("spinner")).id32());
    ASSERT_GE(bar, 0);
    ASSERT_NE(crate->actors.size(), 0u);
    ASSERT_NE(crate->actors[0], nullptr) << "the crate's actor was made";
    const f32 start = height_of(*crate);

    for (int frame = 1; frame < frames; ++frame)
        ASSERT_TRUE(app->update_frame()) << "the sample quit at frame " << frame;
    // The last frame as the frame loop runs it but for the present, which
    // would clear the back buffer for the next frame before it can be read.
    app->render_interface()->wait_until_idle();
    app->game()->update(1 / 60.0f);
    app->game()->render();
    app->render_interface()->wait_until_idle();

    // The crate (half extent 0.5) rests on the floor, whose top is at 0.
    EXPECT_GT(start, 3.0f);
    EXPECT_NEAR(height_of(*crate), 0.5f, 0.1f) << "the crate fell from " << start;
    EXPECT_GE(world.sound_world()->voice_count(), 1u) << "the script's sound plays";
    // The animation turns the bar about z: 300 degrees by now, so its x axis
    // points along (cos, sin) = (0.5, -0.87).
    const Matrix4x4& turned = spinner->scene_graph.local[bar];
    EXPECT_NEAR(turned.m[0][0], 0.5f, 0.1f);
    EXPECT_NEAR(turned.m[0][1], -0.87f, 0.1f);

    std::vector<std::uint8_t> image;
    const u32 render_thread = app->render_interface()->render_thread_id();
    ASSERT_TRUE(test::read_back_buffer_on_render_thread(*app->thread_pool(), render_thread, *device, 0, width, height,
                                                        image));
    EXPECT_TRUE(test::matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/sample_frame_128x72.ppm", width,
                                              height, image, tolerance));
}

}  // namespace
}  // namespace torven
