/*
 * Runs the LightFX controller's thread against a fake SDK module and compares the calls that the
 * module logged with expected lists. FakeModule opens the same file that the controller loads, so
 * both work on one log and one pair of start-up results. StepClock holds the thread in its pause
 * between ticks, so a test sets colours, steps once and then reads a settled log. The fixture's
 * start waits for the first tick and takes the start-up calls out of the log. A test that starts a
 * controller must delete it before the fixture goes, because its thread uses the fixture's clock.
 */
#include "application/save/lightfx_controller.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "fake_lightfx.h"
#include "foundation/threads/thread_registry.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// readlink does not terminate its result, so one byte is held back for the zero. On failure n is
// -1, the terminator goes to index 0 and the folder comes out empty.
std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

struct Call {
    std::string function;
    u32 first;
    u32 second;
    bool operator==(const Call& o) const { return function == o.function && first == o.first && second == o.second; }
};

// Prints masks and colours in hexadecimal in failed expectations, then puts the stream back to
// decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.function << "(" << std::hex << c.first << ", " << c.second << std::dec << ")";
}

Call light(u32 mask, u32 color) { return {"LFX_Light", mask, color}; }
const Call update{"LFX_Update", 0, 0};

// The LightFX thread's clock: every reading is 0.1 s on, and each pause
// lasts until the test lets one more tick run.
class StepClock final : public LightFXClock {
public:
    // The controller's time stamp is used as a plain counter of readings. Since no real time
    // enters, the tick on which something happens is the same in every run.
    double seconds_since(u64& last) override {
        ++last;
        return 0.1;
    }
    bool wait(Event& stop, u32 milliseconds) override {
        EXPECT_EQ(milliseconds, 100u);
        // Must come before the wait: wait_idle and step block until this event is set, and the
        // thread itself blocks on the next line until the test acts.
        idle_.set();
        // Compares with 0, the place of stop in the argument list, so true means that the thread
        // was asked to end and false that another tick may run.
        return wait_for_either(stop, go_) == 0;
    }
    // Returns once the thread pauses after its first tick.
    void wait_idle() { idle_.wait(); }
    // Lets one tick run and returns when the thread pauses again.
    void step() {
        // idle_ is still set from the previous pause, so it is cleared before go_ releases the
        // thread. Left set, the wait below would return before the tick had run; cleared after
        // go_, it could wipe out the signal of a quick tick and the wait would hang.
        idle_.reset();
        go_.set();
        idle_.wait();
    }

private:
    Event idle_{true, false};
    // Nothing here resets go_, so a single set has to release a single wait. Otherwise one step
    // would let the thread run on through many ticks.
    Event go_{false, false};
};

// Loads a fake SDK module from the test's folder and reads its log.
class FakeModule {
public:
    explicit FakeModule(const std::string& file) : path(executable_folder() + "/" + file) {
        // Opening a file that is already loaded gives the same module again, which is how the test
        // and the controller share the log. RTLD_LOCAL keeps the equal symbol names of two fake
        // modules apart.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        take_ = reinterpret_cast<FakeLightFXTakeCalls>(dlsym(handle_, "fake_lightfx_take_calls"));
        set_results_ = reinterpret_cast<FakeLightFXSetResults>(dlsym(handle_, "fake_lightfx_set_results"));
        // Results and log belong to the module, not to this object, so both are brought to a known
        // state before a test relies on them.
        set_results(0, 0);
        calls();
    }
    ~FakeModule() {
        // The function pointer leads into the module, so the results are put back before the
        // handle is closed.
        set_results(0, 0);
        dlclose(handle_);
    }
    void set_results(u32 initialize, u32 reset) { set_results_(initialize, reset); }
    // The calls since the last time, and forgets them.
    std::vector<Call> calls() {
        std::vector<Call> out;
        FakeLightFXCall buffer[64];
        // Reads batches of up to 64 until one comes back empty, so a longer log is still returned
        // whole and in order.
        while (u32 n = take_(buffer, 64)) {
            for (u32 i = 0; i < n; ++i)
                out.push_back({buffer[i].function, buffer[i].first, buffer[i].second});
        }
        return out;
    }

    const std::string path;

private:
    void* handle_;
    FakeLightFXTakeCalls take_;
    FakeLightFXSetResults set_results_;
};

// Follows from the fake's one device with two lights: each light is described and then located,
// with the light's index as the second number, before the reset.
const std::vector<Call> start_up = {
    {"LFX_Initialize", 0, 0},           {"LFX_GetNumDevices", 0, 0},       {"LFX_GetDeviceDescription", 0, 0},
    {"LFX_GetNumLights", 0, 0},         {"LFX_GetLightDescription", 0, 0}, {"LFX_GetLightLocation", 0, 0},
    {"LFX_GetLightDescription", 0, 1},  {"LFX_GetLightLocation", 0, 1},    {"LFX_Reset", 0, 0},
};

