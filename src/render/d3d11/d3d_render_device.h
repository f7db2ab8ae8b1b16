#pragma once
// The Direct3D 11 render device: start-up (adapter, output, device and its
// immediate context, stereo), one swap chain per window, presentation,
// fullscreen and resizing, the display modes for the settings screen, the
// resource manager that executes resource contexts, dispatch of render
// contexts (on the immediate context, or recorded in parallel on deferred
// contexts when the render caps say "use_deferred_contexts"), and the
// capability write-back.
//
// Threads: construction, enum_display_modes and write_caps on the main
// thread while the render thread is idle; everything else on the render
// thread (dispatch runs pool jobs of its own and waits for them).
//
//   D3DRenderDevice device(allocator, &jobs);
//   if (!device.initialize(params)) ...;   // a missing device is fatal in the engine
//   u32 chain = device.create_swap_chain(&window, false);
//   device.set_active_swap_chain(chain); device.dispatch(n, contexts); device.present(chain);

#include "d3d11/d3d11.h"
#include "d3d11/dxgi.h"
#include "foundation/containers/string.h"
#include "render/d3d11/device_init_params.h"
#include "render/d3d11/swap_chain_device.h"

namespace torven {

class ConfigTree;
class D3DCommandExecutor;
class D3DResourceManager;
class JobSystem;

// The text of a feature level ("DX11_0"), empty for an unknown one.
const char* feature_level_name(u32 level);

// One window's swap chain.
struct SwapChainEntry {
    Window* window;
    IDXGISwapChain* swap_chain;
    BackBufferWrapper* back_buffer;
    bool in_use;
};
static_assert(sizeof(SwapChainEntry) == 32, "see docs/layout.md");

// How the parallel dispatch cuts count sorted items into jobs.
void dispatch_job_split(u32 count, u32* items_per_job, u32* jobs);

class D3DRenderDevice final : public SwapChainDevice {
public:
    // jobs: the pool of the parallel dispatch (null: always immediate).
    explicit D3DRenderDevice(Allocator& parent, JobSystem* jobs = nullptr);
    ~D3DRenderDevice() override;

    // False when no device can be made; a device below the minimum feature
    // level is fatal.
    bool initialize(const DeviceInitParams& params) override;
    // Presents, restarts the immediate executor's rings and clears the swap
    // chain's targets that ask for it.
    void present(u32 swap_chain) override;
    void begin_view(const RenderResource* output) override;
    void execute_resource_contexts(u32 count, RenderResourceContext** contexts) override;
    // Sorts the contexts' items and executes them.
    void dispatch(u32 count, RenderContext** contexts) override;

    // The window's new swap chain; its index (the first free entry, else a
    // new one). Presented once before it returns.
    u32 create_swap_chain(Window* window, bool fullscreen) override;
    // New buffers of the given size; every target of the swap chain is made
    // again, dependent targets at their new sizes. Unknown windows: nothing.
    void resize_swap_chain(Window* window, u32 width, u32 height) override;
    void set_fullscreen(Window* window, bool fullscreen, u32 output_index) override;
    void resize_target(Window* window, u32 width, u32 height) override;
    // Output index of the chosen adapter, with a reference the caller
    // releases; null past the last or before initialize.
    IDXGIOutput* output(u32 index) override;
    // Every adapter output's sizes, in the order the output lists them with
    // consecutive repeats dropped.
    void enum_display_modes(Array<DisplayModeList>& out) override;
    // The render caps store dispatch reads "use_deferred_contexts" from (a
    // bool; anything else reads false).
    void set_render_caps(const ConfigTree* caps) { render_caps = caps; }

    // Fills "feature_level" (when present and empty) and "nv_stereo" (when
    // present); adds no key.
    void write_caps(ConfigTree& caps) override;
    const char* shader_failure(RenderResourceHandle handle) const override;
    // The chosen adapter's dedicated video, dedicated system and shared
    // system memory.
    u64 memory_bytes() const override;

    IDXGISwapChain* find_swap_chain(Window* window) const;

    ID3D11Device* d3d_device() const { return device; }
    ID3D11DeviceContext* immediate() const { return immediate_context; }
    u32 achieved_feature_level() const { return feature_level; }
    D3DResourceManager& resources() { return *resource_manager; }
    TraceAllocator& device_allocator() { return d3d_allocator; }
    D3DCommandExecutor* executor() { return immediate_executor; }
    const SwapChainEntry* swap_chain_entry(u32 index) const {
        return index < swap_chains.size() ? &swap_chains[index] : nullptr;
    }
    u32 pooled_executor_count() const { return executor_pool.size(); }
    u32 last_dispatch_jobs() const { return dispatch_jobs; }

private:
    bool deferred_contexts_wanted() const;
    void dispatch_parallel(u32 count, RenderContext** contexts);

    TraceAllocator d3d_allocator;
    JobSystem* job_system = nullptr;
    IDXGIFactory* factory = nullptr;
    IDXGIOutput* chosen_output = nullptr;
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC adapter_desc = {};
    u32 feature_level = 0;
    bool vsync = false;
    bool stereo_available = false;
    ID3D11Device* device = nullptr;
    IUnknown* debug = nullptr;
    ID3D11DeviceContext* immediate_context = nullptr;
    D3DCommandExecutor* immediate_executor = nullptr;
    u32 sample_count = 1;
    u32 sample_quality = 0;
    Array<SwapChainEntry> swap_chains;
    // Per swap chain: the views drawn since its last present.
    Array<u32> views_since_present;
    D3DResourceManager* resource_manager = nullptr;
    // Executors of the parallel path, each with its deferred context and its
    // rings, kept from one dispatch to the next.
    Array<D3DCommandExecutor*> executor_pool;
    Array<ID3D11DeviceContext*> deferred_contexts;
    Array<SortItem> sort_items;
    Array<SortItem> sort_scratch;
    const ConfigTree* render_caps = nullptr;
    u32 dispatch_jobs = 0;
};

}  // namespace torven
