/*
 * Chooses the adapter and output, makes the Direct3D 11 device with its immediate context and
 * executor, and presents the swap chains. The factory and the resource manager come with
 * construction, but the device and context only with initialize, so later methods check for a null
 * context. present and begin_view share a count of views per swap chain that decides when its
 * targets are cleared. Resource contexts go to the resource manager, after which the immediate
 * executor drops what it remembers of the pipeline. The destructor works from users to what they
 * use: executors, back buffers and swap chains go before the manager, the device and finally the
 * factory.
 */
#include "render/d3d11/d3d_render_device.h"

#include "d3d11/standin.h"

#include "foundation/config/config_tree.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "nvapi/nvapi.h"
#include "application/window.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/sort_commands.h"

namespace torven {

// Serves both the fatal message in initialize and write_caps. An unlisted level gives an empty
// string, not null, so the result can go straight into a %s.
const char* feature_level_name(u32 level) {
    switch (level) {
    case 0x9100:
        return "DX9_1";
    case 0x9200:
        return "DX9_2";
    case 0x9300:
        return "DX9_3";
    case 0xA000:
        return "DX10_0";
    case 0xA100:
        return "DX10_1";
    case 0xB000:
        return "DX11_0";
    default:
        return "";
    }
}

D3DRenderDevice::D3DRenderDevice(Allocator& parent, JobSystem* jobs)
    : SwapChainDevice(parent),
      d3d_allocator("D3DRenderDevice", parent),
      job_system(jobs),
      swap_chains(d3d_allocator),
      views_since_present(d3d_allocator),
      executor_pool(d3d_allocator),
      deferred_contexts(d3d_allocator),
      sort_items(d3d_allocator),
      sort_scratch(d3d_allocator) {
    // If this fails, factory stays null; initialize then skips the adapter search and asks for the
    // default hardware device.
    CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
    // The manager exists before the device does, so it reaches the device through this object when
    // it needs it and must cope with a null one until initialize.
    resource_manager = d3d_allocator.make_new<D3DResourceManager>(this, d3d_allocator);
    stereo_available = NvAPI_Initialize() == NVAPI_OK;
}

D3DRenderDevice::~D3DRenderDevice() {
    if (stereo_handle)
        NvAPI_Stereo_DestroyHandle(stereo_handle);
    if (immediate_executor)
        d3d_allocator.delete_object(immediate_executor);
    // Rows of the target tables move down when one is removed: the last
    // swap chain goes first, so every index still names its own row.
    for (u32 i = swap_chains.size(); i-- > 0;) {
        SwapChainEntry& entry = swap_chains[i];
        // A slot no longer in use has already given up its buffer and chain.
        if (!entry.in_use)
            continue;
        // DXGI does not allow a swap chain to be released while it is fullscreen, so it is put
        // back to windowed first.
        if (entry.swap_chain)
            entry.swap_chain->SetFullscreenState(FALSE, nullptr);
        if (entry.back_buffer) {
            resource_manager->release_resource(*entry.back_buffer);
            // A back buffer may never have been given a handle; only a real one goes back to the
            // handle pool.
            if (entry.back_buffer->handle != invalid_render_resource_handle)
                handles->release(entry.back_buffer->handle);
            d3d_allocator.delete_object(entry.back_buffer);
            entry.back_buffer = nullptr;
        }
        // The target rows go before the swap chain whose buffers they belong to is released.
        remove_swap_chain(i);
        if (entry.swap_chain)
            entry.swap_chain->Release();
        entry.swap_chain = nullptr;
        entry.in_use = false;
    }
    for (D3DCommandExecutor* executor : executor_pool)
        d3d_allocator.delete_object(executor);
    executor_pool.free();
    for (ID3D11DeviceContext* context : deferred_contexts)
        context->Release();
    deferred_contexts.free();
    if (immediate_context) {
        // Unbinds everything the context still refers to, and the flush lets Direct3D carry out
        // destruction it had deferred, before the manager lets go of its objects.
        immediate_context->ClearState();
        immediate_context->Flush();
    }
    // Must come before the device is released, since the manager reaches the device through this
    // object.
    d3d_allocator.delete_object(resource_manager);
    swap_chains.free();
    views_since_present.free();
    sort_items.free();
    sort_scratch.free();
    if (immediate_context)
        immediate_context->Release();
    if (debug)
        debug->Release();
    if (device)
        device->Release();
    if (chosen_output)
        chosen_output->Release();
    if (adapter)
        adapter->Release();
    if (factory)
        factory->Release();
}

bool D3DRenderDevice::initialize(const DeviceInitParams& params) {
    vsync = params.vsync;
    if (factory) {
        u32 readable = 0;
        IDXGIAdapter* candidate = nullptr;
        for (UINT i = 0; factory->EnumAdapters(i, &candidate) != DXGI_ERROR_NOT_FOUND; ++i) {
            DXGI_ADAPTER_DESC desc;
            // Adapters whose description cannot be read are not counted. With adapter 0 unreadable
            // and adapter_index 1, adapter 1 takes number 0 and adapter 2 is the one chosen.
            const bool counts = candidate->GetDesc(&desc) == S_OK;
            if (counts && readable++ == params.adapter_index) {
                if (adapter)
                    adapter->Release();
                adapter = candidate;
                // Skips the Release below, because the reference from EnumAdapters is now held by
                // the member. The loop runs on to the end and releases the others.
                continue;
            }
            candidate->Release();
        }
    }
    if (adapter) {
        IDXGIOutput* candidate = nullptr;
        for (UINT i = 0; adapter->EnumOutputs(i, &candidate) != DXGI_ERROR_NOT_FOUND; ++i) {
            // Outputs are matched by their plain position on the adapter, without the readable
            // test used for adapters. If none matches, chosen_output is left as it was.
            if (i == params.output_index) {
                if (chosen_output)
                    chosen_output->Release();
                chosen_output = candidate;
                continue;
            }
            candidate->Release();
        }
        adapter->GetDesc(&adapter_desc);
    }
    if (immediate_context) {
        immediate_context->Release();
        immediate_context = nullptr;
    }
    if (device) {
        device->Release();
        device = nullptr;
    }
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                        D3D_FEATURE_LEVEL_9_3};
    D3D_FEATURE_LEVEL achieved = {};
    const HRESULT result =
        D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
                          params.debug ? D3D11_CREATE_DEVICE_DEBUG : 0, levels, 4, D3D11_SDK_VERSION, &device,
                          &achieved, &immediate_context);
    if (result != S_OK || !device) {
        log_message("RenderDevice", "No Direct3D 11 device could be made");
        return false;
    }
    if (immediate_executor) {
        d3d_allocator.delete_object(immediate_executor);
        immediate_executor = nullptr;
    }
    // Executors and deferred contexts of an earlier device go with it.
    for (D3DCommandExecutor* executor : executor_pool)
        d3d_allocator.delete_object(executor);
    executor_pool.resize(0);
    for (ID3D11DeviceContext* context : deferred_contexts)
        context->Release();
    deferred_contexts.resize(0);
    feature_level = achieved;
    // Level values grow with capability, so a plain comparison is enough: 0xA100 achieved against
    // a minimum of 0xB000 is fatal, and the message names DX11_0.
    if (feature_level < params.minimum_feature_level)
        fatal_error("Requires a graphics card that supports at least feature level: %s",
                    feature_level_name(params.minimum_feature_level));
    sample_count = params.sample_count;
    sample_quality = params.sample_quality;
    if (stereo_available) {
        // The stereo handle is made only when the driver reports stereo as enabled; write_caps
        // later reports whether that handle exists.
        NvU8 enabled = 0;
        if (NvAPI_Stereo_IsEnabled(&enabled) == NVAPI_OK && enabled)
            NvAPI_Stereo_CreateHandleFromIUnknown(device, &stereo_handle);
    }
    if (params.debug)
        device->QueryInterface(IID_ID3D11Debug, reinterpret_cast<void**>(&debug));
    // Direct3D 11 reads constant buffers of 4096 registers whole; the
    // stand-in's GL driver may read less (GL guarantees 16384 bytes).
    constant_buffer_limit = 65536;
    ID3D11StandInShaderInfo* info = nullptr;
    if (device->QueryInterface(IID_ID3D11StandInShaderInfo, reinterpret_cast<void**>(&info)) == S_OK && info) {
        constant_buffer_limit = info->MaxConstantBufferBytes();
        info->SetLateShaderFailure(
            [](void* user, IUnknown* shader, const char* log) {
                static_cast<D3DResourceManager*>(user)->late_shader_failure(shader, log);
            },
            resource_manager);
        info->Release();
    }
    // Made last, because it works on the new immediate context and refers to both this device and
    // the manager.
    immediate_executor = d3d_allocator.make_new<D3DCommandExecutor>(*this, *resource_manager, d3d_allocator);
    immediate_executor->set_context(immediate_context);
    return true;
}