class LightFXTest : public ::testing::Test {
protected:
    LightFXTest() : registry(allocator, "main"), sdk("lightfx.dll") {}

    // A controller over the fake SDK, paused after its first tick.
    LightFXController* start() {
        auto* controller = new LightFXController(registry, sdk.path.c_str(), &clock);
        // The log is complete only once the thread has paused. The comparison also shows that a
        // first tick without any colour set sends nothing.
        clock.wait_idle();
        EXPECT_EQ(sdk.calls(), start_up);
        return controller;
    }

    test::CountingAllocator allocator;
    ThreadRegistry registry;
    FakeModule sdk;
    StepClock clock;
};

const f32 white[4] = {1, 1, 1, 1};

TEST_F(LightFXTest, TheLibraryIsLookedForBesideTheExecutable) {
    String path(allocator);
    ASSERT_TRUE(lightfx_library_path(path));
    EXPECT_EQ(std::string(path.c_str()), sdk.path);
    // Only absolute paths are loaded: no search path picks the code.
    LightFXLibrary library;
    EXPECT_FALSE(library.load("lightfx.dll"));
    EXPECT_FALSE(library.load("./lightfx.dll"));
    EXPECT_TRUE(library.load(sdk.path.c_str()));
}

TEST_F(LightFXTest, OneColourChangeGivesOneLightCallAndOneUpdate) {
    LightFXController* controller = start();
    // A fade time of 0 makes the whole change happen in the next tick. The mask 0x07FFFFFF is the
    // 27 locations as bits 0 to 26.
    controller->set_color(LightFXController::all_locations, white, 0.0f);
    clock.step();
    EXPECT_EQ(sdk.calls(), (std::vector<Call>{light(0x07FFFFFF, 0xFFFFFFFF), update}));
    clock.step();
    EXPECT_TRUE(sdk.calls().empty());
    delete controller;
    // The log is read right after the delete, so the destructor has to wait until the thread has
    // released the SDK.
    EXPECT_EQ(sdk.calls(), (std::vector<Call>{{"LFX_Release", 0, 0}}));
}

TEST_F(LightFXTest, GroupsOfEqualColoursGoLowestLocationFirst) {
    LightFXController* controller = start();
    const f32 red[4] = {1, 0, 0, 1};
    const f32 blue[4] = {0, 0, 1, 1};
    controller->set_color(0b0110, red, 0.0f);
    controller->set_color(0b1001 | 0xF0000000u, blue, 0.0f);  // bits past the 27 locations are ignored
    clock.step();
    // Blue was set last but is sent first, because its lowest location is bit 0 while red's is bit
    // 1.
    EXPECT_EQ(sdk.calls(), (std::vector<Call>{light(0b1001, 0xFF0000FF), light(0b0110, 0xFFFF0000), update}));
    delete controller;
}

