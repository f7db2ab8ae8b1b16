#pragma once
// Shared state of the window stand-in's back ends (internal).

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "win32_window.h"

struct SDL_Window;

namespace win32 {

// A waiting message, and the key whose state taking it sets: a sided
// virtual-key code (VK_LSHIFT, not VK_SHIFT), 0 for none.
struct QueuedMessage {
    MSG msg;
    std::uint8_t key;
};

struct WindowObject {
    std::string title;
    RECT client{};
    HWND parent = nullptr;
    bool alive = true;
    bool foreign = false;  // made from a native handle given from outside
    void* user_data = nullptr;
    std::deque<QueuedMessage> queue;
    SDL_Window* sdl = nullptr;
    HCURSOR cursor = nullptr;  // set_window_cursor
};

namespace detail {

struct State {
    Backend backend = Backend::headless;
    bool initialised = false;
    std::string display_failure;  // display_failure()
    std::vector<std::unique_ptr<WindowObject>> windows;  // kept until shutdown so stale handles stay checkable
    HWND focus = nullptr;
    RECT desktop{0, 0, 1920, 1080};
    POINT cursor{0, 0};
    // SDL: cursor holds where the pointer is, as the motion events taken so
    // far and our own warps tell, while it lies over one of our windows (the
    // server then tells us of every move); otherwise it must be asked for.
    bool cursor_known = false;
    // SDL: the motion of the events taken since take_pointer_motion, and the
    // last warp of set_cursor_pos while its own motion event has not been
    // taken. The server reports a warp as a motion to its target, relative
    // to where the pointer was: the first event at the target after a warp
    // is the warp's, neither raw motion nor the mouse's.
    std::int32_t motion_x = 0, motion_y = 0;
    POINT warp_target{0, 0};
    bool warp_pending = false;
    int cursor_count = 0;  // >= 0: visible
    bool clipped = false;
    RECT clip{};
    static constexpr int raw_slots = 1024;
    RAWINPUT raw[raw_slots]{};
    std::uint64_t raw_next = 1;
    HCURSOR shown_cursor = nullptr;             // what set_cursor last showed
    std::vector<CursorObject*> sdl_cursors;     // cursors holding an SDL cursor
    // Each key's state as of the last key message taken (what GetKeyState
    // reads), by virtual-key code.
    bool message_keys[256]{};
};

State& state();
WindowObject* live(HWND window);
void post_raw_mouse(HWND window, std::int32_t dx, std::int32_t dy);
// Posts a key message (WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP) whose
// taking sets the state of key, a sided virtual-key code.
void post_key_message(HWND window, UINT message, WPARAM w, LPARAM l, std::uint8_t key);
// Frees the SDL cursors of live cursor objects, before SDL's video ends.
void free_sdl_cursors();

// SDL back end (sdl_backend.cpp).
// Starts SDL's video on display (the environment's; may be null); false with
// SDL's reason in why when it cannot.
bool sdl_init(const char* display, std::string& why);
void sdl_shutdown();
bool sdl_create(WindowObject* window, DWORD style);
bool sdl_from_native(WindowObject* window, std::uintptr_t native);
void sdl_destroy(WindowObject* window);
void sdl_pump();
void sdl_show(WindowObject* window, int command);
void sdl_set_focus(WindowObject* window);
void sdl_set_title(WindowObject* window);
void sdl_refresh_rect(WindowObject* window);
void sdl_move(WindowObject* window);
void sdl_desktop(RECT* out);
// Asks the server where the pointer is.
void sdl_cursor_pos(POINT* out);
void sdl_set_cursor_pos(std::int32_t x, std::int32_t y);
void sdl_clip(const RECT* rect);
void sdl_show_cursor(bool show);
HWND sdl_focus();

}  // namespace detail
}  // namespace win32
