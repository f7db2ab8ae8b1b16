/*
 * Drives a renderer from the main thread against a test device that logs what it is told, and
 * checks what the render thread did with the posted commands. A test posts through the renderer,
 * waits with a fence or until idle, and then reads the device log, the settings trees or the
 * render world; reading earlier would race with the render thread. Where a test needs the render
 * thread to be busy, it parks it inside a pool job and lets it go later. The settings, caps and
 * user settings are config trees that tests fill directly, before the calls that read them.
 */
#include "render/render_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "application/window.h"
#include "foundation/threads/event.h"
#include "foundation/threads/job.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_object.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/window_event_router.h"
#include "render_test_system.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::LogCapture;
using test::RenderTestSystem;
using test::set;

// A pool job that holds the thread running it until opened.
struct Gate {
    Event started{true, false};
    Event open{true, false};
    // Written by the job's thread and read by the test's, hence atomic.
    std::atomic<u32> thread{0};
    // The thread id is stored before started is set, so whoever has waited for started reads the
    // id of the thread that took the job. The job then stays on that thread until open is set. It
    // works on the caller's Gate through a plain pointer, so the Gate must outlive the job.
    static void run(JobContext* context) {
        auto* gate = static_cast<Gate*>(context->data);
        gate->thread = current_thread_id();
        gate->started.set();
        gate->open.wait();
    }
};

class RenderInterfaceTest : public ::testing::Test {
protected:
    // Starting here rather than in a constructor lets a derived fixture prepare its window first
    // and then call this.
    void SetUp() override { system.start(); }
    RenderInterface& renderer() { return *system.renderer; }
    // Gives the device's own vector, not a copy, and the render thread appends to it; call sync()
    // before reading it.
    std::vector<std::string>& log() { return system.device->log; }
    // Every command posted so far has run.
    void sync() { renderer().wait_for_fence(renderer().insert_fence()); }
    // Has the idle render thread take the gate job; returns its group.
    u32 hold_render_thread(Gate& gate) {
        // A first command, as the device's initialisation is at start-up: an
        // idle wait that began before the render thread joined the pool stays
        // plain.
        sync();
        // The pool has no workers and the main thread does not help here:
        // only the idle render thread can run the job.
        const u32 group = system.pool.create_group();
        // The job carries the Gate's address as its data, which Gate::run casts back.
        JobDesc job{&Gate::run, &gate, "gate", 0};
        system.pool.add_jobs(group, 1, &job, no_group);
        system.pool.finish_job(group);
        // Once this returns the job is running, so the render thread takes no commands until the
        // gate opens.
        gate.started.wait();
        EXPECT_EQ(gate.thread.load(), renderer().render_thread_id());
        // The caller must open the gate and then wait for this group before its Gate goes out of
        // scope.
        return group;
    }

    RenderTestSystem system;
};

TEST_F(RenderInterfaceTest, CommandsRunInOrderOnTheRenderThread) {
    // The fixture's address merely stands in for a window, as the command needs a value to carry.
    Window* window = reinterpret_cast<Window*>(&system);  // never dereferenced by the device
    for (u32 i = 0; i < 3; ++i)
        renderer().present(i);
    auto resize = make_render_command<ResizeTargetCommand>(render_command_resize_target);
    resize.window = window;
    resize.width = 800;
    resize.height = 600;
    renderer().post_command(resize.header);
    auto fullscreen = make_render_command<SetFullscreenCommand>(render_command_set_fullscreen);
    fullscreen.fullscreen = 1;
    fullscreen.output_index = 2;
    renderer().post_command(fullscreen.header);
    // An unknown kind is ignored.
    auto unknown = make_render_command<PresentCommand>(static_cast<RenderCommandKind>(99));
    // This has the size of a present command but the kind 99. That present 7 still arrives shows
    // the reader stepping over an unknown command to the next one.
    renderer().post_command(unknown.header);
    renderer().present(7);
    sync();
    // The log holds one line per known command in posting order, and none for kind 99.
    const std::vector<std::string> expected = {"present 0",      "present 1",          "present 2",
                                               "resize_target 800 600", "set_fullscreen 1 2", "present 7"};
    EXPECT_EQ(log(), expected);
}

