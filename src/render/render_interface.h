#pragma once
// The main thread's front of the renderer. It owns the render device, the
// render thread "renderer" and the command ring through which everything
// reaches that thread, the fence table, the registered windows, the display
// modes and the render-object type registry, and it fills the render
// settings and caps stores from the render configuration.
//
// Threads: every operation is the main thread's unless said otherwise. The
// render thread runs render_thread_main and executes the commands in the
// order they were posted, each to completion. The main thread reads render
// thread state (the stores, the device's tables) only after wait_until_idle
// and before it posts again.
//
//   RenderInterface renderer(services);   // over the Direct3D 11 device
//   renderer.initialize_device(params);
//   u32 chain = renderer.create_swap_chain(&window, false);
//   renderer.present(chain); u32 fence = renderer.insert_fence(); ... renderer.wait_for_fence(fence);

#include "foundation/config/config_view.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/thread_handle.h"
#include "render/d3d11/swap_chain_device.h"
#include "render/render_command.h"

namespace torven {

class BlockingRingBuffer;
class ConfigTree;
class Event;
class JobSystem;
class LayerConfigTable;
class RenderObjectManager;
struct RenderObjectOwner;
class RenderResourceSet;
class ViewportTemplate;
class RenderWorld;
class RenderWorldProxy;
class World;
class ResourceManager;
class ShaderLibraryLoader;
class ResourceGeneratorTable;
class ShaderManager;
class ThreadRegistry;
class Window;
class WindowEventRouter;
struct DeviceInitParams;
struct RendererSettings;
class ConfigReader;
class ConfigValue;

// What the render interface reaches through the application. Everything
// must outlive the render interface.
struct RenderInterfaceServices {
    const RendererSettings* settings;  // settings.ini's renderer keys; null: every default
    ConfigTree* user_settings;
    ThreadRegistry* thread_registry;
    JobSystem* job_system;
    ResourceManager* resource_manager;
};

// Makes the render device on the render interface's allocator, which later
// destroys it with delete_object.
using RenderDeviceFactory = SwapChainDevice* (*)(Allocator& allocator, JobSystem* job_system);

class RenderInterface {
public:
    // Size of the command ring and of the buffer the render thread copies
    // the running command into.
    static constexpr u32 ring_size = 10240;
    static constexpr u32 receive_buffer_size = 2056;

    // Makes the device and reads its display modes, starts the render thread
    // and hooks resource contexts into the resource manager.
    RenderInterface(const RenderInterfaceServices& services, RenderDeviceFactory make_device);
    // The same over the Direct3D 11 device (make_d3d_device).
    explicit RenderInterface(const RenderInterfaceServices& services);
    // Stops and joins the render thread, then frees everything in reverse.
    // The render configuration must have been unloaded.
    ~RenderInterface();
    RenderInterface(const RenderInterface&) = delete;
    RenderInterface& operator=(const RenderInterface&) = delete;

    // Writes the record (header.size bytes) into the ring, waiting for the
    // render thread to drain the ring as often as it is full. Any thread.
    // The render thread logs and ignores a world command whose render world
    // is null, not yet registered or already unregistered.
    void post_command(const RenderCommandHeader& record);
    // Returns once the render thread has found the ring empty.
    void wait_until_idle();

    // A fence after every command posted so far; returns its slot.
    u32 insert_fence();
    // Waits until the render thread reached the fence (pumping the registered
    // windows every millisecond meanwhile) and frees the slot. A slot is good
    // for exactly one wait; an unknown or free slot returns at once.
    void wait_for_fence(u32 slot);

    // Command 1, then a fence wait (so params may live on the caller's stack).
    void initialize_device(const DeviceInitParams& params);
    // Registers the window and has the render thread make its swap chain;
    // returns the swap chain's index.
    u32 create_swap_chain(Window* window, bool fullscreen);
    // The size of what "back_buffer" stands for in the active swap chain;
    // 0 x 0 when there is none.
    void back_buffer_size(u32& width, u32& height);
    // Why no frame can be drawn at width x height, or null when one can: a
    // side outside 1..max_texture_side, or render targets of that size (a
    // swap chain's buffers and the copies of the targets the loaded
    // configuration sizes from them) taking more than half the device's
    // memory; the rest is the textures', the meshes' and the driver's. why
    // receives the reason with its figures. Waits until the render thread is
    // idle.
    const char* screen_size_refusal(i64 width, i64 height, char (&why)[160]);
    // The same for the sides alone, which needs no device.
    static const char* screen_side_refusal(i64 width, i64 height, char (&why)[160]);
    void present(u32 swap_chain);

