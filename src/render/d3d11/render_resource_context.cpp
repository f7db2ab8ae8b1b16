/*
 * Records resource creations and releases as commands in a stream and later plays them to a
 * handler. The resource's type selects the command, create takes a handle from the shared
 * allocator, and release queues that handle until execute has walked the stream and can return its
 * index. Recording and destruction wait on the idle event, which set_in_flight resets and sets.
 * Some commands carry only pointers, to the resource itself or to a filled block, so what they
 * point to must outlive execution.
 */
#include "render/d3d11/render_resource_context.h"

#include "foundation/core/log.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_handle_allocator.h"
#include "render/texture_image.h"

namespace torven {

namespace {

// count x element_size bytes from the context's allocator, filled by the
// description's function; null when there is no function or the size does
// not fit in 32 bits.
template <class Fill, class... Args>
void* filled_block(RenderResourceAllocator& allocator, u32 count, u32 element_size, Fill fill, Args... args) {
    // Multiplied in 64 bits so that the limit check below sees the true size: 0x40000000 elements
    // of 4 bytes make 0x100000000, which would wrap to 0 in 32 bits.
    const u64 size = static_cast<u64>(count) * element_size;
    if (!fill || size == 0)
        return nullptr;
    if (size > 0xFFFFFFFFu) {
        log_message("RenderDevice", "Buffer of %u elements of %u bytes is too large", count, element_size);
        return nullptr;
    }
    void* block = allocator.allocate(static_cast<u32>(size), 4);
    // The extra arguments go before the count: a vertex fill is called as fill(block, count), an
    // index fill as fill(block, wide, count).
    if (block)
        fill(block, args..., count);
    return block;
}

}  // namespace

RenderResourceContext::RenderResourceContext(Allocator& stream_allocator, Allocator& backing_allocator,
                                             RenderResourceHandleAllocator& handle_allocator,
                                             RenderDevice* owner)
    : handles(&handle_allocator),
      idle(true, true),
      allocator(backing_allocator),
      stream(stream_allocator, initial_stream_bytes),
      device(owner),
      released(stream_allocator) {}

// The wait must come first, because execution may still be reading the stream and the blocks that
// its commands point to. Commands not executed by then are dropped.
RenderResourceContext::~RenderResourceContext() {
    idle.wait();
    stream.reset();
    allocator.free_all();
}

// The command is chosen before a handle is taken, so template targets and unknown types return
// without using up an index.
void RenderResourceContext::create(RenderResource& resource) {
    idle.wait();
    const u32 kind = resource.type;
    u32 command;
    switch (kind) {
    case render_resource_kind_texture:
        command = resource_command_create_texture;
        break;
    case render_resource_kind_render_target:
    case render_resource_kind_dependent_render_target: {
        auto& target = static_cast<RenderTarget&>(resource);
        // The device gets this context along with the template. Without a device the call does
        // nothing, and the template's handle is left as it was.
        if (target.swap_chain == -1) {
            if (device)
                device->add_dependent_target(&target, this);
            return;
        }
        command = resource_command_create_render_target;
        break;
    }
    case render_resource_kind_vertex_buffer:
        command = resource_command_create_vertex_buffer;
        break;
    case render_resource_kind_index_buffer:
        command = resource_command_create_index_buffer;
        break;
    case render_resource_kind_vertex_declaration:
        command = resource_command_create_vertex_declaration;
        break;
    case render_resource_kind_shader:
        command = resource_command_create_shader;
        break;
    default:
        return;
    }

    // Both render target kinds share one create command and one handle kind, so a dependent
    // target's handle carries the plain render target kind in its top byte.
    const u32 handle_kind = kind == render_resource_kind_dependent_render_target ? render_resource_kind_render_target
                                                                                 : kind;
    resource.handle = handles->acquire(handle_kind);
    if (resource.handle == invalid_render_resource_handle)
        return;

    switch (command) {
    case resource_command_create_texture:
        append_texture_message(stream, command, static_cast<const TextureImage&>(resource));
        break;
    case resource_command_create_render_target:
    case resource_command_create_shader:
        // Only the address is recorded. The render target or shader must stay alive, at the same
        // place, until the command has executed.
        append_message(stream, command, ResourcePointer{&resource});
        break;
    case resource_command_create_vertex_buffer: {
        const auto& description = static_cast<const VertexBufferDescription&>(resource);
        // data_from_owner decides how source is read: as the owner of existing data, or as a fill
        // function. A fill function runs right here, on the recording thread, not when the command
        // executes.
        const void* data = description.data_from_owner
                               ? owner_data(description)
                               : filled_block(allocator, description.count, description.stride, description.source.fill);
        // A null data pointer, from a missing fill function or a size of zero for example, does
        // not stop the command: it is recorded with the description and the null.
        append_message(stream, command, VertexBufferData{description, data});
        break;
    }
    case resource_command_create_index_buffer: {
        const auto& description = static_cast<const IndexBufferDescription&>(resource);
        // The wide flag sets the element size and is also passed to the fill function, so that
        // both agree: 300 indices take 600 bytes narrow and 1200 bytes wide.
        const void* data = description.data_from_owner
                               ? owner_data(description)
                               : filled_block(allocator, description.count, description.wide ? 4u : 2u,
                                              description.source.fill, description.wide);
        append_message(stream, command, IndexBufferData{description, data});
        break;
    }
    case resource_command_create_vertex_declaration:
        append_message(stream, command, static_cast<const VertexDeclarationDescription&>(resource));
        break;
    }
}

// The command holds the type and handle by value, so the release itself needs nothing more from
// the resource object. An earlier create command that is still waiting may, however, point to it.
void RenderResourceContext::release(RenderResource& resource) {
    idle.wait();
    u32 command;
    switch (resource.type) {
    case render_resource_kind_texture:
        command = resource_command_release_texture;
        break;
    case render_resource_kind_render_target:
    case render_resource_kind_dependent_render_target: {
        auto& target = static_cast<RenderTarget&>(resource);
        // Templates have no release command of their own. The device is told to drop the target,
        // and the handle is cleared even when there is no device.
        if (target.swap_chain == -1) {
            if (device)
                device->remove_dependent_target(&target, this);
            resource.handle = invalid_render_resource_handle;
            return;
        }
        command = resource_command_release_render_target;
        break;
    }
    case render_resource_kind_vertex_buffer:
        command = resource_command_release_vertex_buffer;
        break;
    case render_resource_kind_index_buffer:
        command = resource_command_release_index_buffer;
        break;
    case render_resource_kind_vertex_declaration:
        command = resource_command_release_vertex_declaration;
        break;
    case render_resource_kind_shader:
        command = resource_command_release_shader;
        break;
    default:
        resource.handle = invalid_render_resource_handle;
        return;
    }
    if (resource.handle == invalid_render_resource_handle)
        return;
    append_message(stream, command, ReleaseData{resource.type, resource.handle});
    // The index is only queued here. If index 7 is released and another buffer is then created in
    // the same recording, the new buffer gets a different index, since 7 is not free until
    // execute.
    released.push_back(resource.handle);
    resource.handle = invalid_render_resource_handle;
}

// Neither waits for nor changes the idle state, so the caller has to mark the context in flight
// before this and idle after it.
void RenderResourceContext::execute(ResourceCommandHandler& handler) {
    CommandMessage command;
    for (CommandWalk walk(stream); walk.next(command);)
        handler.execute_resource_command(command);
    for (RenderResourceHandle handle : released)
        handles->release(handle);
    // Must be emptied along with the stream: a handle left here would be returned again by the
    // next execute, and its index could then be given to two resources.
    released.resize(0);
    stream.reset();
}

// While the event is reset, create, release and the destructor block.
void RenderResourceContext::set_in_flight(bool in_flight) {
    if (in_flight)
        idle.reset();
    else
        idle.set();
}

// The flag and the source are set before each create call because create reads them during the
// call.
void create_mesh_geometry(MeshGeometry& geometry, RenderResourceContext& context) {
    geometry.index_buffer.data_from_owner = 1;
    geometry.index_buffer.source.owner = geometry.index_data;
    context.create(geometry.index_buffer);
    context.create(geometry.vertex_declaration);
    geometry.vertex_buffer.data_from_owner = 1;
    geometry.vertex_buffer.source.owner = geometry.vertex_data;
    context.create(geometry.vertex_buffer);
}

// Each release skips a handle that is already -1, so a second call records nothing more.
void release_mesh_geometry(MeshGeometry& geometry, RenderResourceContext& context) {
    context.release(geometry.index_buffer);
    context.release(geometry.vertex_declaration);
    context.release(geometry.vertex_buffer);
}

}  // namespace torven
