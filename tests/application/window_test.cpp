/*
 * Drives a window through posted messages and checks what its listeners hear. A fixture builds a
 * fresh window on the headless backend for each of its tests, and two recorders note the calls:
 * one as lines of text, the other as width and height pairs. A test queues messages or moves the
 * desktop's focus, cursor or sizes, calls update() to have them handled, then compares the records
 * and the window's state. The last test does without the fixture and runs on SDL, because it looks
 * into SDL's own event queue.
 */
#include "application/window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"

namespace torven {
namespace {

namespace w32 = ::win32;

// Records every listener call as a line of text.
struct Recorder {
    // In order of arrival, so comparing the whole vector checks order, arguments and the absence
    // of extra calls at once.
    std::vector<std::string> calls;

    // The listener lists hold a plain function pointer beside an untyped pointer, so each callback
    // is static and casts r back to the recorder.
    static void key_down(void* r, u32 vk, u32 repeat, u32 high, u32 ext, u32 prev) {
        static_cast<Recorder*>(r)->calls.push_back("key_down " + std::to_string(vk) + " " + std::to_string(repeat) +
                                                   " " + std::to_string(high) + " " + std::to_string(ext) + " " +
                                                   std::to_string(prev));
    }
    static void key_up(void* r, u32 vk, u32 high, u32 ext) {
        static_cast<Recorder*>(r)->calls.push_back("key_up " + std::to_string(vk) + " " + std::to_string(high) +
                                                   " " + std::to_string(ext));
    }
    static void down(void* r, u32 b) { static_cast<Recorder*>(r)->calls.push_back("down " + std::to_string(b)); }
    static void up(void* r, u32 b) { static_cast<Recorder*>(r)->calls.push_back("up " + std::to_string(b)); }
    // Four fixed decimals give each value one spelling, so a wheel step of 1 is matched as
    // "1.0000".
    static void vec(const char* what, void* r, const Vector3* v) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %.4f %.4f %.4f", what, v->x, v->y, v->z);
        static_cast<Recorder*>(r)->calls.push_back(text);
    }
    static void raw(void* r, const Vector3* v) { vec("raw", r, v); }
    static void wheel(void* r, const Vector3* v) { vec("wheel", r, v); }
    static void cursor(void* r, i32 x, i32 y) {
        static_cast<Recorder*>(r)->calls.push_back("cursor " + std::to_string(x) + " " + std::to_string(y));
    }
};

// Resizes arrive through a virtual listener interface rather than a callback list, hence a
// recorder apart from the other.
struct ResizeRecorder : win32::WindowEventListener {
    std::vector<std::pair<i32, i32>> sizes;
    void on_resize(Window*, i32 width, i32 height) override { sizes.emplace_back(width, height); }
};

class WindowTest : public ::testing::Test {
protected:
    // The order matters: the backend must be up before the desktop is sized, and the desktop sized
    // before the window is created, since the window is centred on it.
    void SetUp() override {
        ASSERT_EQ(w32::init_window_system(w32::Backend::headless), w32::Backend::headless);
        w32::headless::set_desktop_size(1920, 1080);
        window = new Window;
        // A position of -1, -1 asks for centring: (1920 - 640) / 2 = 640 across and (1080 - 480) /
        // 2 = 300 down.
        ASSERT_TRUE(window->create("test", -1, -1, 640, 480));
        window->set_event_listener(&resizes);
        window->key_down_listeners().push_back({&rec, &Recorder::key_down});
        window->key_up_listeners().push_back({&rec, &Recorder::key_up});
        window->mouse_button_down_listeners().push_back({&rec, &Recorder::down});
        window->mouse_button_up_listeners().push_back({&rec, &Recorder::up});
        window->raw_mouse_listeners().push_back({&rec, &Recorder::raw});
        window->mouse_wheel_listeners().push_back({&rec, &Recorder::wheel});
        window->cursor_position_listeners().push_back({&rec, &Recorder::cursor});
    }
    // The window goes while its window system is still running and the recorders it points to
    // still exist. This also runs when SetUp fails early, where deleting a null window does
    // nothing.
    void TearDown() override {
        delete window;
        w32::shutdown_window_system();
    }
    // Queues the message; listeners hear of it when update() is called.
    void post(w32::UINT m, w32::WPARAM w = 0, w32::LPARAM l = 0) { w32::post_message(window->hwnd(), m, w, l); }