    // Has the render thread execute the contexts (command 9); each is in
    // flight until then. Any count, including 0.
    void execute_resource_contexts(u32 count, RenderResourceContext* const* contexts);
    // Waits until the context has been executed (pumping the windows), then
    // has the device free it.
    void wait_for_resource_context(RenderResourceContext* context);
    void execute_and_release_resource_context(RenderResourceContext* context);
    // The open context behind a resource manager tag (the begin hook's
    // result), null for an unknown tag. Any thread.
    RenderResourceContext* resource_context(u32 tag);

    // Command 11 with the value as text: the store's value keeps its type.
    void set_render_setting(bool settings, const char* name, const char* value_text);
    // Command 11 with a typed value (RenderVariableType; value as in
    // RenderVariableValue).
    void set_render_setting_value(bool settings, const char* name, u32 type, u64 value);
    // The store's value under name after waiting until idle; null when absent.
    const ConfigTree* render_config_value(bool settings, const char* name);

    // A render world and its game-side proxy, the proxy holding a frame of
    // the world's pool. Nothing is posted until the pair is registered.
    void create_render_world(RenderWorld*& render_world, RenderWorldProxy*& proxy);
    // Enters the world into the world table with the proxy made for
    // render_world, and has the render thread make the world's own GPU
    // resources (command 4).
    void register_world(World* world, RenderWorld* render_world);
    // Posts the proxy's frame to the render world (command 7) and gives the
    // proxy a fresh one. The world must be registered.
    void update_world(World* world, f32 time, f32 delta_time);
    // Has the render thread draw the world through the camera (null: the
    // default camera) into the viewport with the shading environment (null:
    // none), in swap chain's back buffer (command 6). aspect_ratio -1: the
    // output target's width / height. Each argument is the game-side owner of
    // its render object; the world must be registered.
    void render_world(World* world, const RenderObjectOwner* camera, const RenderObjectOwner* viewport,
                      const RenderObjectOwner* shading_environment, u32 swap_chain, f32 aspect_ratio = -1.0f);
    // A last update, then the render thread releases the world's GPU
    // resources and destroys the render world and its proxy (command 5).
    void unregister_world(World* world);
    u32 world_count() const { return worlds_.size(); }

    // The template of that name id (high word of the name's Id64); null
    // when the loaded configuration has none. An empty configuration (whose
    // line said nothing is drawn) answers every name with a template that
    // draws nothing, so that the game's viewports and renders say no more.
    const ViewportTemplate* find_viewport_template(u32 name) const;
    u32 viewport_template_count() const { return viewport_templates_.size(); }
    RenderResourceSet& global_resources() { return *global_resources_; }
    const LayerConfigTable& layer_configs() const { return *layer_configs_; }
    ResourceGeneratorTable& resource_generators() { return *resource_generators_; }

    // Fills the stores from the "render_config" resource of that name. False
    // (each fault logged, naming what failed) when the resource is not
    // loaded, its render targets depend on each other in a cycle, or a shader
    // library group it names or a library of one is not loaded; what could
    // be made is made all the same.
    bool load_render_config(Id64 name, bool reload);
    void unload_render_config();
    // Reloads the configuration and applies the user's fullscreen, output
    // and resolution choice to the first window.
    void apply_user_settings(ConfigTree& user_settings);
    // Fills the renderer keys the user settings lack from the settings file.
    void save_user_settings(ConfigTree& user_settings);

    // The Direct3D 11 device: the object on allocator, its own memory under
    // the default allocator; it reads "use_deferred_contexts" from the
    // render caps store.
    static SwapChainDevice* make_d3d_device(Allocator& allocator, JobSystem* job_system);

