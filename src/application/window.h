#pragma once
// The program's one window: a top-level window of its own, or a child that
// fills a window handle given on the command line ("-window").
//
// It pumps its messages once per frame (and while the main thread waits for
// the render thread), keeps its size and position, manages the cursor (hidden
// and held in the window, or shown and optionally clipped), turns keyboard,
// mouse and raw mouse messages into calls of seven listener lists, and tells
// one event listener about size changes. Main thread only.
//
//   Window w;
//   w.create("game", -1, -1, 1280, 720);
//   while (!w.is_closed()) w.update();

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"
#include "window/win32_window.h"

namespace torven {

class Window;

namespace win32 {
// Told about size changes of the window (the render interface's router).
class WindowEventListener {
public:
    virtual ~WindowEventListener() = default;
    virtual void on_resize(Window* window, i32 width, i32 height) = 0;
};
}  // namespace win32

// (user data, virtual key, repeat count, 1 when bits 16-31 of lParam are not
// all 0, extended-key bit, previous-state bit)
using KeyDownFunction = void (*)(void*, u32, u32, u32, u32, u32);
// (user data, virtual key, 1 when bits 16-31 of lParam are not all 0, extended-key bit)
using KeyUpFunction = void (*)(void*, u32, u32, u32);
// (user data, button index 0-9: 0 left, 1 right, 2 middle, 3-4 extra, 5-9 their double clicks)
using MouseButtonFunction = void (*)(void*, u32);
// (user data, {dx, dy, 0} of raw motion, or {horizontal, vertical, 0} wheel notches)
using MouseVectorFunction = void (*)(void*, const Vector3*);
// (user data, x, y counted from the bottom of the client area)
using CursorPositionFunction = void (*)(void*, i32, i32);

template <class F>
struct WindowListener {
    void* user_data;
    F function;
    bool operator==(const WindowListener& o) const { return user_data == o.user_data && function == o.function; }
};

class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A top-level window whose client area is width x height at (x, y);
    // -1 for x or y centres it on the desktop. A size outside 1..16384 or a
    // position outside -32768..32767 (they come from the command line and the
    // user settings) is brought to the nearest bound with a log message that
    // names it. False when the window cannot be made.
    bool create(const char* title, i32 x, i32 y, i32 width, i32 height);
    // A child window filling the parent's client area.
    bool create_child(::win32::HWND parent);

    // The message pump.
    void update();

    bool is_closed() const { return closed_ != 0; }
    void close() { closed_ = 1; }
    ::win32::HWND hwnd() const { return hwnd_; }
    i32 width() const { return width_; }
    i32 height() const { return height_; }
    i32 x() const { return x_; }
    i32 y() const { return y_; }

    void set_event_listener(win32::WindowEventListener* listener) { event_listener_ = listener; }
    // area: the rectangle to centre in, or null for the desktop.
    void resize_centered(i32 width, i32 height, const ::win32::RECT* area);
    bool mouse_focus() const { return mouse_focus_ != 0; }
    void set_mouse_focus(bool value) { mouse_focus_ = value; }
    bool mouse_active() const { return mouse_active_ != 0; }
    void set_focus();
    void set_title(const char* utf8);
    void minimize();
    void set_show_cursor(bool value);
    bool show_cursor() const { return show_cursor_ != 0; }
    bool clip_cursor() const { return clip_cursor_ != 0; }
    void set_clip_cursor(bool value) { clip_cursor_ = value; }
    // The cursor shown over the window, null for the arrow; a cursor that is
    // destroyed is taken off the window first (win32::destroy_cursor).
    void set_cursor(::win32::HCURSOR cursor);
    ::win32::HCURSOR cursor() const { return ::win32::window_cursor(hwnd_); }

    // The listener lists: append {user data, function}; remove by value.
    Array<WindowListener<KeyDownFunction>>& key_down_listeners() { return key_down_; }
    Array<WindowListener<KeyUpFunction>>& key_up_listeners() { return key_up_; }
    Array<WindowListener<MouseButtonFunction>>& mouse_button_down_listeners() { return button_down_; }
    Array<WindowListener<MouseButtonFunction>>& mouse_button_up_listeners() { return button_up_; }
    Array<WindowListener<MouseVectorFunction>>& raw_mouse_listeners() { return raw_motion_; }
    Array<WindowListener<MouseVectorFunction>>& mouse_wheel_listeners() { return wheel_; }
    Array<WindowListener<CursorPositionFunction>>& cursor_position_listeners() { return cursor_position_; }

    // The window procedure; public so that tests can feed it messages directly.
    void handle_message(const ::win32::MSG& message);

private:
    void after_create();
    void on_resize(i32 width, i32 height);
    void button(u32 index, bool down);

    i32 width_ = 0, height_ = 0;
    i32 x_ = 0, y_ = 0;
    u8 closed_ = 0;
    ::win32::HWND parent_ = nullptr;
    ::win32::HWND hwnd_ = nullptr;
    u8 mouse_focus_ = 1;
    u8 cursor_shown_ = 1;
    u8 mouse_active_ = 1;
    u8 in_size_move_ = 0;
    i32 pending_width_ = 0, pending_height_ = 0;
    ::win32::HCURSOR default_cursor_ = nullptr;
    u8 show_cursor_ = 0;
    u8 clip_cursor_ = 0;
    win32::WindowEventListener* event_listener_ = nullptr;
    Array<WindowListener<KeyDownFunction>> key_down_;
    Array<WindowListener<KeyUpFunction>> key_up_;
    Array<WindowListener<MouseButtonFunction>> button_down_;
    Array<WindowListener<MouseButtonFunction>> button_up_;
    Array<WindowListener<MouseVectorFunction>> raw_motion_;
    Array<WindowListener<MouseVectorFunction>> wheel_;
    Array<WindowListener<CursorPositionFunction>> cursor_position_;
};

}  // namespace torven
