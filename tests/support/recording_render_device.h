#pragma once
// A render device for tests that records instead of drawing: resource
// commands as they execute, dispatched messages in the order a real device
// would run them (sort_commands, then each item's range), and the swap-chain,
// caps and display calls as lines of its log. Swap chains are back buffers of
// a given size without a window system behind them. It has one adapter with
// one output, whose desktop rectangle tests may change.
//
//   RecordingRenderDevice device;
//   u32 chain = device.create_swap_chain(nullptr, false, 1280, 720);
//   device.dispatch(1, &context);   // device.dispatched now lists the messages

#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "d3d11/dxgi.h"
#include "render/d3d11/swap_chain_device.h"

namespace torven::test {

// One executed resource command.
struct ResourceCommandRecord {
    u32 kind;  // ResourceCommandKind
    RenderResourceHandle handle;
    const RenderResource* resource;  // created render targets and shaders, else null
    u32 thread;  // the registry id of the thread that executed it
};

// One message run by dispatch.
struct DispatchRecord {
    u64 key;       // of the item that ran it
    u32 context;   // position of its context in the dispatch list
    u32 kind;      // RenderMessageKind
    u32 offset;    // of the message in its context's stream
    u8 group;      // run as part of a sort group
    RenderResourceHandle shader;  // draws: the shader's handle
};

// The one output: its desktop rectangle and a count of live references.
class RecordingOutput final : public IDXGIOutput {
public:
    HRESULT QueryInterface(REFIID, void** object) override;
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT GetDisplayModeList(DXGI_FORMAT, UINT, UINT* count, DXGI_MODE_DESC*) override;

    RECT desktop{0, 0, 1920, 1080};
    ULONG references = 0;  // taken by output() and not yet released
};

class RecordingRenderDevice final : public SwapChainDevice, private ResourceCommandHandler {
public:
    explicit RecordingRenderDevice(Allocator& parent = default_allocator());
    // Removes its swap chains, last first, and frees their back buffers.
    ~RecordingRenderDevice() override;

    bool initialize(const DeviceInitParams& params) override;
    void present(u32 swap_chain) override;
    // Acts out a device whose stages read smaller constant buffers whole.
    void set_max_constant_buffer_bytes(u32 bytes) { constant_buffer_limit = bytes; }
    void execute_resource_contexts(u32 count, RenderResourceContext** contexts) override;
    void dispatch(u32 count, RenderContext** contexts) override;

    // A 1280 x 720 swap chain ("create_swap_chain N").
    u32 create_swap_chain(Window* window, bool fullscreen) override;
    // A back buffer of that size with a render-target handle, created at once
    // with the row of every dependent target; returns its index.
    u32 create_swap_chain(Window* window, bool fullscreen, u32 width, u32 height);
    // Logged as "resize_swap_chain W H", "set_fullscreen 0|1 OUTPUT" and
    // "resize_target W H"; a resized swap chain's back buffer takes the size.
    void resize_swap_chain(Window* window, u32 width, u32 height) override;
    void set_fullscreen(Window* window, bool fullscreen, u32 output_index) override;
    void resize_target(Window* window, u32 width, u32 height) override;
    // One list: adapter "recording adapter", output 0, modes 640x480 and 1280x720.
    void enum_display_modes(Array<DisplayModeList>& out) override;
    // The output for index 0 (referenced), null for any other.
    IDXGIOutput* output(u32 index) override;
    // "feature_level" (when empty) takes feature_level, "nv_stereo" false.
    void write_caps(ConfigTree& caps) override;

    const char* feature_level = "DX11_0";
    bool initialize_result = true;  // what initialize returns
    RecordingOutput recording_output;
    BackBufferWrapper* back_buffer(u32 index) { return back_buffers_[index]; }

    std::vector<std::string> log;  // "initialize", "present 0", "create_swap_chain 0", ...
    std::vector<ResourceCommandRecord> resource_commands;
    std::vector<DispatchRecord> dispatched;
    Array<SortItem> sort_items;
    Array<SortItem> sort_scratch;

private:
    void execute_resource_command(const CommandMessage& command) override;

    std::vector<BackBufferWrapper*> back_buffers_;
};

}  // namespace torven::test
