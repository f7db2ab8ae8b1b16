#pragma once
// The Direct3D 11 render device: start-up (adapter, output, device and its
// immediate context, stereo), the resource manager that executes resource
// contexts, and the capability write-back.
//
// Threads: construction and write_caps on the main thread while the render
// thread is idle; everything else on the render thread.
//
//   D3DRenderDevice device(allocator);
//   if (!device.initialize(params)) ...;   // a missing device is fatal in the engine
//   device.execute_resource_contexts(1, &context);

#include "d3d11/d3d11.h"
#include "d3d11/dxgi.h"
#include "render/d3d11/device_init_params.h"
#include "render/d3d11/render_device.h"

namespace torven {

class ConfigTree;
class D3DResourceManager;

// The text of a feature level ("DX11_0"), empty for an unknown one.
const char* feature_level_name(u32 level);

// One window's swap chain.
struct SwapChainEntry {
    Window* window;
    IDXGISwapChain* swap_chain;
    BackBufferWrapper* back_buffer;
    bool in_use;
};

class D3DRenderDevice : public RenderDevice {
public:
    explicit D3DRenderDevice(Allocator& parent);
    ~D3DRenderDevice() override;

    // False when no device can be made; a device below the minimum feature
    // level is fatal.
    bool initialize(const DeviceInitParams& params) override;
    // Clears the swap chain's targets that ask for it after a frame.
    void present(u32 swap_chain) override;
    void execute_resource_contexts(u32 count, RenderResourceContext** contexts) override;
    // Drawing comes with the command executor; nothing is drawn here yet.
    void dispatch(u32 count, RenderContext** contexts) override;

    // Fills "feature_level" (when present and empty) and "nv_stereo" (when
    // present); adds no key.
    void write_caps(ConfigTree& caps) const;

    IDXGISwapChain* find_swap_chain(Window* window) const;

    ID3D11Device* d3d_device() const { return device; }
    ID3D11DeviceContext* immediate() const { return immediate_context; }
    u32 achieved_feature_level() const { return feature_level; }
    D3DResourceManager& resources() { return *resource_manager; }
    TraceAllocator& device_allocator() { return d3d_allocator; }

private:
    TraceAllocator d3d_allocator;
    IDXGIFactory* factory = nullptr;
    IDXGIOutput* output = nullptr;
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC adapter_desc = {};
    u32 feature_level = 0;
    bool vsync = false;
    bool stereo_available = false;
    void* stereo_handle = nullptr;
    ID3D11Device* device = nullptr;
    IUnknown* debug = nullptr;
    ID3D11DeviceContext* immediate_context = nullptr;
    u32 sample_count = 1;
    u32 sample_quality = 0;
    Array<SwapChainEntry> swap_chains;
    D3DResourceManager* resource_manager = nullptr;
};

}  // namespace torven
