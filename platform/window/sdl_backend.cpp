// The SDL2 back end of the window stand-in: SDL windows and events turned into
// the Win32 messages the engine's window procedure handles.

#include <SDL2/SDL.h>

#include <string>

#include "window_state.h"

namespace win32::detail {

namespace {

UINT virtual_key(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<UINT>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<UINT>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + static_cast<UINT>(key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return VK_NUMPAD0 + 1 + static_cast<UINT>(key - SDLK_KP_1);
    switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    default: return 0;
    }
}

// Keys that Windows flags with the extended-key bit (24) of lParam.
bool extended(SDL_Keycode key) {
    switch (key) {
    case SDLK_RCTRL: case SDLK_RALT: case SDLK_INSERT: case SDLK_DELETE: case SDLK_HOME: case SDLK_END:
    case SDLK_PAGEUP: case SDLK_PAGEDOWN: case SDLK_LEFT: case SDLK_RIGHT: case SDLK_UP: case SDLK_DOWN:
    case SDLK_NUMLOCKCLEAR: case SDLK_KP_DIVIDE: case SDLK_KP_ENTER:
        return true;
    default:
        return false;
    }
}

// The event's window: a child drawing into this SDL window takes its events.
HWND target(Uint32 sdl_id) {
    SDL_Window* sdl = SDL_GetWindowFromID(sdl_id);
    HWND top = nullptr;
    for (auto& w : state().windows) {
        if (!w->alive || w->sdl != sdl || !sdl)
            continue;
        if (w->parent)
            return w.get();
        top = w.get();
    }
    return top;
}

// The key whose state the event sets: Shift, Ctrl and Alt by their sided
// codes (VK_LSHIFT 0xA0 to VK_RMENU 0xA5), every other key by its own.
std::uint8_t sided_key(SDL_Keycode key, UINT vk) {
    switch (key) {
    case SDLK_LSHIFT: return 0xA0;
    case SDLK_RSHIFT: return 0xA1;
    case SDLK_LCTRL: return 0xA2;
    case SDLK_RCTRL: return 0xA3;
    case SDLK_LALT: return 0xA4;
    case SDLK_RALT: return 0xA5;
    default: return static_cast<std::uint8_t>(vk);
    }
}

void key_message(const SDL_KeyboardEvent& e) {
    HWND w = target(e.windowID);
    UINT vk = virtual_key(e.keysym.sym);
    if (!w || vk == 0)
        return;
    // lParam: repeat count 1, the scan code in bits 16-23, extended bit 24,
    // previous state bit 30, transition bit 31.
    std::uint32_t l = 1u | ((static_cast<std::uint32_t>(e.keysym.scancode) & 0xFF) << 16);
    if (extended(e.keysym.sym))
        l |= 1u << 24;
    // As on Windows, Alt, F10 and keys pressed while Alt is held are system
    // keys (WM_SYSKEY*, bit 29 = Alt held), which the window does not forward.
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    const std::uint8_t key = sided_key(e.keysym.sym, vk);
    const bool system = vk == VK_MENU || vk == VK_F10 || alt;
    if (alt)
        l |= 1u << 29;
    if (e.type == SDL_KEYDOWN) {
        if (e.repeat)
            l |= 1u << 30;
        post_key_message(w, system ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, static_cast<LPARAM>(l), key);
    } else {
        l |= (1u << 30) | (1u << 31);
        post_key_message(w, system ? WM_SYSKEYUP : WM_KEYUP, vk, static_cast<LPARAM>(l), key);
    }
}

void button_message(const SDL_MouseButtonEvent& e) {
    HWND w = target(e.windowID);
    if (!w)
        return;
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    bool dbl = down && e.clicks >= 2 && e.clicks % 2 == 0;
    UINT base;
    WPARAM wp = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; break;
    case SDL_BUTTON_X1: base = WM_XBUTTONDOWN; wp = static_cast<WPARAM>(XBUTTON1) << 16; break;
    case SDL_BUTTON_X2: base = WM_XBUTTONDOWN; wp = static_cast<WPARAM>(XBUTTON2) << 16; break;
    default: return;
    }
    UINT message = dbl ? base + 2 : (down ? base : base + 1);
    post_message(w, message, wp, make_lparam(e.x, e.y));
}

void window_event(const SDL_WindowEvent& e) {
    HWND w = target(e.windowID);
    if (!w)
        return;
    switch (e.event) {
    case SDL_WINDOWEVENT_MOVED:
        if (!w->parent)
            w->client = RECT{e.data1, e.data2, e.data1 + (w->client.right - w->client.left),
                             e.data2 + (w->client.bottom - w->client.top)};
        post_message(w, WM_MOVE, 0, make_lparam(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        w->client.right = w->client.left + e.data1;
        w->client.bottom = w->client.top + e.data2;
        post_message(w, WM_SIZE, 0, make_lparam(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_CLOSE:
        post_message(w, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        post_message(w, WM_PAINT, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        post_message(w, WM_SETFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        post_message(w, WM_KILLFOCUS, 0, 0);
        break;
    default:
        break;
    }
}

// Notes where the pointer is on the screen, from a motion over one of our
// windows, and counts the motion unless it is the echo of our own warp;
// true when it counts.
bool note_motion(const SDL_MouseMotionEvent& e) {
    SDL_Window* sdl = SDL_GetWindowFromID(e.windowID);
    if (!sdl)
        return false;
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    State& s = state();
    const POINT at{x + e.x, y + e.y};
    s.cursor = at;
    s.cursor_known = true;
    if (s.warp_pending && at.x == s.warp_target.x && at.y == s.warp_target.y) {
        s.warp_pending = false;
        return false;
    }
    s.motion_x += e.xrel;
    s.motion_y += e.yrel;
    return e.xrel != 0 || e.yrel != 0;
}

}  // namespace

bool sdl_init(const char* display, std::string& why) {
    // An X display alone is opened with the X11 driver: SDL would try
    // Wayland too when it fails, whose library then prints its own complaint
    // about a session the environment never named. SDL_VIDEODRIVER, when
    // set, still decides.
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    if (display && !(wayland && *wayland))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Interrupt and termination signals are the window system's (a stop
    // request); SDL's own handlers would only queue a quit event, which a
    // process stuck before its first pump never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return false;
    }
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    return true;
}

void sdl_shutdown() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

bool sdl_create(WindowObject* window, DWORD) {
    RECT c = window->client;
    // SDL's dummy driver (no display, for tests) has no OpenGL: its windows
    // carry events only.
    const char* driver = SDL_GetCurrentVideoDriver();
    const Uint32 gl = driver && SDL_strcmp(driver, "dummy") == 0 ? 0 : SDL_WINDOW_OPENGL;
    window->sdl = SDL_CreateWindow(window->title.c_str(), c.left, c.top, c.right - c.left, c.bottom - c.top,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | gl);
    return window->sdl != nullptr;
}

bool sdl_from_native(WindowObject* window, std::uintptr_t native) {
    window->sdl = SDL_CreateWindowFrom(reinterpret_cast<const void*>(native));
    if (!window->sdl)
        return false;
    sdl_refresh_rect(window);
    return true;
}

void sdl_destroy(WindowObject* window) {
    if (window->sdl)
        SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
}

void sdl_pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            key_message(e.key);
            break;
        case SDL_MOUSEMOTION:
            if (HWND w = target(e.motion.windowID)) {
                const bool moved = note_motion(e.motion);
                post_message(w, WM_MOUSEMOVE, 0, make_lparam(e.motion.x, e.motion.y));
                if (moved)
                    post_raw_mouse(w, e.motion.xrel, e.motion.yrel);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            button_message(e.button);
            break;
        case SDL_MOUSEWHEEL:
            if (HWND w = target(e.wheel.windowID)) {
                int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
                if (e.wheel.y != 0)
                    post_message(w, WM_MOUSEWHEEL, static_cast<WPARAM>((sign * e.wheel.y * WHEEL_DELTA) & 0xFFFF) << 16, 0);
                if (e.wheel.x != 0)
                    post_message(w, WM_MOUSEHWHEEL, static_cast<WPARAM>((sign * e.wheel.x * WHEEL_DELTA) & 0xFFFF) << 16, 0);
            }
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_LEAVE)
                state().cursor_known = false;  // no motion reaches us until it comes back
            window_event(e.window);
            break;
        case SDL_QUIT:
            for (auto& w : state().windows)
                if (w->alive && !w->parent)
                    post_message(w.get(), WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
    }
}

void sdl_show(WindowObject* window, int command) {
    if (!window->sdl || window->parent)
        return;
    if (command == SW_MINIMIZE)
        SDL_MinimizeWindow(window->sdl);
    else
        SDL_ShowWindow(window->sdl);
}

void sdl_set_focus(WindowObject* window) {
    if (window->sdl)
        SDL_RaiseWindow(window->sdl);
}

void sdl_set_title(WindowObject* window) { SDL_SetWindowTitle(window->sdl, window->title.c_str()); }

void sdl_refresh_rect(WindowObject* window) {
    if (!window->sdl)
        return;
    int x, y, w, h;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &w, &h);
    window->client = RECT{x, y, x + w, y + h};
}

void sdl_move(WindowObject* window) {
    RECT c = window->client;
    SDL_SetWindowPosition(window->sdl, c.left, c.top);
    SDL_SetWindowSize(window->sdl, c.right - c.left, c.bottom - c.top);
}

void sdl_desktop(RECT* out) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0)
        *out = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
}

void sdl_cursor_pos(POINT* out) {
    int x, y;
    SDL_GetGlobalMouseState(&x, &y);
    *out = POINT{x, y};
}

void sdl_set_cursor_pos(std::int32_t x, std::int32_t y) { SDL_WarpMouseGlobal(x, y); }

void sdl_clip(const RECT* rect) {
    HWND f = sdl_focus();
    if (f && f->sdl)
        SDL_SetWindowGrab(f->sdl, rect ? SDL_TRUE : SDL_FALSE);
}

void sdl_show_cursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

HWND sdl_focus() {
    SDL_Window* focused = SDL_GetKeyboardFocus();
    if (!focused)
        return nullptr;
    return target(SDL_GetWindowID(focused));
}

}  // namespace win32::detail