// The render thread is held inside a pool job, so the ring fills; the poster
// waits for it to be drained and no command is lost.
TEST_F(RenderInterfaceTest, AFullRingBlocksThePosterWithoutLosingCommands) {
    Gate gate;
    const u32 group = hold_render_thread(gate);

    // 2000 * 16 = 32000 bytes cannot fit in the ring while nothing drains it, so the loop below
    // must block part of the way through.
    constexpr u32 count = 2000;  // 16 bytes each in the ring: about three rings full
    // The gate needs a thread of its own to open it: the main thread will be stuck in present() by
    // then, and the render thread is inside the job.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open.set();
    });
    const auto start = std::chrono::steady_clock::now();
    for (u32 i = 0; i < count; ++i)
        renderer().present(i);
    // The limit is 40 ms, not the opener's 50, because the clock starts after the opener thread
    // does and so may miss the beginning of its sleep.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    opener.join();
    sync();
    // The job still uses the local gate, so its group must be finished before the test returns.
    system.pool.wait(group);
    // An assertion that stops the test here, because the loop below indexes the log up to count.
    ASSERT_EQ(log().size(), count);
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(log()[i], "present " + std::to_string(i));
}

// Waiting on a fence is what frees its slot, not the render thread passing it: second gets slot 1
// however quickly the first fence is passed. After the wait for slot 0 the next fence takes 0
// again, and as 1 is still held, the one after takes 2.
TEST_F(RenderInterfaceTest, AFenceReusesTheFirstFreeSlot) {
    const u32 first = renderer().insert_fence();
    const u32 second = renderer().insert_fence();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    renderer().wait_for_fence(first);
    EXPECT_EQ(renderer().insert_fence(), 0u);
    const u32 third = renderer().insert_fence();
    EXPECT_EQ(third, 2u);
    renderer().wait_for_fence(second);
    renderer().wait_for_fence(0);
    renderer().wait_for_fence(third);
    // The count does not shrink as slots are freed: four fences were inserted, and at most three
    // were held at once.
    EXPECT_EQ(renderer().fence_slot_count(), 3u);
    // A slot that is not waiting returns at once.
    LogCapture capture("RenderInterface");
    renderer().wait_for_fence(1);
    // Slot 1 exists but was already waited for, and 100 lies beyond the three slots; each of the
    // two calls logs one line instead of blocking.
    renderer().wait_for_fence(100);
    EXPECT_EQ(LogCapture::lines().size(), 2u);
}