    u32 render_thread_id() const { return render_thread_id_; }
    SwapChainDevice& device() { return *device_; }
    const Array<DisplayModeList>& display_modes() const { return display_modes_; }
    const Array<Window*>& windows() const { return windows_; }
    ConfigView render_config() const { return config_root_; }
    RenderObjectManager& object_manager() { return *object_manager_; }
    ShaderManager& shader_manager() { return *shader_manager_; }
    ShaderLibraryLoader& shader_library_loader() { return *shader_library_loader_; }
    TraceAllocator& allocator() { return allocator_; }
    u32 fence_slot_count() const { return fences_.size(); }

private:
    // Times the idle render thread polls an empty ring before it sleeps.
    static constexpr u32 idle_polls = 64;

    static void render_thread_main(void* self);
    bool take_command();
    void execute_command(const u8* record);
    void set_render_variable(const SetRenderVariableCommand& command);
    // Runs every registered window's message pump once.
    void pump_windows();
    void post_render_variable(bool settings, const char* name, String* text, RenderVariableValue* value);
    // Applies a settings-file object of {name: value} to a store, entry by entry.
    void post_setting_values(bool settings, const ConfigValue& values, const char* config_name);
    // settings.ini's renderer keys.
    RendererSettings file_settings() const;

    struct WorldEntry {
        World* world;  // null until registered
        RenderWorld* render_world;
        RenderWorldProxy* proxy;
    };
    WorldEntry* find_world(World* world);
    struct TemplateEntry {
        u32 name;
        ViewportTemplate* viewport_template;
    };
    void read_viewport_templates(const ConfigView& viewports);
    // Logs a template's unknown keys (entry has read them) and the layer
    // configuration and output target that the configuration does not hold,
    // by its own text.
    void report_unknown_viewport_names(ConfigReader& entry) const;
    // Names the layers that no shader pass of the registered libraries
    // names and that run no resource generator (nothing draws in them), and
    // returns false when a template's passes name only layers that no layer
    // configuration has: it draws nowhere. Those templates are named unless
    // a layer no pass names stands for them (a renamed layer says so once).
    // For configurations that name shader libraries.
    bool report_undrawn_layers(const ConfigView& layer_configs) const;
    void release_viewport_templates();
    // Commands 4, 5 and 7 on the render thread.
    void execute_world_command(const u8* record, u32 kind);
    // Whether a world command may run on render_world: not null, and unless
    // the command registers it, registered and not yet unregistered. Logs the
    // command it refuses. Render thread.
    bool accepts_world_command(const RenderWorld* render_world, u32 kind);

    static u32 begin_resource_context(void* self);
    static void end_resource_context(void* self, u32 tag);

    TraceAllocator allocator_;
    RenderInterfaceServices services_;
    SwapChainDevice* device_ = nullptr;
    ConfigView config_root_;
    Id64 config_name_;
    BlockingRingBuffer* ring_ = nullptr;
    u8* receive_buffer_ = nullptr;
    WindowEventRouter* router_ = nullptr;
    Array<Window*> windows_;
    Array<DisplayModeList> display_modes_;
    u8 stop_ = 0;  // render thread only
    RenderObjectManager* object_manager_ = nullptr;
    Array<WorldEntry> worlds_;
    Array<RenderWorld*> registered_render_worlds_;  // render thread only
    RenderResourceSet* global_resources_ = nullptr;
    LayerConfigTable* layer_configs_ = nullptr;
    ShaderManager* shader_manager_ = nullptr;
    ResourceGeneratorTable* resource_generators_ = nullptr;
    ShaderLibraryLoader* shader_library_loader_ = nullptr;
    Array<TemplateEntry> viewport_templates_;  // sorted by name
    ViewportTemplate* blank_viewport_template_ = nullptr;  // empty configurations only
    Array<Event*> fences_;  // null: a free slot
    CriticalSection fence_lock_;
    // Resource contexts opened through the resource manager; the tag of an
    // entry is its index + 1 (a context's address does not fit the u32 tag).
    Array<RenderResourceContext*> open_contexts_;
    CriticalSection open_contexts_lock_;
    u32 render_thread_id_ = 0;
    ThreadHandle render_thread_;
};

}  // namespace torven
