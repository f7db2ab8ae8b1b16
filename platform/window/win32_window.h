#pragma once
// The windowing calls of the Win32 interface that the engine's window uses,
// over a back end of our own: SDL2 when a display is present, headless
// otherwise. Messages carry the Win32 message numbers and parameter packing
// (WM_KEYDOWN with a virtual key and lParam bits, WM_MOUSEWHEEL with the delta
// in the high word of wParam, ...), so the window procedure reads them as it
// would on Windows.
//
// Main thread only, like the Win32 calls it stands for. A first SIGINT or
// SIGTERM closes the top-level windows (WM_CLOSE at the next pump), as a
// user closing the window would, once a frame loop has pumped; before the
// first pump (start-up, opening the display), after shutdown and for a
// second request, the signal ends the process at once. Signals that arrive
// within half a second of the first are copies of that request (a
// terminal's Ctrl-C and a supervisor's stop often come so); a second
// request is one that comes later.
//
//   win32::init_window_system(win32::Backend::automatic);
//   HWND w = win32::create_window("game", {0, 0, 1280, 720}, nullptr, win32::WS_OVERLAPPEDWINDOW);
//   win32::MSG m; while (win32::peek_message(w, &m)) my_window_proc(m);

#include <cstdint>

struct SDL_Window;