// Text is read with the stored value's type; a text the type cannot take
// (no whole number in digits for an int, no number for a float) is named
// and the value kept, as the old value 77 shows.
TEST_F(RenderInterfaceTest, SetRenderVariableParsesTextByTheStoredType) {
    // One row per setting: its type beforehand, the text sent and what must be stored afterwards.
    // Just the value field that matches result_type is compared, so the other value fields in a
    // row are fillers.
    struct Case {
        const char* name;
        ConfigTree::Type type;  // of the stored value before the command
        const char* text;
        ConfigTree::Type result_type;
        i32 int_value;
        f32 float_value;
        bool bool_value;
        const char* string_value;
        const char* line;  // the one line logged, or null
    };
    // A switch accepts exactly "true"; other text warns and stores false instead of keeping the
    // old value. Ints take a sign and the full 32-bit range, so 2147483648, one past the maximum,
    // is refused. Floats also take exponents and hex, but 1e99 exceeds a 32-bit float's range of
    // about 3.4e38. A nil setting stays nil and logs nothing.
    const Case cases[] = {
        {"b1", ConfigTree::type_bool, "true", ConfigTree::type_bool, 0, 0, true, nullptr, nullptr},
        {"b2", ConfigTree::type_bool, "TRUE", ConfigTree::type_bool, 0, 0, false, nullptr,
         "The render setting b2 is a switch: its value must be \"true\" or \"false\", not \"TRUE\", which reads as "
         "false"},
        {"b3", ConfigTree::type_bool, "1", ConfigTree::type_bool, 0, 0, false, nullptr,
         "The render setting b3 is a switch: its value must be \"true\" or \"false\", not \"1\", which reads as "
         "false"},
        {"i1", ConfigTree::type_int, "12", ConfigTree::type_int, 12, 0, false, nullptr, nullptr},
        {"i2", ConfigTree::type_int, "-2147483648", ConfigTree::type_int, INT_MIN, 0, false, nullptr, nullptr},
        {"i3", ConfigTree::type_int, "+2147483647", ConfigTree::type_int, INT_MAX, 0, false, nullptr, nullptr},
        {"i4", ConfigTree::type_int, "eight", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i4 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"eight\"; it keeps 77"},
        {"i5", ConfigTree::type_int, "1e9", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i5 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"1e9\"; it keeps 77"},
        {"i6", ConfigTree::type_int, "2.5", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i6 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"2.5\"; it keeps 77"},
        {"i7", ConfigTree::type_int, " -5x", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i7 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \" -5x\"; it keeps 77"},
        {"i8", ConfigTree::type_int, "2147483648", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i8 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"2147483648\"; it keeps 77"},
        {"i9", ConfigTree::type_int, "-99999999999999999999", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i9 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"-99999999999999999999\"; it keeps 77"},
        {"i10", ConfigTree::type_int, "", ConfigTree::type_int, 77, 0, false, nullptr,
         "The render setting i10 is a whole number: its value must be digits, a whole number from -2147483648 to "
         "2147483647, not \"\"; it keeps 77"},
        {"f1", ConfigTree::type_float, "2.5", ConfigTree::type_float, 0, 2.5f, false, nullptr, nullptr},
        {"f2", ConfigTree::type_float, "1e3", ConfigTree::type_float, 0, 1000.0f, false, nullptr, nullptr},
        {"f3", ConfigTree::type_float, "0x10", ConfigTree::type_float, 0, 16.0f, false, nullptr, nullptr},
        {"f4", ConfigTree::type_float, "fast", ConfigTree::type_float, 0, 77.0f, false, nullptr,
         "The render setting f4 is a number: its value must be a number, not \"fast\"; it keeps 77"},
        {"f5", ConfigTree::type_float, "2.5x", ConfigTree::type_float, 0, 77.0f, false, nullptr,
         "The render setting f5 is a number: its value must be a number, not \"2.5x\"; it keeps 77"},
        {"f6", ConfigTree::type_float, "1e99", ConfigTree::type_float, 0, 77.0f, false, nullptr,
         "The render setting f6 is a number: its value must be a number, not \"1e99\"; it keeps 77"},
        {"s1", ConfigTree::type_string, "ultra", ConfigTree::type_string, 0, 0, false, "ultra", nullptr},
        {"n1", ConfigTree::type_nil, "5", ConfigTree::type_nil, 0, 0, false, nullptr, nullptr},
    };
    // The tree is shared with the render thread, so it must have no work left before the main
    // thread writes to it.
    renderer().wait_until_idle();
    for (const Case& c : cases) {
        // Indexing creates the entry. The settings must exist beforehand, because setting an
        // unknown name is refused.
        ConfigTree& value = render_settings()[String(c.name)];
        value.type = c.type;
        // Both numbers are seeded whatever the type, so a refused text shows up as 77 and a
        // wrongly stored 0 cannot pass for the kept value.
        value.int_value = 77;
        value.float_value = 77.0f;
    }
    LogCapture capture("RenderInterface");
    for (const Case& c : cases)
        renderer().set_render_setting(true, c.name, c.text);
    renderer().wait_until_idle();
    // Commands run in posting order, so the lines must come out in row order. Comparing the whole
    // list also catches a warning for a row that expects none.
    std::vector<std::string> expected_lines;
    for (const Case& c : cases)
        if (c.line)
            expected_lines.push_back(c.line);
    EXPECT_EQ(LogCapture::lines(), expected_lines);
    for (const Case& c : cases) {
        const ConfigTree* value = renderer().render_config_value(true, c.name);
        // Stops the test on a null result, since the lines below dereference it.
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->type, c.result_type) << c.name;
        switch (c.result_type) {
        case ConfigTree::type_bool: EXPECT_EQ(value->bool_value, c.bool_value) << c.name; break;
        case ConfigTree::type_int: EXPECT_EQ(value->int_value, c.int_value) << c.name; break;
        case ConfigTree::type_float: EXPECT_FLOAT_EQ(value->float_value, c.float_value) << c.name; break;
        case ConfigTree::type_string: EXPECT_STREQ(value->string.c_str(), c.string_value) << c.name; break;
        // The nil row ends here: it has no value to compare, just the type checked above.
        default: break;
        }
    }
}

