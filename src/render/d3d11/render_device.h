#pragma once
// The render device that the renderer's render thread drives, and what every
// back end shares: the one handle space of all GPU resources, the pool of
// render contexts, the making and freeing of resource contexts, and the
// per-swap-chain target tables that turn the render configuration's
// placeholder targets (above all "back_buffer") into the real targets of the
// swap chain being drawn.
//
// Threads: the render thread, except the handle allocator (shared with the
// loader thread through resource contexts, under its lock) and
// new/free_resource_context (any thread). Render targets of swap-chain row -1
// reach the target tables through resource contexts; they are recorded on
// the render thread or while it is idle.
//
//   RenderContext* context = device.acquire_render_context();
//   ... record ...; device.dispatch(1, &context); device.release_render_context(context);

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource.h"
#include "render/d3d11/render_resource_context.h"
#include "render/d3d11/render_resource_handle_allocator.h"

namespace torven {

struct DeviceInitParams;

// A placeholder or template and its instance in one swap chain.
struct SwapChainTarget {
    RenderResource* target;  // the template ("template" in the tables)
    RenderResource* instance;
};

// One swap chain's row: pairs sorted by the template's address.
using SwapChainTargets = Array<SwapChainTarget>;

class RenderDevice {
public:
    // The "RenderDevice" allocator over parent (the default allocator in the
    // engine), the handle space and the placeholder back buffer.
    explicit RenderDevice(Allocator& parent);
    virtual ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    virtual bool initialize(const DeviceInitParams& params) = 0;
    virtual void present(u32 swap_chain) = 0;
    // The most recently released context, or a new one; reset either way.
    virtual RenderContext* acquire_render_context();
    // Resets the context and keeps it for the next acquire.
    virtual void release_render_context(RenderContext* context);
    // Performs every recorded creation and release, contexts in array order
    // (back ends run RenderResourceContext::execute on each).
    virtual void execute_resource_contexts(u32 count, RenderResourceContext** contexts) = 0;
    // Gathers, sorts (sort_commands) and executes the contexts' items.
    virtual void dispatch(u32 count, RenderContext** contexts) = 0;
    // A view of a world is about to be drawn into the active swap chain,
    // ending in output (RenderWorld::render). The second and later views
    // between two presents start from the per-view targets the present
    // clears (depth, and the targets that hint they need clearing) cleared
    // again, the back buffer and output excepted: each view draws as it
    // would alone, not against the depths and buffers of the one before.
    virtual void begin_view(const RenderResource* output) { (void)output; }
    // Any thread.
    virtual RenderResourceContext* new_resource_context();
    // Waits until the context is idle, then destroys it; null is ignored.
    virtual void free_resource_context(RenderResourceContext* context);

    // Why the device left out the shader resource of handle, which then
    // draws nothing: which stage of which pass does not compile and the
    // driver's message. Null when it was made (or the device cannot tell).
    // Main thread while the render thread is idle, or the render thread.
    virtual const char* shader_failure(RenderResourceHandle handle) const {
        (void)handle;
        return nullptr;
    }
    // Called on the render thread when a shader resource the device made
    // turns out at its first draw to have a stage that does not compile (a
    // device that had no means to check the sources when they were made):
    // why is what shader_failure(handle) says from then on, and the resource
    // draws nothing. One hook; null removes it. Set it while the render
    // thread is idle.
    using LateShaderFailure = void (*)(void* user, RenderResourceHandle handle, const char* why);
    void set_late_shader_failure(LateShaderFailure hook, void* user) {
        late_failure_hook = hook;
        late_failure_user = user;
    }
    bool late_shader_failure_is(const void* user) const { return late_failure_user == user; }
    // Render thread (back ends): passes a late failure on to the hook.
    void report_late_shader_failure(RenderResourceHandle handle, const char* why) const {
        if (late_failure_hook)
            late_failure_hook(late_failure_user, handle, why);
    }
    // The bytes of the largest constant buffer a shader stage reads whole,
    // read when the device is made: Direct3D 11's 65536 unless the device
    // says less.
    u32 max_constant_buffer_bytes() const { return constant_buffer_limit; }

    void set_active_swap_chain(u32 index) { active_swap_chain = index; }
    u32 active_swap_chain_index() const { return active_swap_chain; }

    // The instance that swap chain (-1: the active one) has for resource.
    // When its row does not hold resource: null for a placeholder (a render
    // target of row -1, such as the "back_buffer" placeholder or a dependent
    // template), the resource itself for anything else (textures and
    // ordinary targets).
    RenderResource* find_render_target(RenderResource* resource, i32 swap_chain);
    // Appends every instance of the row (its back buffer, then its copies
    // in table order); nothing for a row that does not exist.
    void collect_swap_chain_targets(Array<RenderResource*>& out, u32 swap_chain);

    // The swap chain's row: the placeholder maps to back_buffer, and every
    // dependent template gets its copy, created before the call returns.
    void add_swap_chain(u32 index, BackBufferWrapper* back_buffer);
    // Releases the row's copies and erases the row (later rows move down).
    // An index past the rows does nothing.
    void remove_swap_chain(u32 index);
    // Registers a template of row -1 and records a copy of it into context
    // for every existing swap chain.
    void add_dependent_target(RenderTarget* target, RenderResourceContext* context);
    // Unregisters it and records the release of every copy into context.
    void remove_dependent_target(RenderTarget* target, RenderResourceContext* context);

    // The bytes a swap chain whose back buffer is width x height takes: its
    // buffers and its copy of every dependent template, each sized as the
    // device sizes it. Main thread while the render thread is idle, or the
    // render thread.
    u64 swap_chain_bytes(u32 width, u32 height) const;
    // The buffers of every swap chain the device makes.
    static constexpr u32 swap_chain_buffer_count = 2;

    RenderResourceHandleAllocator& handle_allocator() { return *handles; }
    BackBufferWrapper& placeholder() { return *placeholder_back_buffer; }
    u32 swap_chain_count() const { return swap_chain_targets.size(); }
    u32 dependent_target_count() const { return dependent_targets.size(); }
    u32 context_count() const { return all_contexts.size(); }

    // The vendor stereo library's handle for this device; null: no stereo.
    void* stereo_handle = nullptr;

protected:
    void create_target_copy(RenderTarget* target, RenderResourceContext* context, u32 row);
    void destroy_target_copy(RenderTarget* target, RenderResourceContext* context, u32 row);

    RenderResourceHandleAllocator* handles = nullptr;
    TraceAllocator allocator;
    BackBufferWrapper* placeholder_back_buffer = nullptr;
    Array<RenderContext*> all_contexts;
    Array<RenderContext*> free_contexts;
    Array<SwapChainTargets> swap_chain_targets;
    u32 active_swap_chain = 0;
    Array<RenderTarget*> dependent_targets;
    u32 constant_buffer_limit = 65536;
    LateShaderFailure late_failure_hook = nullptr;
    void* late_failure_user = nullptr;
};

}  // namespace torven
