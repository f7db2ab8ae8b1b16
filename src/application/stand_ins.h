#pragma once
// The least objects of subsystems that are not built yet, as the application's
// start-up, frame and shutdown call them: the render interface and its
// settings store, physics and networking. They do nothing of their own. Each is replaced by its subsystem when
// that lands; the application reaches them only through the calls below.
// Main thread only.

#include "application/window.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

class Application;
class JobSystem;

// The device settings record handed to the render interface at start-up.
struct DeviceSettings {
    i32 adapter_index;
    i32 fullscreen_output;
    u32 sample_count;
    u32 sample_quality;
    bool debug;
    bool vsync;
    u32 minimum_feature_level;
};

struct RenderSettings {
    u8 unused = 0;
};
RenderSettings* create_render_settings(Allocator& allocator);
void destroy_render_settings(Allocator& allocator, RenderSettings* settings);

class RenderInterface {
public:
    explicit RenderInterface(Application* application) {}
    // The render thread's id, to join the thread pool; 0 while there is no render thread.
    u32 render_thread_id() const { return 0; }
    void initialize_device(const DeviceSettings& settings) { device_settings_ = settings; }
    void load_render_config(Id64 name) { render_config_ = name; }
    void unload_render_config() { render_config_ = Id64(); }
    i32 create_swap_chain(Window* window, bool fullscreen);
    void present(i32 swap_chain) {}
    i32 insert_fence() { return ++last_fence_; }
    // Fences pass at once: nothing draws yet. Pumps the window once, as a wait does.
    void wait_for_fence(i32 fence);
    const DeviceSettings& device_settings() const { return device_settings_; }

private:
    DeviceSettings device_settings_{};
    Id64 render_config_;  // what the renderer will load
    Window* window_ = nullptr;
    i32 last_fence_ = -1;
};

class NetworkManager {
public:
    NetworkManager() = default;
};

}  // namespace torven