    Window* window = nullptr;
    Recorder rec;
    ResizeRecorder resizes;
};

TEST_F(WindowTest, CreatedCentredOnTheDesktop) {
    EXPECT_EQ(window->x(), (1920 - 640) / 2);
    EXPECT_EQ(window->y(), (1080 - 480) / 2);
    EXPECT_EQ(window->width(), 640);
    EXPECT_EQ(w32::get_focus(), window->hwnd());
}

// The title must come back byte for byte, including the two-byte UTF-8 character, and a null
// handle reads as an empty string rather than a null pointer.
TEST_F(WindowTest, TitleIsTheLastOneSet) {
    EXPECT_STREQ(w32::get_window_text(window->hwnd()), "test");
    window->set_title("a title \xc3\xa9");
    EXPECT_STREQ(w32::get_window_text(window->hwnd()), "a title \xc3\xa9");
    EXPECT_STREQ(w32::get_window_text(nullptr), "");
}

TEST_F(WindowTest, MessagesReachTheListenersAsTranslated) {
    // A double click is expected as three calls: button 0 down, then button 5 down and up.
    post(w32::WM_LBUTTONDBLCLK);
    // The button number travels in the high word; XBUTTON2 is reported as button 4.
    post(w32::WM_XBUTTONUP, static_cast<w32::WPARAM>(w32::XBUTTON2) << 16);
    // The high word holds a signed distance in units of 120, so -240 becomes -2 on the y axis. The
    // horizontal wheel below reports on x instead.
    post(w32::WM_MOUSEWHEEL, static_cast<w32::WPARAM>(static_cast<std::uint16_t>(-240)) << 16);
    post(w32::WM_MOUSEHWHEEL, static_cast<w32::WPARAM>(120) << 16);
    // Listeners count y from the bottom edge: in a window 480 high, 20 becomes 480 - 1 - 20 = 459.
    post(w32::WM_MOUSEMOVE, 0, w32::make_lparam(10, 20));
    w32::headless::post_raw_mouse(window->hwnd(), 3, -4);
    // 'A' pressed with repeat count 1 and scan code 0x1E; Right arrow extended and repeating.
    post(w32::WM_KEYDOWN, 'A', 0x001E0001);
    // 0x414D0001 holds repeat count 1 in the low word, scan code 0x4D above it, bit 24 for an
    // extended key and bit 30 for a key already down, which gives the last two ones in "key_down
    // 39 1 1 1 1".
    post(w32::WM_KEYDOWN, w32::VK_RIGHT, 0x414D0001);
    post(w32::WM_KEYUP, 'A', static_cast<w32::LPARAM>(0xC01E0001u));
    window->update();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "down 0", "down 5", "up 5", "up 4", "wheel 0.0000 -2.0000 0.0000",
                             "wheel 1.0000 0.0000 0.0000", "cursor 10 459", "raw 3.0000 -4.0000 0.0000",
                             "key_down 65 1 1 0 0", "key_down 39 1 1 1 1", "key_up 65 1 0"}));
}