TEST_F(RenderInterfaceTest, SetRenderVariableTakesTypedValuesAndOnlyKnownNames) {
    renderer().wait_until_idle();
    set(render_settings()["quality"], 2);
    set(render_settings()["name"], "low");
    set(render_settings()["kept"], 7);
    set(render_caps()["feature_level"], "DX10_0");

    // A typed value travels as an integer, so a float is passed by its bits: 0.5f goes as
    // 0x3F000000. A plain conversion to an integer would send 0.
    f32 half = 0.5f;
    u32 bits;
    std::memcpy(&bits, &half, sizeof bits);
    // Static, because the command carries just the address and the render thread reads the
    // characters later.
    static const char* const text = "high";
    LogCapture capture("RenderInterface");
    // The first argument picks the tree: true for the settings, false for the caps. Unlike a text,
    // a typed value replaces the stored type, so the int 2 becomes the float 0.5.
    renderer().set_render_setting_value(true, "quality", render_variable_float, bits);
    renderer().set_render_setting_value(true, "name", render_variable_string, reinterpret_cast<uintptr_t>(text));
    renderer().set_render_setting_value(true, "kept", 9, 1);  // an unknown type changes nothing
    renderer().set_render_setting_value(true, "feature_level", render_variable_string,
                                        reinterpret_cast<uintptr_t>(text));  // only in the caps
    renderer().set_render_setting(false, "quality", "3");  // only in the settings
    // The bool comes from the low byte, so 0x100 is false although the number is not zero. It also
    // turns the stored string into a bool.
    renderer().set_render_setting_value(false, "feature_level", render_variable_bool, 0x100);  // low byte 0
    renderer().wait_until_idle();

    EXPECT_EQ(render_settings()[String("quality")].type, ConfigTree::type_float);
    EXPECT_FLOAT_EQ(render_settings()[String("quality")].float_value, 0.5f);
    EXPECT_STREQ(render_settings()[String("name")].string.c_str(), "high");
    EXPECT_EQ(render_settings()[String("kept")].int_value, 7);
    // contains() is used here because indexing would add the very key whose absence is being
    // checked.
    EXPECT_FALSE(render_settings().object.contains(String("feature_level")));
    EXPECT_FALSE(render_caps().object.contains(String("quality")));
    EXPECT_EQ(render_caps()[String("feature_level")].type, ConfigTree::type_bool);
    EXPECT_FALSE(render_caps()[String("feature_level")].bool_value);
    // Just the two names looked up in the wrong tree are reported; the unknown type 9 for "kept"
    // leaves no line.
    const std::vector<std::string> expected = {"Could not find variable: feature_level in RenderSettings",
                                               "Could not find variable: quality in RenderCaps"};
    EXPECT_EQ(LogCapture::lines(), expected);
    EXPECT_EQ(renderer().render_config_value(false, "absent"), nullptr);
}

TEST_F(RenderInterfaceTest, SaveUserSettingsFillsTheMissingRendererKeys) {
    renderer().wait_until_idle();
    set(render_settings()["shadows"], true);
    set(render_settings()["quality"], 2);
    // The test puts nothing into the user's tree, so the values checked below come from the save.
    ConfigTree& user = *system.user_settings;
    renderer().save_user_settings(user);
    EXPECT_FLOAT_EQ(user[String("aspect_ratio")].float_value, -1.0f);
    EXPECT_EQ(user[String("adapter_index")].type, ConfigTree::type_int);
    EXPECT_EQ(user[String("adapter_index")].int_value, 0);
    EXPECT_EQ(user[String("fullscreen_output")].int_value, 0);
    EXPECT_EQ(user[String("fullscreen")].type, ConfigTree::type_bool);
    EXPECT_FALSE(user[String("fullscreen")].bool_value);
    ConfigTree& resolution = user[String("screen_resolution")];
    // Guards the two element reads that follow.
    ASSERT_EQ(resolution.array.size(), 2u);
    EXPECT_EQ(resolution.array[0].int_value, 1280);
    EXPECT_EQ(resolution.array[1].int_value, 720);
    // The live render settings are saved as a nested object under their own key, each with its
    // type.
    EXPECT_TRUE(user[String("render_settings")][String("shadows")].bool_value);
    EXPECT_EQ(user[String("render_settings")][String("quality")].int_value, 2);
}