namespace win32 {

struct WindowObject;
using HWND = WindowObject*;
struct CursorObject;
using HCURSOR = CursorObject*;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

struct POINT {
    std::int32_t x, y;
};
struct RECT {
    std::int32_t left, top, right, bottom;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Message numbers.
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SYNCPAINT = 0x0088;
constexpr UINT WM_INPUT = 0x00FF;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_XBUTTONUP = 0x020C;
constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;

constexpr std::uint16_t XBUTTON1 = 0x0001;
constexpr std::uint16_t XBUTTON2 = 0x0002;
constexpr int WHEEL_DELTA = 120;

// Window styles and show commands.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// Virtual keys that are not their ASCII letter or digit.
constexpr UINT VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
               VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
               VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
               VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_NUMPAD0 = 0x60,
               VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
               VK_F1 = 0x70, VK_F10 = 0x79, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
               VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
               VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;

// Raw input: only the mouse form is produced.
constexpr DWORD RIM_TYPEMOUSE = 0;
struct RAWINPUT {
    DWORD dwType;
    std::int32_t lLastX;
    std::int32_t lLastY;
};

inline constexpr LPARAM make_lparam(std::int32_t low, std::int32_t high) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline constexpr std::int16_t low_word(std::uintptr_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
inline constexpr std::int16_t high_word(std::uintptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

enum class Backend { automatic, sdl, headless };

// Picks SDL2 when asked, or when a display is present and the environment
// variable VANTOR_HEADLESS is not set; headless otherwise. Returns the back end
// in use. Calling it again keeps the first choice.
Backend init_window_system(Backend wanted);
void shutdown_window_system();
Backend window_backend();
// Why the window system runs headless although it was to open a display
// (one named by DISPLAY or WAYLAND_DISPLAY, or SDL asked for): the display
// and SDL's reason, such as the display ":99" could not be opened (...).
// Empty when no display was to be opened or SDL started.
const char* display_failure();

// Creates a window whose client area is `client` (screen coordinates). With a
// parent the window fills the parent's client area. Null when it fails.
HWND create_window(const char* title, const RECT& client, HWND parent, DWORD style);
// A handle given from outside ("-window"), or null when it cannot be used.
HWND window_from_native(std::uintptr_t native);
void destroy_window(HWND window);
bool is_window(HWND window);
// The SDL window that draws the window (its parent's for a child window);
// null with the headless back end or for a window that is gone.
SDL_Window* sdl_window(HWND window);

void set_window_user_data(HWND window, void* data);
void* window_user_data(HWND window);

// Moves what the window system has for the program's windows (SDL's events;
// headless, the close requests of signals) into their message queues, where
// the calls below find them. peek_message does it first; a pump that reads
// state before its messages (get_cursor_pos, get_window_rect) calls it
// before those reads, so that none of them delivers events partway.
void pump_events();
// Takes the next waiting message of the window (PM_REMOVE); false when none.
bool peek_message(HWND window, MSG* out);
void post_message(HWND window, UINT message, WPARAM w, LPARAM l);
// Whether the key (a virtual-key code; the sided codes for Shift, Ctrl and
// Alt) was down as of the last key message peek_message took: a message
// handler reads the state that goes with its message, not the state at the
// end of the pump that brought it (GetKeyState). Only the keys of the SDL
// back end's key messages are followed.
bool message_key_down(std::uint32_t vk);
// Reads the raw input record that a WM_INPUT message's lParam names.
bool get_raw_input_data(LPARAM handle, RAWINPUT* out);

void show_window(HWND window, int command);
void set_focus(HWND window);
HWND get_focus();
void set_window_text(HWND window, const char* utf8);
// The title (GetWindowText): what create_window or set_window_text gave it
// last; "" for a window that is not live.
const char* get_window_text(HWND window);
RECT get_window_rect(HWND window);
RECT get_client_rect(HWND window);
void set_window_pos(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, UINT flags);
RECT desktop_client_rect();
// Grows a client rectangle to the window rectangle of the style. Window
// managers draw the frame here, so the rectangle stays as it is.
void adjust_window_rect(RECT* rect, DWORD style);

// Where the cursor is, as of the last pump_events (the server is asked only
// while the pointer is over none of the program's windows). Delivers no
// event.
POINT get_cursor_pos();
void set_cursor_pos(std::int32_t x, std::int32_t y);
// The pointer's motion (pixels, x right, y down) that the events pumped
// since the last take tell, and zero from then on. SDL back end only (zero
// otherwise). The program's own moves of the pointer (set_cursor_pos) are
// not motion: a window that puts a hidden cursor back in its middle every
// frame reads only what the player moved.
void take_pointer_motion(std::int32_t* dx, std::int32_t* dy);
// Confines the cursor to rect, or frees it with null.
void clip_cursor(const RECT* rect);
// Shows or hides the system cursor; returns the display count as Win32 does.
int show_cursor(bool show);
HCURSOR load_arrow_cursor();
// Shows the cursor (the arrow for null) while the mouse is over the program's
// windows; GetCursor: the cursor last shown.
void set_cursor(HCURSOR cursor);
HCURSOR get_cursor();

// A colour cursor made from a 32-bit image with alpha, as CreateIconIndirect
// makes one from a bottom-up BGRA DIB section: pixels holds width x height x 4
// bytes, blue, green, red, alpha, the bottom row first. The hot spot counts
// from the top-left pixel. Null when a size is 0 or above 256 or the hot spot
// lies outside the image. Any thread (the SDL cursor itself is made on the
// main thread when the cursor is first shown).
HCURSOR create_color_cursor(std::int32_t width, std::int32_t height, std::int32_t hot_x, std::int32_t hot_y,
                            const std::uint8_t* pixels);
// Takes the cursor off every window that uses it and off the screen (the
// arrow takes its place), then destroys it. Main thread.
void destroy_cursor(HCURSOR cursor);
// What a cursor holds: its image top row first, one 0xAARRGGBB word per pixel.
struct CursorInfo {
    std::int32_t width, height, hot_x, hot_y;
    const std::uint32_t* pixels;
};
bool get_cursor_info(HCURSOR cursor, CursorInfo* out);
// The cursor a window shows while the mouse is over it (a class cursor);
// null for the arrow.
void set_window_cursor(HWND window, HCURSOR cursor);
HCURSOR window_cursor(HWND window);

// Control of the headless back end, for tests.
namespace headless {
void set_desktop_size(std::int32_t width, std::int32_t height);
// Gives or takes the keyboard focus as a user would.
void set_focus(HWND window);
void set_client_size(HWND window, std::int32_t width, std::int32_t height);
bool cursor_visible();
const RECT* cursor_clip();
void set_cursor_pos(std::int32_t x, std::int32_t y);
// Posts a WM_INPUT message carrying a raw mouse motion.
void post_raw_mouse(HWND window, std::int32_t dx, std::int32_t dy);
}  // namespace headless

}  // namespace win32
