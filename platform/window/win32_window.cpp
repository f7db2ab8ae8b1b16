#include "win32_window.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "window_state.h"

namespace win32 {
namespace detail {

State& state() {
    static State s;
    return s;
}

WindowObject* live(HWND window) {
    if (!window || !window->alive)
        return nullptr;
    return window;
}

void post_raw_mouse(HWND window, std::int32_t dx, std::int32_t dy) {
    State& s = state();
    std::uint64_t handle = s.raw_next++;
    s.raw[handle % State::raw_slots] = RAWINPUT{RIM_TYPEMOUSE, dx, dy};
    post_message(window, WM_INPUT, 0, static_cast<LPARAM>(handle));
}

void post_key_message(HWND window, UINT message, WPARAM w, LPARAM l, std::uint8_t key) {
    if (WindowObject* target = live(window))
        target->queue.push_back(QueuedMessage{MSG{window, message, w, l}, key});
}

}  // namespace detail

using detail::live;
using detail::state;

namespace {
bool sdl() { return state().backend == Backend::sdl; }

// The rectangle at (x, y) of the given size, its far edges held to the int32
// range: callers pass what they were given, and the sum must not overflow.
RECT rect_of(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    auto edge = [](std::int64_t v) {
        return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    };
    return RECT{x, y, edge(std::int64_t{x} + width), edge(std::int64_t{y} + height)};
}

// An interrupt or termination signal is how a user closes the window: the
// first becomes WM_CLOSE on every top-level window at the next pump, so the
// frame loop ends the game cleanly. A frame loop hears it only once it has
// pumped: before that (start-up, opening the display), after the window
// system shut down, and for a second request (a frame that never ends),
// the signal ends the process at once, as if nobody handled it. One request
// often comes as several signals at once (a terminal's Ctrl-C reaches every
// process of its group, a supervisor signals the process and then its
// group): those that arrive within half a second of the first are copies of
// it, also once the frame loop has ended, and only a later one is a second
// request.
constexpr std::int64_t repeat_window_ns = 500'000'000;
volatile std::sig_atomic_t g_close_requested = 0;
volatile std::sig_atomic_t g_stop_requests = 0;
volatile std::sig_atomic_t g_loop_listens = 0;
// When the first request arrived (the monotonic clock, in nanoseconds).
std::atomic<std::int64_t> g_first_request_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void request_close(int sig) {
    const std::int64_t now = monotonic_ns();
    if (g_stop_requests != 0 && now - g_first_request_ns.load(std::memory_order_relaxed) <= repeat_window_ns)
        return;  // a copy of the first request, also once the game is shutting down
    if (g_loop_listens && g_stop_requests == 0) {
        g_first_request_ns.store(now, std::memory_order_relaxed);
        g_stop_requests = 1;
        g_close_requested = 1;
        return;
    }
    // The signal is blocked while its handler runs: it arrives again, with
    // the default action, once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_close_signals() {
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;  // someone else handles it (or it is ours already)
        struct sigaction action {};
        action.sa_handler = &request_close;
        // One handler at a time: an interrupt and a termination signal of
        // one request do not interleave.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(sig, &action, nullptr);
    }
}

void deliver_close_request() {
    g_loop_listens = 1;
    if (!g_close_requested)
        return;
    g_close_requested = 0;
    for (auto& w : state().windows)
        if (w->alive && !w->parent && !w->foreign)
            post_message(w.get(), WM_CLOSE, 0, 0);
}
// The display the environment names (Wayland's first), or null for none.
const char* named_display() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return nullptr;
}
}  // namespace

Backend init_window_system(Backend wanted) {
    detail::State& s = state();
    if (s.initialised)
        return s.backend;
    s.initialised = true;
    const char* forced = std::getenv("VANTOR_HEADLESS");
    const char* display = named_display();
    bool try_sdl = wanted == Backend::sdl ||
                   (wanted == Backend::automatic && display && !(forced && *forced && *forced != '0'));
    // Before the display is opened, which may wait on a server that does not
    // answer: a stop request ends that wait (SDL is told to leave the
    // signals alone).
    install_close_signals();
    g_stop_requests = 0;
    g_close_requested = 0;
    std::string why;
    s.backend = (try_sdl && detail::sdl_init(display, why)) ? Backend::sdl : Backend::headless;
    if (try_sdl && s.backend == Backend::headless)
        s.display_failure =
            "the display \"" + std::string(display ? display : "") + "\" could not be opened (" + why + ")";
    if (s.backend == Backend::sdl)
        detail::sdl_desktop(&s.desktop);
    return s.backend;
}

