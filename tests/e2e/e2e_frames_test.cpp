// The end-to-end game as `vantor -data-dir <loose content> -@1 solo` runs it,
// in this process: the application on the real device (headless, OpenGL 4.5
// through EGL behind the Direct3D 11 stand-in) with the game layer and the
// game's boot script, to its last frame. The script steps its world by a
// fixed time, so a given frame of a given phase shows the same scene on
// every run. At the points of frame_points the back buffer is read from the
// device after the frame is drawn and before it is presented, and compared
// with its reference image in reference/ (every channel within the
// tolerance below; VANTOR_WRITE_REFERENCE=1 writes them).
//
// A point names a phase and a frame counted from the first frame whose
// update ran that phase, so the points stay put when phases are added
// before them. The phase is the one the boot script's checks name
// (package.loaded["e2e/check"].phase): a phase's name while its update
// runs, "end" on the game's last frame.
//
// The harness also answers the game's scripts through the global table
// E2eHarness, which it makes before the boot script runs (vantor alone runs
// the game without it, and the scripts then leave out the checks that need
// it; content/e2e/harness.lua reads it). After every update it sets
//   window: the game window as the window system has it: "title", "focus"
//     (it has the keyboard focus), "cursor" (a cursor of its own is set),
//     "cursor_shown" and "cursor_clipped";
//   mixed: when the update asked for it by setting mix_world to a World box,
//     the root-mean-square level of each channel ("left", "right") of the next
//     mix_frames frames that world's sound output mixes, and "voices", the
//     number of sounds the world holds (a text saying why, when the world has
//     no null output to read). Reading the mix plays those frames.
// When the update set drop_focus, it takes the keyboard focus off the window
// first, as a user would.
//
// The test brings memory up and down itself: after the application is torn
// down no trace allocator still registered holds a block, none went away
// holding some, and when memory goes down the default allocator's back ends
// hold none (memory logs those that do).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/window.h"
#include "audio/audio_output.h"
#include "foundation/core/allocator_registry.h"
#include "foundation/core/log.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/job.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/lit_cube.h"
#include "render/render_interface.h"
#include "script/game.h"
#include "script/my_game.h"
#include "script_api/world_binding.h"
#include "sound/sound_world.h"
#include "support/counting_allocator.h"
#include "support/display_required.h"
#include "support/reference_image.h"
#include "e2e_config.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/world.h"

namespace torven {
namespace {

// settings.ini's win32.renderer.screen_resolution.
constexpr u32 width = 160;
constexpr u32 height = 96;
// Drivers may round the lighting and the texture filter a little apart.
constexpr int tolerance = 4;
// The mix read for a script: 100 ms of the null output's 48 kHz.
constexpr u32 mix_frames = 4800;
// A game that has not ended by then is hung.
constexpr int most_frames = 3000;

struct FramePoint {
    const char* phase;
    int frame;
    const char* reference;
};

// The frames compared with their references, in the order the game reaches
// them.
constexpr FramePoint frame_points[] = {
    {"start", 1, "e2e_start_1.ppm"},
    {"world", 20, "e2e_world_20.ppm"},
    {"viewport", 2, "e2e_viewport_2.ppm"},
    {"viewport", 4, "e2e_viewport_4.ppm"},
    {"physics", 30, "e2e_physics_30.ppm"},
    {"gui", 2, "e2e_gui_2.ppm"},
    {"lines", 2, "e2e_lines_2.ppm"},
    {"particles", 3, "e2e_particles_3.ppm"},
    {"end", 1, "e2e_last.ppm"},
};

struct Capture {
    const FramePoint* point;
    bool read;
    std::vector<std::uint8_t> image;
};

// What the running game saw: the phase of every frame and the images read.
struct Recording {
    std::vector<std::string> phases;
    std::vector<Capture> captures;
};

Recording* recording = nullptr;

// The phase the boot script's checks name; "" when there is none.
std::string running_phase(MyGame& game) {
    lua_State* L = game.environment().state();
    const int top = lua_gettop(L);
    std::string phase;
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "e2e/check");
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, "phase");
                if (lua_type(L, -1) == LUA_TSTRING)
                    phase = lua_tostring(L, -1);
            }
        }
    }
    lua_settop(L, top);
    return phase;
}