// The rings restart and the clears run even when the index names no live swap chain; only the
// Present call itself depends on the entry. With vsync the interval is 1, which waits for one
// vertical blank.
void D3DRenderDevice::present(u32 swap_chain) {
    if (swap_chain < swap_chains.size() && swap_chains[swap_chain].in_use && swap_chains[swap_chain].swap_chain)
        swap_chains[swap_chain].swap_chain->Present(vsync ? 1 : 0, 0);
    if (immediate_executor)
        immediate_executor->restart_rings();
    if (immediate_context)
        resource_manager->clear_swap_chain_targets(immediate_context, swap_chain, nullptr);
    // The next begin_view counts as the first again and so does not repeat the clear just done.
    if (swap_chain < views_since_present.size())
        views_since_present[swap_chain] = 0;
}

// Clears between views of the same frame. For three views after a present the count reads 0, 1 and
// 2, so the clear runs before the second and third but not the first.
void D3DRenderDevice::begin_view(const RenderResource* output) {
    const u32 chain = active_swap_chain_index();
    // Grows the table on demand: chain 2 with an empty table adds three zeros, so the index below
    // is in range.
    while (views_since_present.size() <= chain)
        views_since_present.push_back(0);
    if (views_since_present[chain]++ > 0 && immediate_context)
        resource_manager->clear_swap_chain_targets(immediate_context, chain, output);
}

