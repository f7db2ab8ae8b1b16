// Run under an X server (Xvfb) by the dispatch test: draws the lit scene
// through the render device into an SDL window's swap chain, presents it and
// checks a screenshot of the window against the pixels read back; then
// resizes the window and its swap chain (the dependent depth target follows)
// and checks again. Exit status 0 when both screenshots show their frames, 1
// when one does not, 2 when no SDL window or GL context could be had.

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dispatch_scene.h"
#include "foundation/memory/memory.h"
#include "window/win32_window.h"
#include "x11_screenshot.h"

using namespace torven;

namespace {

// The screenshot's pixel at a few points of the frame, within 3 per channel.
bool shows(const std::vector<std::uint8_t>& rgb, int shot_width, const std::vector<std::uint8_t>& frame,
           u32 width, u32 height) {
    const u32 points[4][2] = {{width / 2, height / 2}, {width / 4, height / 4}, {3 * width / 4, height / 2},
                              {width - 2, 1}};
    for (const auto& p : points) {
        const std::uint8_t* a = &rgb[(std::size_t{p[1]} * shot_width + p[0]) * 3];
        const std::uint8_t* b = &frame[(std::size_t{p[1]} * width + p[0]) * 4];
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[c]) - int(b[c])) > 3) {
                std::printf("pixel (%u, %u): screen %d, frame %d\n", p[0], p[1], a[c], b[c]);
                return false;
            }
    }
    return true;
}

bool present_and_check(D3DRenderDevice& device, test::DispatchScene& scene, Window& window) {
    std::vector<std::uint8_t> rgb;
    for (int frame = 0; frame < 20; ++frame) {
        RenderContext* c = scene.record(4);
        device.dispatch(1, &c);
        device.release_render_context(c);
        const std::vector<std::uint8_t> image = scene.read_back();
        device.present(scene.chain);
        ::win32::MSG m;
        while (::win32::peek_message(window.hwnd(), &m)) {
        }
        SDL_Delay(20);
        int w = 0, h = 0;
        if (frame < 5 || !d3d11_test::x11_screenshot(::win32::sdl_window(window.hwnd()), &w, &h, &rgb) ||
            w < static_cast<int>(scene.width()) || h < static_cast<int>(scene.height()))
            continue;
        if (shows(rgb, w, image, scene.width(), scene.height()))
            return true;
    }
    return false;
}

int run() {
    setenv("LP_NUM_THREADS", "0", 0);
    if (::win32::init_window_system(::win32::Backend::sdl) != ::win32::Backend::sdl)
        return 2;
    Window window;
    if (!window.create("device", 0, 0, 64, 64))
        return 2;
    ::win32::show_window(window.hwnd(), ::win32::SW_SHOW);
    D3DRenderDevice device(default_allocator());
    if (!device.initialize({0, 0, 1, 0, false, false, 0xA000}))
        return 2;
    int status = 0;
    {
        test::DispatchScene scene(device, window);
        if (!present_and_check(device, scene, window)) {
            std::printf("the first frame is not on the screen\n");
            status = 1;
        }
        device.resize_target(&window, 96, 48);
        device.resize_swap_chain(&window, 96, 48);
        auto* depth = static_cast<RenderTarget*>(device.find_render_target(&scene.depth, static_cast<i32>(scene.chain)));
        if (!depth || depth->width != 96 || depth->height != 48) {
            std::printf("the depth target was not reallocated\n");
            status = 1;
        } else if (!present_and_check(device, scene, window)) {
            std::printf("the frame after the resize is not on the screen\n");
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main() {
    memory_init();
    const int status = run();
    memory_shutdown();
    return status;
}
