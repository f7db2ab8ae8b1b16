#pragma once
// A render device for benchmarks: creates nothing on a GPU and counts what a
// dispatch would execute (draws, and the bytes of streams and sort items).
// Its swap chain 0 is a 1280x720 back buffer.

#include "foundation/memory/memory.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"

namespace torven {

class CountingDevice final : public RenderDevice, private ResourceCommandHandler {
public:
    CountingDevice() : RenderDevice(default_allocator()) {
        back_buffer.handle = handles->acquire(render_resource_kind_render_target);
        back_buffer.width = 1280;
        back_buffer.height = 720;
        back_buffer.faces = 1;
        add_swap_chain(0, &back_buffer);
    }
    ~CountingDevice() override {
        remove_swap_chain(0);
        handles->release(back_buffer.handle);
    }
    bool initialize(const DeviceInitParams&) override { return true; }
    void present(u32) override {}
    void execute_resource_contexts(u32 count, RenderResourceContext** contexts) override {
        for (u32 i = 0; i < count; ++i)
            contexts[i]->execute(*this);
    }
    void dispatch(u32 count, RenderContext** contexts) override {
        draws = 0;
        bytes = 0;
        for (u32 i = 0; i < count; ++i) {
            bytes += contexts[i]->stream.end() - contexts[i]->stream.start() +
                     contexts[i]->items.size() * sizeof(SortItem);
            for (const SortItem& item : contexts[i]->items)
                draws += item.group == 0;
        }
    }

    BackBufferWrapper back_buffer;
    u64 draws = 0;
    u64 bytes = 0;

private:
    void execute_resource_command(const CommandMessage&) override {}
};

}  // namespace torven