void shutdown_window_system() {
    detail::State& s = state();
    if (!s.initialised)
        return;
    g_loop_listens = 0;
    for (auto& w : s.windows)
        if (w->alive)
            destroy_window(w.get());
    detail::free_sdl_cursors();
    if (s.backend == Backend::sdl)
        detail::sdl_shutdown();
    s = detail::State{};
}

Backend window_backend() { return state().backend; }

const char* display_failure() { return state().display_failure.c_str(); }

HWND create_window(const char* title, const RECT& client, HWND parent, DWORD style) {
    detail::State& s = state();
    if (!s.initialised)
        init_window_system(Backend::automatic);
    auto window = std::make_unique<WindowObject>();
    window->title = title ? title : "";
    window->parent = parent;
    window->client = client;
    if (parent) {
        WindowObject* p = live(parent);
        if (!p)
            return nullptr;
        RECT pc = p->client;
        window->client = RECT{0, 0, pc.right - pc.left, pc.bottom - pc.top};
        window->sdl = p->sdl;  // SDL has no child windows: the child draws into its parent
    } else if (sdl() && !detail::sdl_create(window.get(), style)) {
        return nullptr;
    }
    s.windows.push_back(std::move(window));
    return s.windows.back().get();
}

HWND window_from_native(std::uintptr_t native) {
    detail::State& s = state();
    if (!s.initialised)
        init_window_system(Backend::automatic);
    auto window = std::make_unique<WindowObject>();
    window->foreign = true;
    if (sdl()) {
        if (!detail::sdl_from_native(window.get(), native))
            return nullptr;
    } else {
        // Headless: an outside handle names a window of the desktop's size.
        window->client = RECT{0, 0, 1280, 720};
    }
    s.windows.push_back(std::move(window));
    return s.windows.back().get();
}

void destroy_window(HWND window) {
    WindowObject* w = live(window);
    if (!w)
        return;
    if (sdl() && !w->parent)
        detail::sdl_destroy(w);
    w->alive = false;
    w->queue.clear();
    if (state().focus == window)
        state().focus = nullptr;
    // Children of a destroyed window go with it.
    for (auto& other : state().windows)
        if (other->alive && other->parent == window)
            destroy_window(other.get());
}

bool is_window(HWND window) { return live(window) != nullptr; }

SDL_Window* sdl_window(HWND window) {
    WindowObject* w = live(window);
    return w && sdl() ? w->sdl : nullptr;
}

void set_window_user_data(HWND window, void* data) {
    if (WindowObject* w = live(window))
        w->user_data = data;
}

void* window_user_data(HWND window) {
    WindowObject* w = live(window);
    return w ? w->user_data : nullptr;
}

void pump_events() {
    if (sdl())
        detail::sdl_pump();
    deliver_close_request();
}

bool peek_message(HWND window, MSG* out) {
    pump_events();
    WindowObject* w = live(window);
    if (!w || w->queue.empty())
        return false;
    const QueuedMessage next = w->queue.front();
    w->queue.pop_front();
    if (next.key != 0)
        state().message_keys[next.key] = next.msg.message == WM_KEYDOWN || next.msg.message == WM_SYSKEYDOWN;
    *out = next.msg;
    return true;
}

void post_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    detail::post_key_message(window, message, w, l, 0);
}

bool message_key_down(std::uint32_t vk) { return vk < 256 && state().message_keys[vk]; }

bool get_raw_input_data(LPARAM handle, RAWINPUT* out) {
    detail::State& s = state();
    auto h = static_cast<std::uint64_t>(handle);
    if (h == 0 || h >= s.raw_next || s.raw_next - h > static_cast<std::uint64_t>(detail::State::raw_slots))
        return false;
    *out = s.raw[h % detail::State::raw_slots];
    return true;
}

void show_window(HWND window, int command) {
    if (WindowObject* w = live(window); w && sdl())
        detail::sdl_show(w, command);
}

void set_focus(HWND window) {
    WindowObject* w = live(window);
    if (!w)
        return;
    state().focus = window;
    if (sdl())
        detail::sdl_set_focus(w);
}

HWND get_focus() {
    if (sdl()) {
        HWND f = detail::sdl_focus();
        // A child shares its parent's SDL window: focus on it counts for the child too.
        if (f && state().focus && state().focus->parent == f)
            return state().focus;
        return f;
    }
    return live(state().focus) ? state().focus : nullptr;
}

