#pragma once
// The object that owns every long-lived part of the running program.
//
// main constructs it with the parsed options and a game factory and calls run:
// the start-up steps in their fixed order, then one frame at a time until a
// frame reports that the program must end; shutdown runs from the destructor
// in its fixed order. It is itself the trace allocator "Application", from
// which the game object, worlds and packages are allocated; the objects made
// at start-up come from its second trace allocator "Application statics".
// Main thread only. There is no global accessor: whoever needs the
// application is handed a pointer to it.
//
//   Application* app = application_static_allocator().make_new<Application>(&options, &make_game);
//   app->run(); application_static_allocator().delete_object(app);

#include "application/command_line.h"
#include "application/settings.h"
#include "application/window.h"
#include "network/network_manager.h"
#include "physics/physics_sdk.h"
#include "input/input_manager.h"
#include "render/d3d11/device_init_params.h"
#include "render/render_interface.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/system/frame_time_filter.h"

namespace save {
class SaveSystem;
}

namespace torven {

class Application;
class DiskFileSystem;
class ExplodedDatabase;
class Game;
class JobSystem;
class ResourceLoader;
class ResourceManager;
class ResourceNames;
class ResourcePackage;
class ThreadPool;
class ThreadRegistry;
class Window;
class LuaEnvironment;
class World;
struct GameViewport;
struct PlatformInfo;

using GameFactory = Game* (*)(Application* application);


// Told the name of each start-up, frame and shutdown step as it begins (tests
// and diagnostics); null by default.
using StepTrace = void (*)(const char* step);

class Application : public TraceAllocator {
public:
    Application(CommandLineOptions* options, GameFactory game_factory);
    ~Application() override;

    // init, then frames until one returns false.
    void run();
    // The start-up sequence.
    void init();
    // One frame; false when the program must end.
    bool update_frame();

    // The root view of the settings (settings file with the editor overlay).
    ConfigView settings() const { return settings_; }
    // The settings as start-up read them, key by key.
    const Settings& setting_values() const { return setting_values_; }
    ConfigTree& user_settings() { return *user_settings_; }
    void apply_win32_user_settings();
    // Writes the user settings file; false (and a log message) when it fails.
    bool save_win32_user_settings();

    // Loads the package name (of id package_id) into out (bundle or loose
    // data), loaded and flushed, and adds it to the open packages. False when
    // it could not be read whole (see open_package); out then holds nothing.
    bool load_package(ResourcePackage*& out, Id64 package_id, const char* name);
    // The package name (of id package_id) made on allocator, its parts read
    // from the bundle and its patches (bundle mode) or from the "package"
    // resource (loose data), not loaded and not in packages(). A package one
    // of whose files, or whose "package" resource, cannot be read is
    // incomplete: it loads nothing and never reports loaded (the resource
    // system logs why, naming it by name; found, when given, is set false).
    ResourcePackage* open_package(Allocator& allocator, Id64 package_id, const char* name, bool* found = nullptr);
    void set_resource_property_preference_order(const Id64* properties, u32 count);

    void quit() { quit_ = true; }
    bool quitting() const { return quit_; }
    f64 time_since_launch() const { return time_since_launch_; }
    f32 dt() const { return dt_; }
    f32 raw_dt() const { return raw_dt_; }
    f32 aspect_ratio() const { return aspect_ratio_; }

    const CommandLineOptions& options() const { return *options_; }
    TraceAllocator& statics() { return statics_; }
    Window* window() const { return window_; }
    JobSystem* job_system() const { return job_system_; }
    ThreadPool* thread_pool() const { return thread_pool_; }
    ThreadRegistry* thread_registry() const { return thread_registry_; }
    ResourceManager* resource_manager() const { return resource_manager_; }
    RenderInterface* render_interface() const { return render_interface_; }
    // What the render device was initialised with.
    const DeviceInitParams& device_settings() const { return device_settings_; }
    InputManager* input_manager() const { return input_manager_; }
    NetworkManager* network_manager() const { return network_manager_; }
    Game* game() const { return game_; }
    Id64 boot_package_id() const { return boot_package_id_; }
    Id64 editor_boot_package_id() const { return editor_boot_package_id_; }
    Array<ResourcePackage*>& packages() { return *packages_; }
    Array<World*>& worlds() { return worlds_; }
    // A world with its render world and proxy, registered with the render
    // interface and appended to worlds(); its level and flow call scripts
    // in script_environment (null: none).
    World* new_world(LuaEnvironment* script_environment);
    // Destroys the world, unregisters it from the render interface (which
    // destroys its render world and proxy) and removes it from worlds(),
    // keeping the others' order. A world that is not in worlds(), or one
    // that is busy (World::busy), is logged and left alone.
    void release_world(World* world);
    // True while world is one of worlds(): a released world's address is
    // never dereferenced again.
    bool owns_world(const World* world) const;
    // True while any of worlds() is busy (World::busy): the call it runs may
    // read the units, level and flow that unloading a package would free, so
    // the scripts' package unloads wait until it has returned.
    bool any_world_busy() const;
    // A viewport of the world from the render configuration's template of
    // that name id; null when there is no such template.
    GameViewport* create_viewport(World* world, u32 template_id);
    void destroy_viewport(World* world, GameViewport* viewport);
    // Has the render thread apply the current frame of each of worlds
    // (posted with a zero step) and waits until it has drained, so that the
    // render objects those frames destroy read nothing freed after this
    // returns. Nothing without a renderer.
    void apply_world_frames(const Array<World*>& worlds);
    // What every new World hands its sound world: the audio system handle and
    // the setting sound.disabled (a bool; false otherwise).
    void* audio_system() const { return audio_system_; }
    bool sound_disabled() const { return sound_disabled_; }

