#pragma once
// A render device that presents into windows: the swap-chain calls that the
// render thread makes for render commands 2, 3, 12 and 13, the display modes
// and outputs that the render interface reads on the main thread, and the
// capabilities it writes into the render caps store. The Direct3D back end
// and the test devices derive from it.
//
// Threads: enum_display_modes, output and write_caps on the main thread while
// the render thread is idle; the swap-chain calls on the render thread.
//
//   u32 chain = device.create_swap_chain(window, false);
//   device.resize_swap_chain(window, 800, 600);

#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "render/d3d11/render_device.h"

struct IDXGIOutput;

namespace torven {

class ConfigTree;
class Window;

struct DisplayModeSize {
    u32 width;
    u32 height;
};

// One output of one adapter and its mode sizes (consecutive duplicates removed).
struct DisplayModeList {
    explicit DisplayModeList(Allocator& allocator) : adapter_description(allocator), modes(allocator) {}
    String adapter_description;  // UTF-8
    u32 output_index = 0;        // within its adapter
    Array<DisplayModeSize> modes;
};

class SwapChainDevice : public RenderDevice {
public:
    using RenderDevice::RenderDevice;

    // Appends one record per output of every adapter (records own their copies,
    // made with the array's allocator). Before initialize.
    virtual void enum_display_modes(Array<DisplayModeList>& out) = 0;
    // The output at that position of the chosen adapter, null past the last.
    // The caller reads it at once and does not keep it.
    virtual IDXGIOutput* output(u32 index) = 0;
    // Fills "feature_level" when the caps hold it as an empty string and
    // "nv_stereo" when the caps hold it; never adds a key.
    virtual void write_caps(ConfigTree& caps) = 0;
    // The memory the device's resources may take, in bytes; 0 when the
    // device does not tell. After initialize, on the main thread while the
    // render thread is idle.
    virtual u64 memory_bytes() const { return 0; }

    // A new swap chain for the window; returns its index.
    virtual u32 create_swap_chain(Window* window, bool fullscreen) = 0;
    // A window without a swap chain: these do nothing.
    virtual void resize_swap_chain(Window* window, u32 width, u32 height) = 0;
    virtual void set_fullscreen(Window* window, bool fullscreen, u32 output_index) = 0;
    virtual void resize_target(Window* window, u32 width, u32 height) = 0;
};

}  // namespace torven
