/*
 * Builds the engine's systems in dependency order, runs the frame loop and takes the systems down
 * again. init() creates most of them from statics_, each step using what earlier steps left in
 * members, and the game's own init() comes last. update_frame() then repeats until quit_ is set,
 * and the destructor calls shutdown(), which releases users before the things they use. Changing
 * the order of a step in init() usually means checking its counterpart in shutdown().
 */
#include "application/application.h"

#include <unistd.h>

#include "application/network_settings.h"
#include "application/save/dlc_list.h"
#include "application/save/lightfx_controller.h"
#include "application/save/lightfx_sdk.h"
#include "application/save/save_system.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/system/crash_report.h"
#include "foundation/system/frame_timing.h"
#include "foundation/system/platform_info.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "network/network_game.h"
#include "render/render_settings.h"
#include "script/game.h"

namespace torven {

namespace {

// Empty small-block regions (64 KiB of address space each) held ready once
// the game has started. The sample's script heap still grows by some 20 KiB
// over its first few hundred frames as the script compiler makes traces, and
// a region a frame has to map costs that frame a system call.
constexpr u32 reserved_small_block_regions = 4;

// Null leaves the steps silent. It is shared by the whole process and must be set before init() to
// see the first steps.
StepTrace g_step_trace = nullptr;

bool lightfx_library_available() {
    TempAllocator scratch;
    String path(scratch);
    return lightfx_library_path(path) && DiskFileSystem("", scratch).exists(path);
}

void step(const char* name) {
    if (g_step_trace)
        g_step_trace(name);
}

// 10.0: the lowest device feature level the renderer accepts.
constexpr u32 minimum_feature_level = 0xA000;

// The window's size when nothing else gives one, and when what was given
// is refused.
constexpr i32 default_screen_width = 1280;
constexpr i32 default_screen_height = 720;

}  // namespace

void Application::set_step_trace(StepTrace trace) { g_step_trace = trace; }

// Only stores its arguments and sets up allocators; the systems appear in init(). The application
// is itself an allocator, from which the property order list takes its memory.
Application::Application(CommandLineOptions* options, GameFactory game_factory)
    : TraceAllocator("Application", default_allocator()),
      statics_("Application statics", application_static_allocator()),
      options_(options),
      game_factory_(game_factory),
      worlds_(default_allocator()),
      property_preference_order_(*this) {}

Application::~Application() {
    shutdown();
    property_preference_order_.free();
    worlds_.free();
}

// At least one frame runs even if the window could not be made. Teardown is left to the
// destructor.
void Application::run() {
    init();
    while (update_frame()) {
    }
}

void Application::init() {
    step("thread allocator");
    // Comes first because the thread registry is built on this allocator; shutdown() destroys it
    // last for the same reason.
    create_thread_allocator(application_static_allocator());

    step("thread registry");
    thread_registry_ = statics_.make_new<ThreadRegistry>(*thread_allocator(), "main");

    step("settings");
    // Where the content and the settings come from is the command line's.
    if (!options_->refusal.empty())
        fatal_error("%s", options_->refusal.c_str());
    // The crash report, counter, window, renderer and input steps below all read setting_values_,
    // so the settings must be loaded before them.
    load_user_settings();
    apply_network_settings(setting_values_.network);

    step("crash report");
    CrashReport::init(application_static_allocator(), setting_values_.crash_report);

    step("dlc list");
    DlcList::create(*thread_registry_, options_->content_root().c_str());

    step("performance counter");
    set_performance_counter_affinity_mask(setting_values_.performance_counter_affinity_mask);
    // The result is dropped: this reading only gives last_counter_ a start, from which the first
    // frame measures its step. The affinity mask has to be in place before it.
    seconds_since_pinned(last_counter_);
    raw_dt_ = 0.0f;
    dt_ = 0.0f;

    step("platform information");
    platform_info_ = statics_.make_new<PlatformInfo>();

    step("thread pool");
    create_thread_pool();

    step("resource system");
    create_resource_system();

    // Any backend other than SDL counts as headless. The choice is made before the step is traced,
    // because the step's name depends on it.
    const bool windowed = ::win32::init_window_system(::win32::Backend::automatic) == ::win32::Backend::sdl;
    step(windowed ? "window (sdl)" : "window (headless)");
    // A run that meant a window and gets none says so once.
    if (*::win32::display_failure())
        log_message("Application", "%s; the game runs headless, without a window", ::win32::display_failure());
    create_window();

    step("game object");
    // The factory runs before the renderer, input and network exist, so a game's constructor must
    // not use them; its init() may. Without a factory game_ stays null, and each use tests for
    // that.
    game_ = game_factory_ ? game_factory_(this) : nullptr;

    step("renderer");
    create_renderer();

    step("render configuration");
    open_render_config();

    step("boot packages");
    load_boot_packages();

    step("input");
    create_input();

    step("physics");
    physics_sdk_ = statics_.make_new<PhysicsSDKHolder>(job_system_);

    step("audio system");
    audio_system_ = static_cast<u8*>(statics_.allocate(1, 1));
    *audio_system_ = 0;
    sound_disabled_ = setting_values_.sound_disabled;

    step("network");
    set_network_game_factory(NetworkGameFactory{&NetworkGame::create_from_resource, &NetworkGame::destroy});
    network_manager_ = statics_.make_new<NetworkManager>();

    step("save system");
    save_system_ = save::create_save_system(*thread_registry_, setting_values_.save_dir);

    // LightFX exists only when its library is present beside the executable.
    step("lightfx");
    if (lightfx_library_available())
        LightFXController::create(*thread_registry_);

    step("game init");
    // Runs once all the systems above are up, so the game may use them.
    if (game_)
        game_->init();
    // From here on frames run: the small blocks they add (the script
    // compiler's later traces, tables that grow) come from regions held ready.
    reserve_small_block_regions(reserved_small_block_regions);
}

void Application::create_thread_pool() {
    u32 processors = PlatformInfo::processor_count();
    // Leaves two processors for the main thread, added below, and the render thread, which
    // create_renderer() adds. 8 processors give 6 workers and 2 give none; the test also keeps 1 -
    // 2 from wrapping to a huge unsigned count.
    u32 workers = processors >= 2 ? processors - 2 : 0;
    thread_pool_ = statics_.make_new<ThreadPool>(statics_, workers, *thread_registry_);
    thread_pool_->add_thread(current_thread_id());
    job_system_ = statics_.make_new<JobSystem>(*thread_pool_);
}

void Application::create_window() {
    window_ = statics_.make_new<Window>();
    // A nonzero value is the native handle of a window to fill. On failure the window is closed,
    // so the first update_frame() sees it closed and ends the run. This path returns before any
    // size is chosen.
    if (options_->window != 0) {
        ::win32::HWND parent = ::win32::window_from_native(static_cast<std::uintptr_t>(options_->window));
        if (!parent || !window_->create_child(parent)) {
            log_message("Application", "cannot embed into window %lld", static_cast<long long>(options_->window));
            window_->close();
        }
        return;
    }
    const RendererSettings chosen = renderer_choice();
    // -1 means not given, and each side falls back by itself: a -rect width of 1920 without a
    // height, over a chosen 1280 x 720, gives 1920 x 720.
    i32 width = options_->rect_width != -1 ? options_->rect_width : chosen.screen_resolution[0];
    i32 height = options_->rect_height != -1 ? options_->rect_height : chosen.screen_resolution[1];
    // Named now: the renderer later fills the user settings' screen_resolution
    // from the settings.
    screen_size_source_ = screen_size_source();
    char why[160];
    // One refused side replaces both, so the default keeps its proportions instead of mixing with
    // the side that was accepted.
    if (RenderInterface::screen_side_refusal(width, height, why)) {
        refuse_screen_size(width, height, why);
        width = default_screen_width;
        height = default_screen_height;
    }
    if (!window_->create(setting_values_.window_name, options_->rect_x, options_->rect_y, width, height)) {
        log_message("Application", "cannot create the window");
        window_->close();
    }
}

// Names the origin of the size for the refusal message, strongest first. One side given by -rect
// is enough to name it, even if the other side came from the settings.
const char* Application::screen_size_source() const {
    if (options_->rect_width != -1 || options_->rect_height != -1)
        return "-rect";
    // Looked up without adding the key to the user settings.
    auto user = user_settings_->object.find(String("screen_resolution"));
    // A value that is not an array, or an empty one, counts as not set.
    if (user != user_settings_->object.end() && user->value.type == ConfigTree::type_array &&
        !user->value.array.empty())
        return "The user setting screen_resolution";
    return "The setting win32.renderer.screen_resolution";
}

void Application::refuse_screen_size(i32 width, i32 height, const char* why) const {
    log_message("Application", "%s %d x %d is refused: %s; the game starts at %d x %d", screen_size_source_, width,
                height, why, default_screen_width, default_screen_height);
}

// Repeats the size check with the limits of the actual device, so it needs render_interface_. A
// size that create_window() accepted can still be refused here, and the window that is already
// open is then resized.
void Application::fit_window_to_device() {
    if (options_->window != 0)
        return;  // an embedded window is the size of the window it fills
    char why[160];
    if (!render_interface_->screen_size_refusal(window_->width(), window_->height(), why))
        return;
    refuse_screen_size(window_->width(), window_->height(), why);
    window_->resize_centered(default_screen_width, default_screen_height, nullptr);
}

void Application::create_renderer() {
    create_render_settings();
    // The services hold pointers to the settings, thread registry, job system and resource
    // manager. All of these must outlive the render interface, and shutdown() keeps to that.
    RenderInterfaceServices services{&setting_values_.renderer, user_settings_, thread_registry_, job_system_,
                                     resource_manager_};
    render_interface_ = statics_.make_new<RenderInterface>(services);
    // The render thread's id is known only once the render interface exists, so the thread joins
    // the pool here and not in create_thread_pool().
    thread_pool_->add_thread(render_interface_->render_thread_id());
    thread_pool_->clear_no_render_member();
    const RendererSettings chosen = renderer_choice();
    device_settings_.adapter_index = static_cast<u32>(chosen.adapter_index);
    device_settings_.output_index = static_cast<u32>(chosen.fullscreen_output);
    // One sample at quality 0 means no multisampling.
    device_settings_.sample_count = 1;
    device_settings_.sample_quality = 0;
    device_settings_.debug = chosen.d3d_debug;
    device_settings_.vsync = chosen.vsync;
    device_settings_.minimum_feature_level = minimum_feature_level;
    render_interface_->initialize_device(device_settings_);
}

namespace {

// Applies op to each of the window's seven listener lists with the input
// manager's handler for it, in the order start-up adds them.
template <class Op>
void each_input_listener(Window& window, InputManager* input, Op op) {
    // Start-up and shutdown share this list, so remove() is given the same object and method pairs
    // that push_back() stored. A new handler added here is registered and unregistered alike.
    op(window.key_down_listeners(), WindowListener<KeyDownFunction>{input, &InputManager::key_down});
    op(window.key_up_listeners(), WindowListener<KeyUpFunction>{input, &InputManager::key_up});
    op(window.mouse_button_down_listeners(), WindowListener<MouseButtonFunction>{input, &InputManager::mouse_button_down});
    op(window.mouse_button_up_listeners(), WindowListener<MouseButtonFunction>{input, &InputManager::mouse_button_up});
    op(window.mouse_wheel_listeners(), WindowListener<MouseVectorFunction>{input, &InputManager::mouse_wheel});
    op(window.raw_mouse_listeners(), WindowListener<MouseVectorFunction>{input, &InputManager::mouse_move});
    op(window.cursor_position_listeners(), WindowListener<CursorPositionFunction>{input, &InputManager::mouse_position});
}

}  // namespace

void Application::create_input() {
    input_manager_ = statics_.make_new<InputManager>(setting_values_.keyboard, setting_values_.mouse);
    each_input_listener(*window_, input_manager_, [](auto& list, const auto& listener) { list.push_back(listener); });
}

// The window outlives the input manager and its lists point at it, so the listeners are taken out
// before the manager is deleted.
void Application::shutdown_input() {
    if (!input_manager_)
        return;
    if (window_)
        each_input_listener(*window_, input_manager_, [](auto& list, const auto& listener) { list.remove(listener); });
    delete_and_clear(statics_, input_manager_);
}

// Runs one frame and returns false once the application should stop. A window found closed does
// not cut the frame short: the frame is still updated and presented, and the loop ends after it.
bool Application::update_frame() {
    window_->update();
    if (window_->is_closed())
        quit_ = true;
    // In this mode a call only services the window; the clock, the game and the renderer are left
    // alone.
    if (options_->pumped) {
        usleep(0);
        return !quit_;
    }

    if (!first_frame_done_) {
        step("first frame");
        first_frame_done_ = true;
    }
    f64 step_seconds = seconds_since_pinned(last_counter_);
    raw_dt_ = static_cast<f32>(step_seconds);
    // Launch time adds up the raw steps so that it follows the real clock, while input and the
    // game get the smoothed step.
    time_since_launch_ += raw_dt_;
    frame_time_filter_.add(raw_dt_);
    dt_ = frame_time_filter_.smoothed();

    if (save_system_)
        save_system_->update();
    // Comes before the game's update, so the game sees this frame's input.
    input_manager_->update(dt_);
    if (game_)
        game_->update(dt_);
    // Waits for the fence placed after the previous present, so the main thread stays at most one
    // frame ahead. The game's update above overlaps with the rendering of that frame. -1 means no
    // frame has been presented yet.
    if (frame_fence_ != -1)
        render_interface_->wait_for_fence(static_cast<u32>(frame_fence_));
    // Asked again because the game's update may have closed the window.
    if (window_->is_closed())
        quit_ = true;
    poll_resources();
    if (game_)
        game_->render();
    render_interface_->present(static_cast<u32>(swap_chain_));
    frame_fence_ = static_cast<i32>(render_interface_->insert_fence());
    return !quit_;
}

void Application::shutdown() {
    step("shutdown game object");
    // The game is deleted through the application's own allocator, so a game factory must allocate
    // it from the Application it is given.
    delete_and_clear(*this, game_);

    step("shutdown worlds");
    // A network game the scripts left running ends with them, quietly,
    // before the worlds and the configuration it uses go.
    if (network_manager_)
        network_manager_->shutdown_game();
    // Worlds go before packages, since what lives in a world can still refer to loaded resources.
    release_worlds_left();
    release_packages_left();

    step("shutdown lightfx");
    LightFXController::destroy();

    step("shutdown save system");
    save::destroy_save_system(save_system_);
    save_system_ = nullptr;

    step("shutdown network");
    delete_and_clear(statics_, network_manager_);

    step("shutdown audio system");
    statics_.deallocate(audio_system_);
    audio_system_ = nullptr;

    step("shutdown physics");
    delete_and_clear(statics_, physics_sdk_);

    step("shutdown input");
    // Must come before the window is deleted, because it takes the listeners out of the window's
    // lists.
    shutdown_input();

    step("shutdown render configuration");
    release_render_config();

    step("shutdown boot packages");
    unload_boot_packages();

    step("shutdown renderer");
    if (render_interface_) {
        // The renderer goes before the render settings, window, resource system and job system,
        // all of which it was using.
        delete_and_clear(statics_, render_interface_);
        destroy_render_settings();
    }

    step("shutdown window");
    delete_and_clear(statics_, window_);

    step("shutdown resource system");
    shutdown_resource_system();

    step("shutdown thread pool");
    // The job system is built on the pool and so goes first.
    delete_and_clear(statics_, job_system_);
    delete_and_clear(statics_, thread_pool_);

    step("shutdown platform information");
    delete_and_clear(statics_, platform_info_);

    step("shutdown dlc list and crash report");
    DlcList::destroy();
    CrashReport::shutdown();

    step("shutdown settings and thread registry");
    // This tree belongs to the default allocator, unlike the settings blob and tree below, which
    // go back to statics_.
    if (user_settings_)
        default_allocator().delete_object(user_settings_);
    user_settings_ = nullptr;
    statics_.deallocate(settings_blob_);
    settings_blob_ = nullptr;
    // The view and the values are reset together with the blob, so neither keeps settings whose
    // storage is gone.
    settings_ = ConfigView();
    setting_values_ = Settings{};
    if (settings_tree_)
        statics_.delete_object(settings_tree_);
    settings_tree_ = nullptr;
    // The systems that were given the registry are gone by now, and the registry itself must go
    // before the thread allocator it was built on.
    delete_and_clear(statics_, thread_registry_);
    destroy_thread_allocator(application_static_allocator());
}

}  // namespace torven