TEST(RenderInterfaceSettings, SaveUserSettingsTakesTheSettingsFileAndKeepsTheUsersValues) {
    // Built by hand instead of through the fixture, because the settings file has to be in place
    // before start() and the fixture has already started the system when a test body begins.
    RenderTestSystem system;
    ConfigTree settings(default_allocator());
    ConfigTree& renderer = settings["win32"]["renderer"];
    set(renderer["aspect_ratio"], 2);  // an int becomes a float
    set(renderer["adapter_index"], 1);
    set(renderer["fullscreen_output"], 2.5f);  // not a whole number: 0
    set(renderer["fullscreen"], true);
    set(renderer["screen_resolution"].element(0), 1920);
    set(renderer["screen_resolution"].element(1), 1080.0f);  // stored as an int in the blob's int array
    system.set_settings(settings);
    // Values entered before the save show which side wins. A usable user value stays, so
    // adapter_index remains 3 against the file's 1, while a screen_resolution of 5 is no array and
    // gives way to the file's.
    ConfigTree& user = *system.user_settings;
    set(user["adapter_index"], 3);
    set(user["screen_resolution"], 5);  // not an array: replaced
    // The nested object must exist before it is filled; its "quality" of 9 competes with the live
    // setting of 2 made below.
    user["render_settings"].make_object();
    set(user["render_settings"]["quality"], 9);
    system.start();
    // As elsewhere, the render thread must be idle before the live settings are written.
    system.renderer->wait_until_idle();
    set(render_settings()["quality"], 2);
    set(render_settings()["bloom"], false);
    system.renderer->save_user_settings(user);

    EXPECT_FLOAT_EQ(user[String("aspect_ratio")].float_value, 2.0f);
    EXPECT_EQ(user[String("adapter_index")].int_value, 3);
    EXPECT_EQ(user[String("fullscreen_output")].int_value, 0);
    EXPECT_TRUE(user[String("fullscreen")].bool_value);
    ConfigTree& resolution = user[String("screen_resolution")];
    ASSERT_EQ(resolution.array.size(), 2u);
    EXPECT_EQ(resolution.array[0].int_value, 1920);
    EXPECT_EQ(resolution.array[1].int_value, 1080);
    // Merging goes key by key inside the object: the user's 9 beats the live 2, while the missing
    // "bloom" is added next to it.
    EXPECT_EQ(user[String("render_settings")][String("quality")].int_value, 9);
    // The type is checked, not the value, since false alone would not tell a saved switch from an
    // absent one.
    EXPECT_EQ(user[String("render_settings")][String("bloom")].type, ConfigTree::type_bool);
}

// A window in the headless window system, 1920 x 1080 desktop.
class WindowedRenderTest : public RenderInterfaceTest {
protected:
    // The order matters: the headless backend must be chosen before a window is created, and the
    // window made before the base class starts the renderer. A failed assertion returns before the
    // renderer is started.
    void SetUp() override {
        ASSERT_EQ(::win32::init_window_system(::win32::Backend::headless), ::win32::Backend::headless);
        ::win32::headless::set_desktop_size(1920, 1080);
        ASSERT_TRUE(window.create("render", -1, -1, 640, 480));
        RenderInterfaceTest::SetUp();
    }
    Window window;
};

TEST_F(WindowedRenderTest, CreateSwapChainRegistersTheWindowAndRoutesItsResizes) {
    // The first swap chain gets index 0, and from here on the renderer listens for the window's
    // size changes.
    const u32 first = renderer().create_swap_chain(&window, false);
    EXPECT_EQ(first, 0u);
    ASSERT_EQ(renderer().windows().size(), 1u);
    EXPECT_EQ(renderer().windows()[0], &window);
    u32 width = 0, height = 0;
    // The size comes from the renderer's settings, 1280 x 720 by default, not from the 640 x 480
    // window.
    renderer().back_buffer_size(width, height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);

    // The window's size changes reach the swap chain through command 3.
    ::win32::MSG message{};
    message.hwnd = window.hwnd();
    message.message = ::win32::WM_SIZE;
    // WM_SIZE packs the width into the low 16 bits and the height into the high 16: 800 is 0x320
    // and 480 is 0x1E0, giving 0x01E00320.
    message.lParam = (480 << 16) | 800;
    // The message is handed straight to the window, with no message queue involved; the resize
    // then crosses to the render thread, hence the sync.
    window.handle_message(message);
    sync();
    const std::vector<std::string> expected = {"create_swap_chain 0", "resize_swap_chain 800 480"};
    EXPECT_EQ(log(), expected);
    renderer().back_buffer_size(width, height);
    EXPECT_EQ(width, 800u);
}