// Focus is dropped before update(), so button, move, raw and wheel messages are discarded while
// the key still arrives. Its message carries no scan code, hence the 0 after the repeat count.
TEST_F(WindowTest, UnfocusedWindowPassesKeysOnly) {
    w32::headless::set_focus(nullptr);
    post(w32::WM_LBUTTONDOWN);
    post(w32::WM_MOUSEMOVE, 0, w32::make_lparam(1, 1));
    w32::headless::post_raw_mouse(window->hwnd(), 1, 1);
    post(w32::WM_MOUSEWHEEL, static_cast<w32::WPARAM>(120) << 16);
    post(w32::WM_KEYDOWN, 'B', 1);
    window->update();
    EXPECT_FALSE(window->mouse_active());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"key_down 66 1 0 0 0"}));
}

// Sizes inside a drag are held until it ends, so 700x500 is not reported and 800x600 is, once. The
// final 320x200 comes outside a drag and is reported directly.
TEST_F(WindowTest, DragResizesOnceAtItsEnd) {
    post(w32::WM_ENTERSIZEMOVE);
    post(w32::WM_SIZE, 0, w32::make_lparam(700, 500));
    post(w32::WM_SIZE, 0, w32::make_lparam(800, 600));
    post(w32::WM_EXITSIZEMOVE);
    // A drag that ends where it started resizes nothing.
    post(w32::WM_ENTERSIZEMOVE);
    post(w32::WM_SIZE, 0, w32::make_lparam(900, 700));
    post(w32::WM_SIZE, 0, w32::make_lparam(800, 600));
    post(w32::WM_EXITSIZEMOVE);
    post(w32::WM_SIZE, 0, w32::make_lparam(320, 200));
    window->update();
    EXPECT_EQ(resizes.sizes, (std::vector<std::pair<i32, i32>>{{800, 600}, {320, 200}}));
    EXPECT_EQ(window->width(), 320);
}

TEST_F(WindowTest, HiddenCursorReturnsToTheCentreWhileInside) {
    w32::RECT r = w32::get_window_rect(window->hwnd());
    w32::headless::set_cursor_pos(r.left + 5, r.top + 5);
    window->update();
    w32::POINT p = w32::get_cursor_pos();
    EXPECT_EQ(p.x, (r.left + r.right) / 2);
    EXPECT_EQ(p.y, (r.top + r.bottom) / 2);
    EXPECT_FALSE(w32::headless::cursor_visible());
    // Outside the window the cursor is left alone.
    w32::headless::set_cursor_pos(r.right + 50, r.top);
    // Level with the top edge but 50 to the right of the window, so x alone puts the cursor
    // outside.
    window->update();
    EXPECT_EQ(w32::get_cursor_pos().x, r.right + 50);
    // Shown and clipped.
    window->set_show_cursor(true);
    window->set_clip_cursor(true);
    window->update();
    EXPECT_TRUE(w32::headless::cursor_visible());
    // Must stop the test on null, as the next check reads through the pointer.
    ASSERT_NE(w32::headless::cursor_clip(), nullptr);
    EXPECT_EQ(w32::headless::cursor_clip()->left, r.left);
}