void set_field(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

void set_field(lua_State* L, const char* key, f64 value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

// The mixed table of E2eHarness for the World box at index onto the stack:
// the levels of the next mix_frames frames of its null output.
void push_mix(lua_State* L, int index) {
    World* world = read_world(L, index, "E2eHarness.mix_world");
    SoundWorld* sounds = world ? world->sound_world() : nullptr;
    AudioDevice* device = sounds ? sounds->device() : nullptr;
    auto* output = device ? dynamic_cast<audio::NullOutput*>(device->output()) : nullptr;
    if (!output || output->channels() < 2) {
        lua_pushstring(L, "the world has no sound device with a null output of two or more channels");
        return;
    }
    const std::vector<f32>& block = output->render(mix_frames);
    const u32 channels = output->channels();
    f64 sums[2] = {0, 0};
    for (u32 i = 0; i < mix_frames; ++i)
        for (u32 c = 0; c < 2; ++c)
            sums[c] += static_cast<f64>(block[i * channels + c]) * block[i * channels + c];
    lua_createtable(L, 0, 3);
    set_field(L, "left", std::sqrt(sums[0] / mix_frames));
    set_field(L, "right", std::sqrt(sums[1] / mix_frames));
    set_field(L, "voices", static_cast<f64>(sounds->voice_count()));
}

// Reads what the last update asked of the harness in E2eHarness and answers
// it (see the comment at the top).
void answer_script(Application& application, lua_State* L) {
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "E2eHarness");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    const int harness = lua_gettop(L);
    const Window& window = *application.window();
    lua_getfield(L, harness, "drop_focus");
    if (lua_toboolean(L, -1))
        ::win32::headless::set_focus(nullptr);
    lua_pushnil(L);
    lua_setfield(L, harness, "drop_focus");

    lua_createtable(L, 0, 5);
    lua_pushstring(L, ::win32::get_window_text(window.hwnd()));
    lua_setfield(L, -2, "title");
    set_field(L, "focus", ::win32::get_focus() == window.hwnd());
    set_field(L, "cursor", window.cursor() != nullptr);
    set_field(L, "cursor_shown", ::win32::headless::cursor_visible());
    set_field(L, "cursor_clipped", ::win32::headless::cursor_clip() != nullptr);
    lua_setfield(L, harness, "window");

    lua_getfield(L, harness, "mix_world");
    if (!lua_isnil(L, -1)) {
        push_mix(L, lua_gettop(L));
        lua_setfield(L, harness, "mixed");
        lua_pushnil(L);
        lua_setfield(L, harness, "mix_world");
    }
    lua_settop(L, top);
}

// The game layer of vantor with the harness around it: it makes E2eHarness
// before the boot script runs, answers the script and notes the phase after
// every update, and on a frame of frame_points reads the back buffer once the
// frame is drawn (before the application presents it).
class HarnessGame final : public Game {
public:
    explicit HarnessGame(Application* application)
        : application_(application), game_(static_cast<MyGame*>(make_my_game(application))) {}
    ~HarnessGame() override { application_->delete_object(game_); }

    void init() override {
        lua_State* L = game_->environment().state();
        lua_newtable(L);
        lua_setfield(L, LUA_GLOBALSINDEX, "E2eHarness");
        game_->init();
    }
    void update(f32 dt) override {
        game_->update(dt);
        answer_script(*application_, game_->environment().state());
        const std::string phase = running_phase(*game_);
        frame_in_phase_ = phase == phase_ ? frame_in_phase_ + 1 : 1;
        phase_ = phase;
        recording->phases.push_back(phase);
    }
    void render() override {
        game_->render();
        for (const FramePoint& point : frame_points)
            if (phase_ == point.phase && frame_in_phase_ == point.frame)
                recording->captures.push_back(read_back_buffer(point));
    }
    void on_script_error() override { game_->on_script_error(); }
    void reload(const Id64& type, const Id64& name) override { game_->reload(type, name); }
    void console_command(ConfigTree& command) override { game_->console_command(command); }

private:
    Capture read_back_buffer(const FramePoint& point) {
        Capture capture{&point, false, {}};
        auto* device = dynamic_cast<D3DRenderDevice*>(&application_->render_interface()->device());
        if (!device || !device->d3d_device())
            return capture;
        application_->render_interface()->wait_until_idle();
        capture.read = test::read_back_buffer_on_render_thread(
            *application_->thread_pool(), application_->render_interface()->render_thread_id(), *device, 0, width,
            height, capture.image);
        return capture;
    }

    Application* application_;
    MyGame* game_;
    std::string phase_;
    int frame_in_phase_ = 0;
};

Game* make_harness_game(Application* application) { return application->make_new<HarnessGame>(application); }

// Memory's reports of blocks not given back ("... still holds ..."), kept
// while the sink is installed; every message still goes to standard error.
std::mutex held_lock;
std::vector<std::string>* held_reports = nullptr;

void recording_sink(const char* system, const char* message) {
    std::fprintf(stderr, "[%s] %s\n", system, message);
    std::lock_guard<std::mutex> guard(held_lock);
    if (held_reports && std::strstr(message, "still holds"))
        held_reports->push_back(message);
}

// The registered trace allocators other than the default allocator's back
// ends that have live blocks, as "name: n blocks". The back ends hold the
// thread memory stacks of every thread that ran until memory goes down, and
// report what is left in them then.
std::vector<std::string> trace_allocators_holding_blocks() {
    auto& generic = static_cast<GenericAllocator&>(default_allocator());
    const TraceAllocator* back_ends[] = {&generic.slot_trace(), &generic.heap_trace(), &generic.page_trace()};
    std::vector<std::string> holding;
    test::CountingAllocator scratch;
    Array<Allocator*> allocators(scratch);
    allocator_registry()->allocators(allocators);
    for (Allocator* allocator : allocators) {
        auto* trace = dynamic_cast<TraceAllocator*>(allocator);
        if (trace && trace->live_blocks() != 0 && std::find(std::begin(back_ends), std::end(back_ends), trace) ==
                                                      std::end(back_ends))
            holding.push_back(std::string(trace->name()) + ": " + std::to_string(trace->live_blocks()) + " blocks");
    }
    return holding;
}

// True when every pixel of columns [first, last) of the image is within the
// tolerance of the one at the top of column first: nothing was drawn there.
bool one_colour(const std::vector<std::uint8_t>& rgba, u32 first, u32 last) {
    for (u32 y = 0; y < height; ++y)
        for (u32 x = first; x < last; ++x)
            for (u32 c = 0; c < 3; ++c)
                if (std::abs(int(rgba[(y * width + x) * 4 + c]) - int(rgba[first * 4 + c])) > tolerance)
                    return false;
    return true;
}

const Capture* capture_of(const Recording& seen, const char* phase, int frame) {
    for (const Capture& c : seen.captures)
        if (std::string(c.point->phase) == phase && c.point->frame == frame && c.read)
            return &c;
    return nullptr;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(EndToEndFrames, FramesOfEveryPhaseMatchTheirReferencesAndMemoryEndsAtZero) {
    setenv("LP_NUM_THREADS", "0", 0);
    test::TempDirectory config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    test::prepare_game_config(config.path());
    test::use_fake_input_script();
    std::vector<std::string> reports;
    {
        std::lock_guard<std::mutex> guard(held_lock);
        held_reports = &reports;
    }
    const LogSink previous_sink = set_log_sink(&recording_sink);
    memory_init();
    Recording seen;
    recording = &seen;

    ::win32::init_window_system(::win32::Backend::headless);
    Array<String> arguments(default_allocator());
    for (const char* a : {"/bin/vantor", "-data-dir", E2E_LOOSE_DIR, "-@1", "solo"})
        arguments.push_back(String(a, default_allocator()));
    auto* options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
    auto* app = default_allocator().make_new<Application>(options, &make_harness_game);
    app->init();
    auto* device = dynamic_cast<D3DRenderDevice*>(&app->render_interface()->device());
    const bool drawing = device && device->d3d_device();
    int frames = 0;
    if (drawing)
        while (frames < most_frames && app->update_frame())
            ++frames;
    default_allocator().delete_object(app);
    default_allocator().delete_object(options);
    arguments.free();
    ::win32::shutdown_window_system();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VANTOR_FAKE_INPUT");
    recording = nullptr;

    const std::vector<std::string> holding = trace_allocators_holding_blocks();
    memory_shutdown();
    set_log_sink(previous_sink);
    {
        std::lock_guard<std::mutex> guard(held_lock);
        held_reports = nullptr;
    }
    if (!drawing)
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");

    EXPECT_LT(frames + 1, most_frames) << "the game did not end";
    ASSERT_FALSE(seen.phases.empty());
    EXPECT_EQ(seen.phases.back(), "end") << "the game ended in phase " << seen.phases.back()
                                         << " instead of passing every phase";
    const std::string crash = config.read_file("vantor_e2e/crash_report.txt");
    EXPECT_TRUE(crash.empty()) << crash;

    for (const FramePoint& point : frame_points) {
        const Capture* capture = nullptr;
        for (const Capture& c : seen.captures)
            if (c.point == &point)
                capture = &c;
        if (!capture) {
            ADD_FAILURE() << "the game never reached frame " << point.frame << " of phase " << point.phase;
            continue;
        }
        ASSERT_TRUE(capture->read) << "the back buffer of " << point.phase << " frame " << point.frame;
        EXPECT_TRUE(test::matches_reference_image(std::string(E2E_REFERENCE_DIR) + "/" + point.reference, width,
                                                  height, capture->image, tolerance))
            << "phase " << point.phase << " frame " << point.frame;
    }

    // Viewport.set_rect put the scene's viewport into the right half of the
    // back buffer for frame 2 of the viewport phase and back for frame 4.
    const Capture* half = capture_of(seen, "viewport", 2);
    const Capture* whole = capture_of(seen, "viewport", 4);
    if (half && whole) {
        EXPECT_TRUE(one_colour(half->image, 0, width / 2))
            << "the left half is empty with the viewport in the right half";
        EXPECT_FALSE(one_colour(half->image, width / 2, width)) << "the right half shows the scene";
        EXPECT_FALSE(one_colour(whole->image, 0, width / 2)) << "the left half shows the scene again";
    }

    EXPECT_TRUE(holding.empty()) << "trace allocators with live blocks after the game:\n" << joined(holding);
    EXPECT_TRUE(reports.empty()) << "blocks not given back:\n" << joined(reports);
}

}  // namespace
}  // namespace torven