TEST_F(WindowedRenderTest, ApplyUserSettingsCentresAWindowOnItsOutputBeforeSwitching) {
    renderer().create_swap_chain(&window, false);
    // The rectangle is left, top, right, bottom: an output 1600 wide and 900 high whose left edge
    // is at 1920, as a second monitor to the right of the first would be.
    system.device->recording_output.desktop = {1920, 0, 1920 + 1600, 900};
    ConfigTree& user = *system.user_settings;
    set(user["fullscreen"], false);
    set(user["fullscreen_output"], 0.7f);  // truncated to 0
    set(user["screen_resolution"].element(0), 800.9f);
    set(user["screen_resolution"].element(1), 600);
    renderer().apply_user_settings(user);
    // The 800.9 set above is truncated, not rounded, to 800.
    EXPECT_EQ(window.width(), 800);
    EXPECT_EQ(window.height(), 600);
    // The output's own left edge counts: 1920 + (1600 - 800) / 2 = 2320, where centring on the
    // primary desktop would give a different place. Vertically it is (900 - 600) / 2 = 150.
    EXPECT_EQ(window.x(), 1920 + (1600 - 800) / 2);
    EXPECT_EQ(window.y(), (900 - 600) / 2);
    // Reading the output's rectangle takes a reference to it, which must be given back by the end
    // of the call.
    EXPECT_EQ(system.device->recording_output.references, 0u);
    EXPECT_EQ(log().back(), "set_fullscreen 0 0");

    // Fullscreen resizes the target instead; a short resolution array keeps
    // the settings' value for its missing element, and reading it adds
    // nothing to it.
    set(user["fullscreen"], true);
    set(user["fullscreen_output"], 3);
    // Starts a fresh array, so the 600 from the first half is gone and element 1 is really
    // missing.
    user[String("screen_resolution")].make_array();
    set(user[String("screen_resolution")].element(0), 1024);
    renderer().apply_user_settings(user);
    // Takes the last two lines, leaving out what the first half of the test logged.
    const std::vector<std::string> tail(log().end() - 2, log().end());
    // The width 1024 is the user's; the height falls back to the settings' 720.
    const std::vector<std::string> expected = {"resize_target 1024 720", "set_fullscreen 1 3"};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(user[String("screen_resolution")].array.size(), 1u);
}

// The render thread is held until the window's message pump has delivered a
// key press: only the fence wait's pumping can let the fence through.
TEST_F(WindowedRenderTest, WaitsPumpTheWindowsWhileTheRenderThreadWorks) {
    renderer().create_swap_chain(&window, false);
    Gate gate;
    const u32 group = hold_render_thread(gate);
    // Captures nothing, so it converts to the plain function pointer a listener holds; the gate
    // reaches it as the first argument.
    auto open = [](void* gate, u32, u32, u32, u32, u32) { static_cast<Gate*>(gate)->open.set(); };
    window.key_down_listeners().push_back({&gate, open});
    ::win32::post_message(window.hwnd(), ::win32::WM_KEYDOWN, 0x41, 1);
    // The posted key press sits in the queue until somebody pumps. The fence cannot be passed
    // while the gate is shut, and just the key press opens it, so a wait that did not pump would
    // hang here.
    renderer().wait_for_fence(renderer().insert_fence());
    system.pool.wait(group);

    // The same for a resource context's execution.
    Gate second;
    // Needs a new gate, since the first has already been opened and would no longer hold the
    // thread.
    const u32 second_group = hold_render_thread(second);
    // The first listener is still registered, so this key press calls both; gate is still in
    // scope, and opening it again changes nothing.
    window.key_down_listeners().push_back({&second, open});
    ::win32::post_message(window.hwnd(), ::win32::WM_KEYDOWN, 0x42, 1);
    // This call also waits for the render thread and must pump meanwhile, or the second gate would
    // stay shut.
    renderer().execute_and_release_resource_context(system.device->new_resource_context());
    system.pool.wait(second_group);
}

TEST_F(RenderInterfaceTest, ResourceManagerHooksExecuteContextsOnTheRenderThread) {
    ConfigTree config(default_allocator());
    set(config["render_settings"]["a"], 1);
    system.add_render_config("cfg", config);
    // Destroying the resource runs between the hooks: a context is opened
    // (tag 1), executed on the render thread and freed.
    system.remove_render_config("cfg");
    // The lookup by tag gives null again, so the context did not stay registered after it was
    // executed; tag 0 has none either.
    EXPECT_EQ(renderer().resource_context(1), nullptr);
    EXPECT_EQ(renderer().resource_context(0), nullptr);
}

