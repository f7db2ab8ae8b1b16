// Run under an X server (Xvfb) by the mouse-look test: a window holds the
// mouse with the cursor hidden, as a first-person camera does (the window
// puts the pointer back in its middle every frame), and the X server is
// told through XTest to move the pointer before each frame (40 pixels right,
// then up, then back). Each frame the mouse, read as the game reads it (the
// DirectInput mouse, and the window-message mouse's raw motion), must report
// that move and nothing else: the pointer's return to the middle is not
// motion, and the first move is read whole.
// Exit 0: as expected; 1: not; 2: no SDL window on X, or no XTest.

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdio>

#include "application/window.h"
#include "foundation/memory/memory.h"
#include "input/input_controller.h"
#include "input/input_manager.h"
#include "gl_driver_pin.h"

// After the engine's headers: Xlib's names (Window, None, Bool) are macros
// and typedefs of the global namespace.
#include <SDL2/SDL_syswm.h>
#include <X11/extensions/XTest.h>

namespace {

// The pointer's move before each frame (pixels right, down): right as the
// camera page turns, then up, then back left and down.
struct Move {
    int x, y;
};
constexpr Move moves[] = {{40, 0}, {40, 0}, {40, 0}, {40, 0}, {40, 0}, {40, 0}, {0, -30},
                          {0, -30}, {0, -30}, {-40, 25}, {-40, 25}, {-40, 25}};
constexpr int frames = static_cast<int>(sizeof moves / sizeof moves[0]);
// Then moves right sent without waiting for the server, and frames after
// them for the last events to come in. Moves that pile up unread are not
// put back in the middle between them: all of them together stay inside
// the window (the server stops the pointer at the screen's edge).
constexpr int move_pixels = 10;
constexpr int late_frames = 8;
constexpr int settle_frames = 3;

// The raw motion the window-message mouse gets, summed per frame.
struct RawMotion {
    float x = 0, y = 0;
    static void add(void* self, const torven::Vector3* delta) {
        auto* motion = static_cast<RawMotion*>(self);
        motion->x += delta->x;
        motion->y += delta->y;
    }
};

int run() {
    if (::win32::init_window_system(::win32::Backend::sdl) != ::win32::Backend::sdl)
        return 2;
    torven::Window window;
    // The pointer's moves from the middle stay inside the window.
    if (!window.create("mouse-look", 0, 0, 240, 160))
        return 2;
    torven::test::keep_gl_drivers_loaded();
    SDL_Window* sdl = ::win32::sdl_window(window.hwnd());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 2;
    Display* display = info.info.x11.display;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return 2;

    // The player clicks the window: it has the keyboard focus and the
    // pointer over it. No window manager gives the focus under Xvfb.
    XTestFakeMotionEvent(display, -1, 200, 40, CurrentTime);
    XSetInputFocus(display, info.info.x11.window, RevertToParent, CurrentTime);
    XSync(display, False);
    for (int i = 0; i < 100 && ::win32::get_focus() != window.hwnd(); ++i) {
        window.update();
        usleep(10000);
    }
    if (::win32::get_focus() != window.hwnd()) {
        std::fprintf(stderr, "mouse-look probe: the window did not get the keyboard focus\n");
        return 1;
    }

    torven::InputManager input("keystate", "directx");
    RawMotion raw;
    window.raw_mouse_listeners().push_back({&raw, &RawMotion::add});
    // As the camera page holds it: the window holds the mouse, the cursor
    // hidden, so the window puts it back in its middle every frame.
    window.set_mouse_focus(true);
    window.set_show_cursor(false);
    window.update();
    input.update(1 / 60.0f);

    int failures = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        const Move& move = moves[frame - 1];
        raw = RawMotion{};
        // The server has made the motion event before it answers the sync:
        // the frame's pump takes it.
        XTestFakeRelativeMotionEvent(display, move.x, move.y, CurrentTime);
        XSync(display, False);
        window.update();
        input.update(1 / 60.0f);
        const torven::Vector3 read = input.mouse()->axis(0);
        std::printf("frame %d: moved %d, %d; mouse %g, %g; raw %g, %g\n", frame, move.x, move.y, read.x, read.y,
                    raw.x, raw.y);
        if (read.x != move.x || read.y != move.y || raw.x != move.x || raw.y != move.y)
            ++failures;
    }
    if (failures)
        std::fprintf(stderr, "mouse-look probe: %d of %d frames did not read the pointer's move\n", failures, frames);

    // Moves the frame's pump may not see yet: each is sent without waiting,
    // so its event can come after the pump, or between the pump and the
    // warp back to the middle, and be read a frame late. No read is ever
    // the other way, and the reads add up to the moves.
    int late_total = 0;
    for (int frame = 1; frame <= late_frames + settle_frames; ++frame) {
        if (frame <= late_frames) {
            XTestFakeRelativeMotionEvent(display, move_pixels, 0, CurrentTime);
            XFlush(display);
        } else {
            XSync(display, False);
        }
        window.update();
        input.update(1 / 60.0f);
        const torven::Vector3 read = input.mouse()->axis(0);
        std::printf("late frame %d: mouse %g, %g\n", frame, read.x, read.y);
        if (read.x < 0 || read.y != 0) {
            std::fprintf(stderr, "mouse-look probe: late frame %d read %g, %g\n", frame, read.x, read.y);
            ++failures;
        }
        late_total += static_cast<int>(read.x);
    }
    if (late_total != late_frames * move_pixels) {
        std::fprintf(stderr, "mouse-look probe: %d pixels moved without waiting read as %d\n", late_frames * move_pixels,
                     late_total);
        ++failures;
    }
    window.raw_mouse_listeners().remove({&raw, &RawMotion::add});
    return failures ? 1 : 0;
}

}  // namespace

int main() {
    torven::memory_init();
    const int code = run();
    ::win32::shutdown_window_system();
    torven::memory_shutdown();
    return code;
}