// Contexts run in array order, so a later one may rely on what an earlier one created. An empty
// call leaves the executor's remembered pipeline alone.
void D3DRenderDevice::execute_resource_contexts(u32 count, RenderResourceContext** contexts) {
    for (u32 i = 0; i < count; ++i)
        resource_manager->execute_resource_context(contexts[i]);
    // Released objects' addresses may come back for new ones.
    if (immediate_executor && count > 0)
        immediate_executor->forget_pipeline();
}


const char* D3DRenderDevice::shader_failure(RenderResourceHandle handle) const {
    return resource_manager ? resource_manager->shader_failure(handle) : nullptr;
}

void D3DRenderDevice::write_caps(ConfigTree& caps) {
    if (caps.type != ConfigTree::type_object)
        return;
    auto level = caps.object.find(String("feature_level"));
    // Only an empty string is filled in, so a level already written in the caps is kept.
    if (level != caps.object.end() && level->value.type == ConfigTree::type_string && level->value.string.empty())
        level->value.set_string(feature_level_name(feature_level));
    auto stereo = caps.object.find(String("nv_stereo"));
    if (stereo != caps.object.end()) {
        // Unlike the feature level, this entry is overwritten whatever type or value it had.
        stereo->value.type = ConfigTree::type_bool;
        stereo->value.bool_value = stereo_handle != nullptr;
    }
}

u64 D3DRenderDevice::memory_bytes() const {
    // The first term is widened so that the whole sum is done in 64 bits; where SIZE_T has 32
    // bits, 2 GB + 1 GB + 2 GB would otherwise wrap. The result is 0 until an adapter has been
    // described.
    return static_cast<u64>(adapter_desc.DedicatedVideoMemory) + adapter_desc.DedicatedSystemMemory +
           adapter_desc.SharedSystemMemory;
}

IDXGISwapChain* D3DRenderDevice::find_swap_chain(Window* window) const {
    for (const SwapChainEntry& entry : swap_chains)
        if (entry.in_use && entry.window == window)
            return entry.swap_chain;
    return nullptr;
}

}  // namespace torven