    static void set_step_trace(StepTrace trace);

private:
    void shutdown();
    // Shutdown: the worlds the scripts left, released after the game object
    // while the physics, sound and render systems still exist.
    void release_worlds_left();
    // Shutdown, once the worlds are gone: the packages the scripts opened and
    // left open (loaded or not) are unloaded and freed.
    void release_packages_left();
    ConfigView load_settings(const char* settings_name, const char* editor_name, Allocator& allocator);
    void load_user_settings();
    void create_thread_pool();
    void create_resource_system();
    // Sets the users of every type whose resources the worlds or the
    // application keep (application_resource_users.cpp): what was made of a
    // resource ends before the manager frees it.
    void register_resource_users();
    // The window at the size -rect or the settings give. A size with a side
    // outside 1..max_texture_side is refused (logged) for the default size.
    void create_window();
    // How messages name where the start-up size comes from: -rect, the user
    // setting or the setting screen_resolution (read before the renderer
    // fills the user settings from the settings).
    const char* screen_size_source() const;
    // Logs that the start-up size width x height is refused for why, and
    // that the game starts at the default size.
    void refuse_screen_size(i32 width, i32 height, const char* why) const;
    // Once the render configuration is loaded and before the swap chain is
    // made: a size whose render targets the device cannot hold is refused
    // (logged), and the window takes the default size.
    void fit_window_to_device();
    void create_renderer();
    // Start-up ends (fatal_error) when the render configuration or its
    // package cannot be loaded, or a boot package the settings name.
    void open_render_config();
    void load_boot_packages();
    void create_input();
    void release_render_config();
    void unload_boot_packages();
    void unload_package(ResourcePackage*& package);
    void shutdown_input();
    void shutdown_resource_system();
    void poll_resources();
    // The renderer's settings with the user's choices laid over them.
    RendererSettings renderer_choice() const;

    TraceAllocator statics_;
    CommandLineOptions* options_;
    GameFactory game_factory_;
    Game* game_ = nullptr;
    PlatformInfo* platform_info_ = nullptr;
    ConfigView settings_;
    void* settings_blob_ = nullptr;
    // The merged settings, which setting_values_ views.
    ConfigTree* settings_tree_ = nullptr;
    Settings setting_values_;
    ConfigTree* user_settings_ = nullptr;
    ThreadRegistry* thread_registry_ = nullptr;
    ThreadPool* thread_pool_ = nullptr;
    JobSystem* job_system_ = nullptr;
    RenderInterface* render_interface_ = nullptr;
    DeviceInitParams device_settings_{};
    i32 frame_fence_ = -1;
    i32 swap_chain_ = 0;
    f32 aspect_ratio_ = -1.0f;
    Window* window_ = nullptr;
    ExplodedDatabase* exploded_database_ = nullptr;
    DiskFileSystem* bundle_file_system_ = nullptr;
    ResourceNames* resource_names_ = nullptr;
    ResourceLoader* resource_loader_ = nullptr;
    ResourceManager* resource_manager_ = nullptr;
    Array<ResourcePackage*>* packages_ = nullptr;
    InputManager* input_manager_ = nullptr;
    bool quit_ = false;
    bool first_frame_done_ = false;
    FrameTimeFilter frame_time_filter_;
    u64 last_counter_ = 0;
    f64 time_since_launch_ = 0.0;
    f32 raw_dt_ = 0.0f;
    f32 dt_ = 0.0f;
    PhysicsSDKHolder* physics_sdk_ = nullptr;
    Array<World*> worlds_;
    Id64 boot_package_id_;
    ResourcePackage* boot_package_ = nullptr;
    Id64 editor_boot_package_id_;
    ResourcePackage* editor_boot_package_ = nullptr;
    // The boot packages as the settings files give them, for messages.
    String boot_package_name_{*this};
    String editor_boot_package_name_{*this};
    ResourcePackage* render_config_package_ = nullptr;
    u8* audio_system_ = nullptr;
    bool sound_disabled_ = false;
    NetworkManager* network_manager_ = nullptr;
    save::SaveSystem* save_system_ = nullptr;
    Array<Id64> property_preference_order_;
    // screen_size_source() as the window was made.
    const char* screen_size_source_ = "";
};

}  // namespace torven