TEST_F(LightFXTest, ColoursPackClampedAndRounded) {
    struct Case {
        f32 rgba[4];
        u32 packed;
    };
    // The packed word holds alpha, red, green and blue from the high byte down. For example 0.5
    // becomes 127.5 and rounds to 0x80, 0.25 becomes 63.75 and rounds to 0x40, and 0.002 becomes
    // 0.51 and rounds to 1. Values outside 0 to 1 are clamped, and NaN gives 0.
    const Case cases[] = {
        {{1, 0.5f, 0.25f, 1}, 0xFFFF8040},
        {{2, -1, 0.5f, 1.5f}, 0xFFFF0080},
        {{0.001f, 0.002f, 0, 0}, 0x00000100},
        {{NAN, 0, 0, NAN}, 0x00000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack_lightfx_color(c.rgba), c.packed);
    LightFXController* controller = start();
    controller->set_color(1, cases[1].rgba, 0.0f);
    clock.step();
    EXPECT_EQ(sdk.calls(), (std::vector<Call>{light(1, 0xFFFF0080), update}));
    delete controller;
}

TEST_F(LightFXTest, ATwoSecondFadeTakesTwentyTicks) {
    LightFXController* controller = start();
    controller->set_color(1, white, 2.0f);
    std::vector<u32> sent;
    // The limit of 30 ends the loop even if white is never reached.
    for (int tick = 0; tick < 30; ++tick) {
        clock.step();
        // Only calls that include location 0 count, since the regular resend also sends the black
        // of the other locations during the fade.
        for (const Call& call : sdk.calls()) {
            if (call.function == "LFX_Light" && (call.first & 1))
                sent.push_back(call.second);
        }
        if (!sent.empty() && sent.back() == 0xFFFFFFFF)
            break;
    }
    // One intermediate colour per tick, brighter each time, white at the 20th
    // (0.1 s ticks in single precision end exactly on the target).
    ASSERT_EQ(sent.size(), 20u);
    // The low byte is blue; in a fade from black to white it rises along with the other channels,
    // so one channel is enough to compare.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(sent[i] & 0xFF, sent[i - 1] & 0xFF) << i;
    EXPECT_EQ(sent.back(), 0xFFFFFFFF);
    delete controller;
}

TEST_F(LightFXTest, EveryLocationIsSentAgainAboutOnceASecond) {
    LightFXController* controller = start();
    const f32 red[4] = {1, 0, 0, 1};
    controller->set_color(1, red, 0.0f);
    clock.step();
    sdk.calls();
    std::vector<int> resent_at;
    for (int tick = 1; tick <= 25; ++tick) {
        clock.step();
        std::vector<Call> calls = sdk.calls();
        if (calls.empty())
            continue;
        // Tick 9 of this loop is the eleventh overall, after the one at start and the one that
        // sent red. Eleven more ticks lead to 20.
        resent_at.push_back(tick);
        // A resend covers untouched locations too: 0x07FFFFFE is all 27 without bit 0, still in
        // colour 0.
        EXPECT_EQ(calls, (std::vector<Call>{light(1, 0xFFFF0000), light(0x07FFFFFE, 0), update}));
    }
    // Ticks of 0.1 s add up past 1 s on the eleventh; the first tick ran at start.
    EXPECT_EQ(resent_at, (std::vector<int>{9, 20}));
    delete controller;
}

TEST_F(LightFXTest, WithoutTheLibraryColoursAreOnlyStored) {
    // The helper start is not used, since it expects the start-up calls in the log.
    auto* controller = new LightFXController(registry, "/nonexistent/lightfx.dll", &clock);
    const f32 red[4] = {1, 0, 0, 1};
    controller->set_color(0b01, red, 0.0f);
    controller->set_color(0b10, white, 0.0f);
    EXPECT_TRUE(sdk.calls().empty());
    // The colours were kept: one tick through the SDK's functions sends them.
    LightFXLibrary library;
    ASSERT_TRUE(library.load(sdk.path.c_str()));
    controller->tick(0.1f, library.functions());
    EXPECT_EQ(sdk.calls(), (std::vector<Call>{light(0b01, 0xFFFF0000), light(0b10, 0xFFFFFFFF), update}));
    delete controller;
    // The thread that found no library neither releases nor sends anything.
    EXPECT_TRUE(sdk.calls().empty());
}

TEST_F(LightFXTest, StartUpFailuresEndTheThread) {
    struct Case {
        u32 initialize;
        u32 reset;
        std::vector<Call> calls;
    };
    std::vector<Call> reset_fails = start_up;
    reset_fails.push_back({"LFX_Release", 0, 0});
    // A failed initialize is followed by a release only for lightfx_no_devices, not for another
    // error such as 7. A failed reset comes after the full start-up and does release.
    const Case cases[] = {
        {lightfx_no_devices, 0, {{"LFX_Initialize", 0, 0}, {"LFX_Release", 0, 0}}},
        {7, 0, {{"LFX_Initialize", 0, 0}}},
        {0, 5, reset_fails},
    };
    for (const Case& c : cases) {
        sdk.set_results(c.initialize, c.reset);
        auto* controller = new LightFXController(registry, sdk.path.c_str(), &clock);
        controller->set_color(1, white, 0.0f);
        // There is no wait_idle before this, because a thread that ends during start-up never
        // reaches the clock's pause. The white set above must not show up in the log.
        delete controller;
        EXPECT_EQ(sdk.calls(), c.calls) << c.initialize << " " << c.reset;
    }
}

TEST_F(LightFXTest, ALibraryWithoutEveryEntryPointIsNotUsed) {
    FakeModule partial("lightfx_partial.dll");
    LightFXLibrary library;
    EXPECT_FALSE(library.load(partial.path.c_str()));
    EXPECT_FALSE(library.loaded());
    auto* controller = new LightFXController(registry, partial.path.c_str(), &clock);
    delete controller;
    // The partial module still exports the log functions, which lets the test see that no SDK
    // function was called before the module was refused.
    EXPECT_TRUE(partial.calls().empty());
}

TEST(LightFXGlobal, CreateFindsTheFakeBesideTheExecutable) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    FakeModule sdk("lightfx.dll");
    EXPECT_EQ(LightFXController::instance(), nullptr);
    // No StepClock is passed, so the number of ticks is not under the test's control and only the
    // first and last calls are compared.
    LightFXController* controller = LightFXController::create(registry);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(LightFXController::instance(), controller);
    LightFXController::destroy();
    EXPECT_EQ(LightFXController::instance(), nullptr);
    // The system clock's thread started the SDK and released it when stopped.
    const std::vector<Call> calls = sdk.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().function, "LFX_Initialize");
    EXPECT_EQ(calls.back().function, "LFX_Release");
}

}  // namespace
}  // namespace torven