void set_window_text(HWND window, const char* utf8) {
    if (WindowObject* w = live(window)) {
        w->title = utf8 ? utf8 : "";
        if (sdl() && !w->parent)
            detail::sdl_set_title(w);
    }
}

const char* get_window_text(HWND window) {
    WindowObject* w = live(window);
    return w ? w->title.c_str() : "";
}

RECT get_window_rect(HWND window) {
    WindowObject* w = live(window);
    if (!w)
        return RECT{};
    if (sdl() && !w->parent)
        detail::sdl_refresh_rect(w);
    if (w->parent) {
        RECT p = get_window_rect(w->parent);
        return RECT{p.left + w->client.left, p.top + w->client.top, p.left + w->client.right, p.top + w->client.bottom};
    }
    return w->client;
}

RECT get_client_rect(HWND window) {
    RECT r = get_window_rect(window);
    return RECT{0, 0, r.right - r.left, r.bottom - r.top};
}

void set_window_pos(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, UINT) {
    WindowObject* w = live(window);
    if (!w)
        return;
    RECT before = w->client;
    w->client = rect_of(x, y, width, height);
    if (sdl() && !w->parent) {
        detail::sdl_move(w);
        return;  // SDL reports the change through its own events
    }
    if (before.left != x || before.top != y)
        post_message(window, WM_MOVE, 0, make_lparam(x, y));
    if (before.right - before.left != width || before.bottom - before.top != height)
        post_message(window, WM_SIZE, 0, make_lparam(width, height));
}

RECT desktop_client_rect() {
    if (!state().initialised)
        init_window_system(Backend::automatic);
    return state().desktop;
}

void adjust_window_rect(RECT*, DWORD) {}

POINT get_cursor_pos() {
    // The events taken so far tell of the latest moves; the server is asked
    // only when the pointer is not over one of our windows.
    if (sdl() && !state().cursor_known)
        detail::sdl_cursor_pos(&state().cursor);
    return state().cursor;
}

void set_cursor_pos(std::int32_t x, std::int32_t y) {
    detail::State& s = state();
    if (sdl()) {
        if (s.cursor_known && s.cursor.x == x && s.cursor.y == y)
            return;  // it is there already
        detail::sdl_set_cursor_pos(x, y);
        s.warp_target = POINT{x, y};
        s.warp_pending = true;
        // Over one of our windows the server tells us of the pointer's
        // moves from there on; elsewhere it is asked for again.
        s.cursor_known = false;
        for (auto& w : s.windows)
            if (w->alive && w->sdl && !w->parent && x >= w->client.left && x < w->client.right &&
                y >= w->client.top && y < w->client.bottom)
                s.cursor_known = true;
    }
    s.cursor = POINT{x, y};
}

void take_pointer_motion(std::int32_t* dx, std::int32_t* dy) {
    detail::State& s = state();
    if (dx)
        *dx = s.motion_x;
    if (dy)
        *dy = s.motion_y;
    s.motion_x = s.motion_y = 0;
}

void clip_cursor(const RECT* rect) {
    detail::State& s = state();
    s.clipped = rect != nullptr;
    if (rect)
        s.clip = *rect;
    if (sdl())
        detail::sdl_clip(rect);
}

int show_cursor(bool show) {
    detail::State& s = state();
    s.cursor_count += show ? 1 : -1;
    if (sdl())
        detail::sdl_show_cursor(s.cursor_count >= 0);
    return s.cursor_count;
}

namespace headless {

void set_desktop_size(std::int32_t width, std::int32_t height) { state().desktop = RECT{0, 0, width, height}; }

void set_focus(HWND window) { state().focus = window; }

void set_client_size(HWND window, std::int32_t width, std::int32_t height) {
    if (WindowObject* w = live(window))
        w->client = rect_of(w->client.left, w->client.top, width, height);
}

bool cursor_visible() { return state().cursor_count >= 0; }

const RECT* cursor_clip() { return state().clipped ? &state().clip : nullptr; }

void set_cursor_pos(std::int32_t x, std::int32_t y) { state().cursor = POINT{x, y}; }

void post_raw_mouse(HWND window, std::int32_t dx, std::int32_t dy) { detail::post_raw_mouse(window, dx, dy); }

}  // namespace headless
}  // namespace win32
