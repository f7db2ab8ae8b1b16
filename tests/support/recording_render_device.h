#pragma once
// A render device for tests that records instead of drawing: resource
// commands as they execute, and dispatched messages in the order a real
// device would run them (sort_commands, then each item's range). Swap chains
// are back buffers of a given size without a window system behind them.
//
//   RecordingRenderDevice device;
//   u32 chain = device.create_swap_chain(nullptr, false, 1280, 720);
//   device.dispatch(1, &context);   // device.dispatched now lists the messages

#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "render/d3d11/render_device.h"

namespace torven::test {

// One executed resource command.
struct ResourceCommandRecord {
    u32 kind;  // ResourceCommandKind
    RenderResourceHandle handle;
    const RenderResource* resource;  // created render targets and shaders, else null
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

class RecordingRenderDevice final : public RenderDevice, private ResourceCommandHandler {
public:
    explicit RecordingRenderDevice(Allocator& parent = default_allocator());
    // Removes its swap chains, last first, and frees their back buffers.
    ~RecordingRenderDevice() override;

    bool initialize(const DeviceInitParams& params) override;
    void present(u32 swap_chain) override;
    void execute_resource_contexts(u32 count, RenderResourceContext** contexts) override;
    void dispatch(u32 count, RenderContext** contexts) override;

    // A back buffer of that size with a render-target handle, created at once
    // with the row of every dependent target; returns its index.
    u32 create_swap_chain(Window* window, bool fullscreen, u32 width = 1280, u32 height = 720);
    BackBufferWrapper* back_buffer(u32 index) { return back_buffers_[index]; }

    std::vector<std::string> log;  // "initialize", "present 0", "create_swap_chain 0"
    std::vector<ResourceCommandRecord> resource_commands;
    std::vector<DispatchRecord> dispatched;
    Array<SortItem> sort_items;
    Array<SortItem> sort_scratch;

private:
    void execute_resource_command(const CommandMessage& command) override;

    std::vector<BackBufferWrapper*> back_buffers_;
};

}  // namespace torven::test