// The close ends delivery, so the key queued behind it is not heard. The handle stays valid until
// the window object is deleted.
TEST_F(WindowTest, CloseLeavesTheWindowAndIgnoresLaterMessages) {
    post(w32::WM_CLOSE);
    post(w32::WM_KEYDOWN, 'C', 1);
    window->update();
    EXPECT_TRUE(window->is_closed());
    EXPECT_TRUE(w32::is_window(window->hwnd()));
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(WindowTest, SizesFromOutsideStayInRange) {
    // The stand-in holds far edges to the int32 range instead of overflowing.
    w32::set_window_pos(window->hwnd(), 100, -5, INT32_MAX, INT32_MAX, w32::SWP_NOZORDER);
    // The right edge, 100 + INT32_MAX, is held at the limit; the bottom, -5 + INT32_MAX, fits and
    // stays exact.
    w32::RECT r = w32::get_window_rect(window->hwnd());
    EXPECT_EQ(r.right, INT32_MAX);
    EXPECT_EQ(r.bottom, INT32_MAX - 5);
    w32::headless::set_client_size(window->hwnd(), INT32_MAX, INT32_MIN);
    r = w32::get_window_rect(window->hwnd());
    EXPECT_EQ(r.right, INT32_MAX);
    EXPECT_EQ(r.bottom, INT32_MIN);

    // Each side is bounded to 1..16384 on its own, and centring uses the bounded size: a width of
    // 16384 puts x at (1920 - 16384) / 2 = -7232.
    const struct {
        i32 width, height, bounded_width, bounded_height;
    } cases[] = {{INT32_MAX, 5, 16384, 5}, {0, -3, 1, 1}, {INT32_MIN, 20000, 1, 16384}, {800, 600, 800, 600}};
    for (const auto& c : cases) {
        window->resize_centered(c.width, c.height, nullptr);
        EXPECT_EQ(window->width(), c.bounded_width) << c.width;
        EXPECT_EQ(window->height(), c.bounded_height) << c.height;
        EXPECT_EQ(window->x(), (1920 - c.bounded_width) / 2) << c.width;
    }
}

TEST_F(WindowTest, ChildFollowsItsParentAndClosesWithIt) {
    w32::HWND parent = w32::window_from_native(0x1234);
    ASSERT_NE(parent, nullptr);
    w32::headless::set_client_size(parent, 800, 600);
    Window child;
    ASSERT_TRUE(child.create_child(parent));
    // The size is taken from the parent at creation, before the listener is attached, so 800x600
    // is not among the recorded sizes.
    EXPECT_EQ(child.width(), 800);
    ResizeRecorder child_resizes;
    child.set_event_listener(&child_resizes);
    w32::headless::set_client_size(parent, 1024, 768);
    child.update();  // moves the child; its size message comes next
    child.update();
    EXPECT_EQ(child_resizes.sizes, (std::vector<std::pair<i32, i32>>{{1024, 768}}));
    // Unfocused child: mouse messages go to the parent.
    w32::headless::set_focus(parent);
    w32::post_message(child.hwnd(), w32::WM_LBUTTONDOWN, 0, 0);
    child.update();
    w32::MSG m;
    // Nothing pumps the parent here, so the forwarded press is still waiting in its queue.
    ASSERT_TRUE(w32::peek_message(parent, &m));
    EXPECT_EQ(m.message, w32::WM_LBUTTONDOWN);
    w32::destroy_window(parent);
    child.update();
    EXPECT_TRUE(child.is_closed());
}

// Reading the cursor delivers no event: a pump that reads it between other
// reads sees no resize or close arrive partway. The pump queues what has
// arrived first, and then handles it.
TEST(SdlWindow, ReadingTheCursorDeliversNoEvent) {
    // Lets SDL run without a display; it has to be set before the backend starts, when SDL picks
    // its driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(w32::init_window_system(w32::Backend::sdl), w32::Backend::sdl) << SDL_GetError();
    {
        // The inner scope destroys the window before the window system shuts down.
        Window window;
        ASSERT_TRUE(window.create("cursor", 0, 0, 64, 64)) << SDL_GetError();
        window.update();
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = SDL_GetWindowID(w32::sdl_window(window.hwnd()));
        ASSERT_EQ(SDL_PushEvent(&close), 1);
        w32::get_cursor_pos();
        SDL_Event waiting[8];
        // Peeking copies the events and leaves them queued, so the close is still there for the
        // second update() to handle.
        const int count = SDL_PeepEvents(waiting, 8, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
        bool close_waits = false;
        for (int i = 0; i < count; ++i)
            close_waits = close_waits || waiting[i].window.event == SDL_WINDOWEVENT_CLOSE;
        EXPECT_TRUE(close_waits) << "the cursor read took the close event";
        EXPECT_FALSE(window.is_closed());
        window.update();
        EXPECT_TRUE(window.is_closed());
    }
    w32::shutdown_window_system();
    // The environment belongs to the whole process, so the setting is removed for tests that run
    // later.
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace torven