TEST(RenderInterfaceShutdown, JoinsTheRenderThreadWithCommandsStillQueued) {
    RenderTestSystem system;
    // Taken before start() as the baseline for the check at the end.
    const u32 threads = system.registry.thread_count();
    system.start();
    for (u32 i = 0; i < 500; ++i)
        system.renderer->present(i);
    // No sync comes first, so presents may still be queued here. The 500 commands take 500 * 16 =
    // 8000 bytes.
    system.stop();  // drains the ring, stops and joins
    // A render thread that had not ended and left the registry would make the count higher than
    // before.
    EXPECT_EQ(system.registry.thread_count(), threads);
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

TEST_F(RenderInterfaceTest, WorldFramesReachTheRenderWorldUntilItIsUnregistered) {
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    // Fills both ends of the pair: the proxy, which the game side writes to, and the render world,
    // which the render thread updates.
    renderer().create_render_world(render_world, proxy);
    ASSERT_NE(proxy->frame(), nullptr) << "the proxy starts with a frame of the world's pool";
    World* world = reinterpret_cast<World*>(&system);  // a key only
    renderer().register_world(world, render_world);
    EXPECT_EQ(renderer().world_count(), 1u);

    RenderObjectOwner graph;
    const Matrix4x4 node = matrix4x4_identity();
    proxy->create_scene_graph(graph, 1, &node);
    RenderObjectOwner camera;
    proxy->create_camera(camera, graph.render_handle, 0, CameraState{});
    // Remembered so that the check after update_world can tell whether the proxy moved on to
    // another frame.
    StateReflectionFrame* posted = proxy->frame();
    // Hands the current frame to the render thread and gives the proxy a new one, so later writes
    // do not touch a frame that is being applied.
    renderer().update_world(world, 2.5f, 0.25f);
    EXPECT_NE(proxy->frame(), posted);
    sync();
    // The scene graph and the camera; they exist on the render side just after the frame has been
    // applied, hence the sync before.
    EXPECT_EQ(render_world->objects.size(), 2u);
    EXPECT_FLOAT_EQ(render_world->time, 2.5f);
    EXPECT_FLOAT_EQ(render_world->delta_time, 0.25f);
    EXPECT_NE(render_world->object(camera.render_handle), nullptr);

    // The last frame destroys what the game side still had; then the pair goes.
    proxy->destroy_object(camera);
    // The camera goes first because it was created with the graph's handle.
    proxy->destroy_object(graph);
    renderer().unregister_world(world);
    // The count drops at once on the calling thread, while the render world itself is released
    // later by a command, which the last sync waits for.
    EXPECT_EQ(renderer().world_count(), 0u);
    sync();
}

TEST_F(RenderInterfaceTest, WorldCommandsWithoutARegisteredRenderWorldAreLoggedAndIgnored) {
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    renderer().create_render_world(render_world, proxy);
    World* world = reinterpret_cast<World*>(&system);  // a key only
    renderer().register_world(world, render_world);
    // From the sync below on, render_world is just an address that no longer belongs to a
    // registered world.
    renderer().unregister_world(world);  // render_world is released on the render thread
    sync();

    LogCapture capture("RenderInterface");
    // Each command is sent twice: once with null, then with the address of the released world. The
    // two give different log lines, as null is told apart from an unregistered address.
    for (RenderWorld* target : {static_cast<RenderWorld*>(nullptr), render_world}) {
        auto draw = make_render_command<RenderWorldCommand>(render_command_render_world);
        draw.render_world = target;
        renderer().post_command(draw.header);
        auto update = make_render_command<UpdateWorldCommand>(render_command_update_world);
        update.render_world = target;
        renderer().post_command(update.header);
        auto unregister = make_render_command<UnregisterWorldCommand>(render_command_unregister_world);
        unregister.render_world = target;
        renderer().post_command(unregister.header);
    }
    // Left without a render world. It is sent once, outside the loop, because a register command
    // is not expected to find its world registered.
    auto registration = make_render_command<RegisterWorldCommand>(render_command_register_world);
    renderer().post_command(registration.header);
    sync();
    // The numbers are the command kinds in posting order: 6 render, 7 update and 5 unregister for
    // each target, then 4 register.
    const std::vector<std::string> expected = {
        "World command 6 ignored: it names no render world",
        "World command 7 ignored: it names no render world",
        "World command 5 ignored: it names no render world",
        "World command 6 ignored: its render world is not registered",
        "World command 7 ignored: its render world is not registered",
        "World command 5 ignored: its render world is not registered",
        "World command 4 ignored: it names no render world",
    };
    EXPECT_EQ(LogCapture::lines(), expected);
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

// Two worlds making and destroying scene graphs and cameras every step: one
// handed to the render thread after each step, the other never, so that its
// frame is folded on the main thread (its render objects deleted there) while
// the render thread applies the first's frames and frees its objects. Its
// first hand-over then brings the render side exactly its live objects.
TEST_F(RenderInterfaceTest, AnUnrenderedWorldFoldsWhileTheRenderThreadAppliesAnother) {
    // One world with both its ends, and the objects the game side still holds, oldest at the
    // front.
    struct Side {
        RenderWorld* render_world = nullptr;
        RenderWorldProxy* proxy = nullptr;
        World* key = nullptr;
        std::deque<std::pair<RenderObjectOwner, RenderObjectOwner>> live;  // graph, camera
    };
    Side sides[2];
    // Two distinct addresses are enough, since a world serves just as a key here.
    int keys[2];
    for (int i = 0; i < 2; ++i) {
        renderer().create_render_world(sides[i].render_world, sides[i].proxy);
        sides[i].key = reinterpret_cast<World*>(&keys[i]);  // a key only
        renderer().register_world(sides[i].key, sides[i].render_world);
    }
    Side& rendered = sides[0];
    Side& unrendered = sides[1];
    // Each step makes 30 pairs and keeps at most 60, so from the third step on it destroys the 30
    // oldest, and a pair lives for two steps. Over 300 steps that is 300 * 30 * 2 = 18000 objects
    // per world.
    constexpr u32 steps = 300, churn = 30, live_count = 60;
    const Matrix4x4 node = matrix4x4_identity();
    const auto step = [&](Side& side) {
        // Makes room before adding: at 60 pairs it removes 30, because 60 + 30 exceeds 60, and the
        // loop below brings the number back to 60.
        while (side.live.size() + churn > live_count) {
            side.proxy->destroy_object(side.live.front().second);
            side.proxy->destroy_object(side.live.front().first);
            side.live.pop_front();
        }
        for (u32 k = 0; k < churn; ++k) {
            auto& [graph, camera] = side.live.emplace_back();
            side.proxy->create_scene_graph(graph, 1, &node);
            side.proxy->create_camera(camera, graph.render_handle, 0, CameraState{});
        }
        CameraState state;
        state.far_range = 7.0f;
        // The camera's state goes behind an 8-byte header in the payload. It is written to the
        // newest camera in the same step that creates it, so folding must keep the creation and
        // the later state together. The copy is skipped when no payload is returned.
        if (void* payload = RenderWorldProxy::write_state(side.live.back().second, render_object_type_camera,
                                                          8 + sizeof state))
            std::memcpy(static_cast<u8*>(payload) + 8, &state, sizeof state);
        side.proxy->end_step(1 / 60.0f);
    };
    for (u32 i = 0; i < steps; ++i) {
        step(rendered);
        renderer().update_world(rendered.key, static_cast<f32>(i), 1 / 60.0f);
        // Not handed over, so this world's steps pile up in one frame and are folded here, while
        // the render thread may be applying the frame posted just above.
        step(unrendered);
    }
    // The limit is 8 * 60 = 480 handles; without reuse the 18000 objects would need far more.
    EXPECT_LT(unrendered.proxy->handle_count(), 8 * live_count) << "handles of cancelled objects come back";
    renderer().update_world(unrendered.key, 0, 0);
    sync();
    for (Side* side : {&rendered, &unrendered}) {
        u32 objects = 0;
        // The table can hold null entries for freed objects, so they are counted one by one
        // instead of by its size.
        for (RenderObject* object : side->render_world->objects)
            objects += object != nullptr;
        // 60 graphs and 60 cameras; a higher number would mean destroyed objects came through the
        // fold.
        EXPECT_EQ(objects, 2 * live_count);
        for (const auto& [graph, camera] : side->live) {
            const auto* render_camera =
                static_cast<const RenderCamera*>(side->render_world->object(camera.render_handle));
            // Checked before the type is read, since the lookup may give null.
            ASSERT_NE(render_camera, nullptr);
            EXPECT_EQ(render_camera->type_id, render_object_type_camera);
            ASSERT_NE(side->render_world->object(graph.render_handle), nullptr);
        }
        // A folded frame must not contain a message that the render world cannot match to an
        // object.
        EXPECT_EQ(side->render_world->refused_messages, 0u);
    }
    // The state written in the last step, after 299 folded ones, must arrive with the newest
    // camera.
    EXPECT_FLOAT_EQ(static_cast<const RenderCamera*>(
                        unrendered.render_world->object(unrendered.live.back().second.render_handle))
                        ->state.far_range,
                    7.0f);
    // The destroys have to be written before the world is unregistered, because unregistering
    // sends the last frame and ends the pair.
    for (Side* side : {&rendered, &unrendered}) {
        for (auto& [graph, camera] : side->live) {
            side->proxy->destroy_object(camera);
            side->proxy->destroy_object(graph);
        }
        renderer().unregister_world(side->key);
    }
    // Lets the last frames be applied and both worlds be released before the fixture goes away.
    sync();
}

}  // namespace
}  // namespace torven
