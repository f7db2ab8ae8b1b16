#pragma once
// A recorder of GPU resource creations and releases.
//
// Resources are never created where they are loaded: the loader (or the
// render thread, for its own objects) records create and release commands
// here, each resource gets its handle at once, and the render thread later
// executes the commands (RenderDevice::execute_resource_contexts), turning
// them into GPU objects. Blocks the commands point to (buffer contents that
// fill functions write) live with the context until it is destroyed.
//
// Hand-over: the owner records while the context is idle; the poster sets it
// in flight, the render thread executes it and clears the in-flight state;
// create and release wait while it is in flight. A released resource's index
// returns to the shared handle space only once its release command has
// executed, so no other context can reuse the index while the old resource
// still holds it.
//
//   RenderResourceContext* context = device.new_resource_context();
//   context->create(vertex_buffer);   // vertex_buffer.handle is valid from here
//   device.execute_resource_contexts(1, &context); device.free_resource_context(context);

#include "foundation/core/array.h"
#include "foundation/threads/command_stream.h"
#include "foundation/threads/event.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_resource_allocator.h"

namespace torven {

class RenderDevice;
class RenderResourceHandleAllocator;

// What executes a resource context's commands: the back end's resource
// manager, or a test double. Payloads: command_messages.h.
class ResourceCommandHandler {
public:
    virtual void execute_resource_command(const CommandMessage& command) = 0;

protected:
    ~ResourceCommandHandler() = default;
};

class RenderResourceContext {
public:
    static constexpr u32 initial_stream_bytes = 10240;

    RenderResourceContext(Allocator& stream_allocator, Allocator& backing_allocator,
                          RenderResourceHandleAllocator& handles, RenderDevice* device);
    // Waits until the context is idle, then frees its blocks and stream.
    ~RenderResourceContext();
    RenderResourceContext(const RenderResourceContext&) = delete;
    RenderResourceContext& operator=(const RenderResourceContext&) = delete;

    // Gives the resource its handle and records its creation. Render targets
    // of swap-chain row -1 are templates: the device makes and records one
    // copy per swap chain instead (render thread, or while it is idle). Kinds
    // other than 0, 1, 2, 5, 6, 8 and 9 record nothing; so does a creation
    // when the handle space is exhausted (the handle stays -1).
    void create(RenderResource& resource);
    // Records the release of a created resource and sets its handle to -1.
    // A resource whose handle is already -1 records nothing.
    void release(RenderResource& resource);

    // Render thread: hands every command, in recording order, to handler;
    // then returns the released indices to the handle space and forgets the
    // commands (blocks stay), so the context may be recorded again and no
    // command runs twice.
    void execute(ResourceCommandHandler& handler);

    // True: the render thread owns the context; false: idle again.
    void set_in_flight(bool in_flight);
    void wait() { idle.wait(); }
    bool wait_for(u32 milliseconds) { return idle.wait_for(milliseconds); }

    RenderResourceHandleAllocator* handles;
    Event idle;
    RenderResourceAllocator allocator;
    CommandStream stream;
    RenderDevice* device;
    // Handles whose release is recorded but not yet executed.
    Array<RenderResourceHandle> released;
};

// A loaded mesh's geometry as the device sees it: its three resources and
// the two data sources of its buffers.
struct MeshGeometry {
    VertexDeclarationDescription vertex_declaration;
    IndexBufferDescription index_buffer;
    VertexBufferDescription vertex_buffer;
    const Array<u8>* index_data;
    const Array<u8>* vertex_data;
};

// Points the buffers at their data and records the creation of the index
// buffer, the vertex declaration and the vertex buffer, in this order.
void create_mesh_geometry(MeshGeometry& geometry, RenderResourceContext& context);
// Records the release of the index buffer, the vertex declaration and the
// vertex buffer, in this order.
void release_mesh_geometry(MeshGeometry& geometry, RenderResourceContext& context);

}  // namespace torven
