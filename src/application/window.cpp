/*
 * Turns a window's queued messages into size changes, a close flag and listener calls. update
 * pumps the events, derives mouse_active_ and the cursor's state from the focus, then passes each
 * queued message to handle_message, which uses that state to decide whether mouse input reaches
 * the listeners. One of the create calls has to succeed first, as update takes messages only with
 * a handle. Sizes flow back the same way: a size message ends in on_resize, which stores the size
 * and tells the event listener.
 */
#include "application/window.h"

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"

namespace torven {

namespace w32 = ::win32;

namespace {

// Listeners run in list order. The size is read again on each pass, so one appended during the
// round is called in the same round.
template <class F, class... Args>
void call_all(Array<WindowListener<F>>& list, Args... args) {
    for (u32 i = 0; i < list.size(); ++i)
        list[i].function(list[i].user_data, args...);
}

// The wheel messages fall outside both ranges (WM_MOUSEWHEEL between them, WM_MOUSEHWHEEL after
// them), so an inactive child does not pass those on to its parent.
bool is_mouse_message(w32::UINT m) {
    return (m >= w32::WM_MOUSEMOVE && m <= w32::WM_MBUTTONDBLCLK) ||
           (m >= w32::WM_XBUTTONDOWN && m <= w32::WM_XBUTTONDBLCLK);
}

constexpr f32 wheel_notch = 0.008333334f;  // 1 / WHEEL_DELTA

// Bounds for sizes and positions, far beyond any desktop yet small enough that
// no rectangle sum or centring difference can overflow.
constexpr i32 max_window_extent = 16384;
constexpr i32 min_window_position = -32768;
constexpr i32 max_window_position = 32767;

// Both bounds are allowed values, and only a changed value is logged: a width of 20000 against
// 1..16384 is named and becomes 16384.
i32 bounded(const char* what, i32 value, i32 low, i32 high) {
    if (value >= low && value <= high)
        return value;
    i32 bound = value < low ? low : high;
    log_message("Window", "window %s %d is outside %d..%d; using %d", what, value, low, high, bound);
    return bound;
}

}  // namespace

Window::Window()
    : default_cursor_(w32::load_arrow_cursor()),
      key_down_(default_allocator()),
      key_up_(default_allocator()),
      button_down_(default_allocator()),
      button_up_(default_allocator()),
      raw_motion_(default_allocator()),
      wheel_(default_allocator()),
      cursor_position_(default_allocator()) {}

Window::~Window() = default;

bool Window::create(const char* title, i32 x, i32 y, i32 width, i32 height) {
    width = bounded("width", width, 1, max_window_extent);
    height = bounded("height", height, 1, max_window_extent);
    if (x != -1)
        x = bounded("x", x, min_window_position, max_window_position);
    if (y != -1)
        y = bounded("y", y, min_window_position, max_window_position);
    w32::RECT desktop = w32::desktop_client_rect();
    // Centring needs the bounded width: 1280 on a desktop 1920 wide gives x = (1920 - 1280) / 2 =
    // 320. A window wider than the desktop gets a negative x.
    if (x == -1)
        x = (desktop.right - desktop.left - width) / 2;
    if (y == -1)
        y = (desktop.bottom - desktop.top - height) / 2;
    x_ = x;
    y_ = y;
    // x, y, width and height describe the client area. The rectangle is grown by the frame and
    // caption before the window is made, or the client area would come out smaller than asked.
    w32::RECT rect{x, y, x + width, y + height};
    w32::adjust_window_rect(&rect, w32::WS_OVERLAPPEDWINDOW);
    hwnd_ = w32::create_window(title, rect, nullptr, w32::WS_OVERLAPPEDWINDOW);
    if (!hwnd_)
        return false;
    width_ = width;
    height_ = height;
    after_create();
    return true;
}

// A set parent_ is what marks the window as a child: update then follows the parent's client size
// and closes with it, and handle_message forwards mouse messages while the mouse is inactive.
bool Window::create_child(w32::HWND parent) {
    parent_ = parent;
    x_ = y_ = 0;
    w32::RECT client = w32::get_client_rect(parent);
    hwnd_ = w32::create_window("child", client, parent, w32::WS_CHILD);
    if (!hwnd_)
        return false;
    width_ = client.right - client.left;
    height_ = client.bottom - client.top;
    after_create();
    return true;
}

// Runs last in both create paths, when the handle, position and size are already stored.
void Window::after_create() {
    w32::set_window_user_data(hwnd_, this);
    w32::set_focus(hwnd_);
    w32::show_window(hwnd_, w32::SW_SHOW);
}

// The fields change before the call, so a listener that asks the window for its size gets the new
// one.
void Window::on_resize(i32 width, i32 height) {
    width_ = width;
    height_ = height;
    if (event_listener_)
        event_listener_->on_resize(this, width, height);
}

void Window::button(u32 index, bool down) {
    if (down)
        call_all(button_down_, index);
    else
        call_all(button_up_, index);
}

// The first switch serves messages that do not depend on the mouse being active (raw input tests
// that itself); what is left is mouse input for an active window.
void Window::handle_message(const w32::MSG& msg) {
    if (closed_)
        return;  // a closed window leaves every message to the default procedure
    const w32::UINT m = msg.message;
    // The coordinates are passed on unchanged, which fits because the child is placed at the
    // origin of the parent's client area.
    if (!mouse_active_ && parent_ && is_mouse_message(m)) {
        w32::post_message(parent_, m, msg.wParam, msg.lParam);
        return;
    }
    // Move, size and pointer messages pack two 16-bit values into lParam: x or width in the low
    // half, y or height in the high half.
    const i32 lo = w32::low_word(static_cast<std::uintptr_t>(msg.lParam));
    const i32 hi = w32::high_word(static_cast<std::uintptr_t>(msg.lParam));
    const u32 lparam = static_cast<u32>(msg.lParam);
    switch (m) {
    case w32::WM_MOVE:
        x_ = lo;
        y_ = hi;
        return;
    case w32::WM_SIZE:
        // While the user drags a border, sizes are only remembered; the listener hears of the last
        // one when the drag ends, not of each step.
        if (in_size_move_) {
            pending_width_ = lo;
            pending_height_ = hi;
        } else {
            on_resize(lo, hi);
        }
        return;
    case w32::WM_ENTERSIZEMOVE:
        // Starting from the current size means that a drag which only moves the window ends
        // without a resize call.
        pending_width_ = width_;
        pending_height_ = height_;
        in_size_move_ = 1;
        return;
    case w32::WM_EXITSIZEMOVE:
        if (in_size_move_ && (pending_width_ != width_ || pending_height_ != height_))
            on_resize(pending_width_, pending_height_);
        in_size_move_ = 0;
        return;
    case w32::WM_CLOSE:
        // Only the flag is set and the window stays; the owner sees it through is_closed.
        closed_ = 1;
        return;
    case w32::WM_SETCURSOR: {
        w32::HCURSOR cursor = w32::window_cursor(hwnd_);
        w32::set_cursor(cursor ? cursor : default_cursor_);
        return;
    }
    case w32::WM_INPUT: {
        w32::RAWINPUT raw;
        if (mouse_active_ && w32::get_raw_input_data(msg.lParam, &raw) && raw.dwType == w32::RIM_TYPEMOUSE) {
            // Listeners get the address of this local, so they have to copy the vector if they
            // need it after the call.
            Vector3 motion{static_cast<f32>(raw.lLastX), static_cast<f32>(raw.lLastY), 0.0f};
            call_all(raw_motion_, static_cast<const Vector3*>(&motion));
        }
        return;
    }
    case w32::WM_KEYDOWN:
        // An lParam of 0x41480001 gives 1, 1, 1, 1 after the key: repeat count 1, upper half not
        // 0, bit 24 set (extended key), bit 30 set (the key was already down).
        call_all(key_down_, static_cast<u32>(msg.wParam), lparam & 0xFFFFu, (lparam >> 16) != 0 ? 1u : 0u,
                 (lparam >> 24) & 1u, (lparam >> 30) & 1u);
        return;
    case w32::WM_KEYUP:
        call_all(key_up_, static_cast<u32>(msg.wParam), (lparam >> 16) != 0 ? 1u : 0u, (lparam >> 24) & 1u);
        return;
    default:
        break;
    }
    if (!mouse_active_)
        return;
    switch (m) {
    case w32::WM_MOUSEMOVE:
        // Windows counts y from the top; in a client area 720 high, row 0 becomes 719 and row 719
        // becomes 0.
        call_all(cursor_position_, lo, height_ - hi - 1);
        return;
    case w32::WM_MOUSEWHEEL:
    case w32::WM_MOUSEHWHEEL: {
        // One notch is 120 units, so 120 gives about 1.0 and -240 about -2.0.
        f32 delta = static_cast<f32>(w32::high_word(msg.wParam)) * wheel_notch;
        Vector3 notches = m == w32::WM_MOUSEWHEEL ? Vector3{0.0f, delta, 0.0f} : Vector3{delta, 0.0f, 0.0f};
        call_all(wheel_, static_cast<const Vector3*>(&notches));
        return;
    }
    default:
        break;
    }
    u32 b;
    switch (m) {
    case w32::WM_LBUTTONDOWN: case w32::WM_LBUTTONUP: case w32::WM_LBUTTONDBLCLK: b = 0; break;
    case w32::WM_RBUTTONDOWN: case w32::WM_RBUTTONUP: case w32::WM_RBUTTONDBLCLK: b = 1; break;
    case w32::WM_MBUTTONDOWN: case w32::WM_MBUTTONUP: case w32::WM_MBUTTONDBLCLK: b = 2; break;
    case w32::WM_XBUTTONDOWN: case w32::WM_XBUTTONUP: case w32::WM_XBUTTONDBLCLK:
        // Both extra buttons share the same messages; the high half of wParam tells them apart.
        b = w32::high_word(msg.wParam) == w32::XBUTTON1 ? 3 : 4;
        break;
    default:
        return;
    }
    switch (m) {
    case w32::WM_LBUTTONDBLCLK: case w32::WM_RBUTTONDBLCLK: case w32::WM_MBUTTONDBLCLK: case w32::WM_XBUTTONDBLCLK:
        // Windows sends the double click in place of the second press, so it counts as a press
        // too. No message ends the double click itself, so its index goes down and up at once: the
        // right button gives 1 down, 6 down, 6 up, and 1 up when it is released.
        button(b, true);
        button(b + 5, true);
        button(b + 5, false);
        return;
    case w32::WM_LBUTTONDOWN: case w32::WM_RBUTTONDOWN: case w32::WM_MBUTTONDOWN: case w32::WM_XBUTTONDOWN:
        button(b, true);
        return;
    default:
        // Only the release messages get here, as the switch that chose b returned for the rest.
        button(b, false);
        return;
    }
}

void Window::update() {
    // Every event that has arrived is queued before the pump reads the focus,
    // the rectangle and the cursor: none of those reads delivers a resize or
    // a close partway through.
    w32::pump_events();
    if (mouse_focus_ && hwnd_ && w32::get_focus() == hwnd_) {
        w32::RECT r = w32::get_window_rect(hwnd_);
        if (!show_cursor_) {
            // Only a hidden cursor needs its position.
            w32::POINT c = w32::get_cursor_pos();
            if (c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom)
                w32::set_cursor_pos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        } else if (clip_cursor_) {
            w32::clip_cursor(&r);
        }
        // Windows keeps a display count for the cursor, so hide and show calls have to balance;
        // cursor_shown_ holds the last state asked for and limits this to one call per change.
        if (show_cursor_ != cursor_shown_) {
            w32::show_cursor(show_cursor_ != 0);
            cursor_shown_ = show_cursor_;
        }
        mouse_active_ = 1;
    } else {
        // Losing the focus gives a hidden cursor back to the user; show_cursor_ keeps the wish, so
        // it is hidden again when the focus returns.
        if (!cursor_shown_) {
            w32::show_cursor(true);
            cursor_shown_ = 1;
        }
        mouse_active_ = 0;
    }

    w32::MSG msg;
    while (hwnd_ && w32::peek_message(hwnd_, &msg))
        handle_message(msg);

    if (parent_) {
        if (!w32::is_window(parent_)) {
            closed_ = 1;
            return;
        }
        w32::RECT pc = w32::get_client_rect(parent_);
        i32 w = pc.right - pc.left;
        i32 h = pc.bottom - pc.top;
        // width_ and height_ change only when the size message is handled, so the request may be
        // repeated by later updates until then.
        if (w != width_ || h != height_) {
            // The size message that follows calls on_resize.
            w32::set_window_pos(hwnd_, x_, y_, w, h, w32::SWP_ASYNCWINDOWPOS | w32::SWP_NOZORDER);
        }
    }
}

void Window::resize_centered(i32 width, i32 height, const w32::RECT* area) {
    width = bounded("width", width, 1, max_window_extent);
    height = bounded("height", height, 1, max_window_extent);
    w32::RECT a = area ? *area : w32::desktop_client_rect();
    i32 aw = a.right - a.left;
    i32 ah = a.bottom - a.top;
    aw = aw < 0 ? -aw : aw;
    ah = ah < 0 ? -ah : ah;
    // In an area from 1920 to 3840 across, a width of 1280 gives x_ = 1920 + (1920 - 1280) / 2 =
    // 2240.
    x_ = a.left + (aw - width) / 2;
    y_ = a.top + (ah - height) / 2;
    width_ = width;
    height_ = height;
    w32::RECT rect{x_, y_, x_ + width, y_ + height};
    w32::adjust_window_rect(&rect, w32::WS_OVERLAPPEDWINDOW);
    w32::set_window_pos(hwnd_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, w32::SWP_NOZORDER);
}

void Window::set_focus() { w32::set_focus(hwnd_); }

void Window::set_title(const char* utf8) { w32::set_window_text(hwnd_, utf8); }

void Window::minimize() { w32::show_window(hwnd_, w32::SW_MINIMIZE); }

// Only the wish is stored; the next update with the focus hides or shows the cursor. Returning
// early on an unchanged value keeps repeated calls from throwing the cursor back to the centre.
void Window::set_show_cursor(bool value) {
    if (value == (show_cursor_ != 0))
        return;
    show_cursor_ = value;
    w32::RECT r = w32::get_window_rect(hwnd_);
    w32::set_cursor_pos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The window system keeps the handle, so that destroying a cursor takes it
// off the window before it goes.
void Window::set_cursor(w32::HCURSOR cursor) {
    w32::set_window_cursor(hwnd_, cursor);
    // Posting the message makes handle_message apply the new cursor even if the mouse does not
    // move.
    w32::post_message(hwnd_, w32::WM_SETCURSOR, 0, 1);
}

}  // namespace torven
