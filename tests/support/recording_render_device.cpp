/*
 * Stands in for a Direct3D swap-chain device by turning calls into log lines and records. Creating
 * a swap chain allocates a back buffer, stores it in back_buffers_ and registers it with the base
 * class under the same index; the destructor undoes this in reverse. Resource contexts call back
 * into execute_resource_command, which notes handle and thread, while dispatch sorts the contexts'
 * commands and lists their messages in sorted order. Records and log lines accumulate over the
 * device's life, since nothing here clears them.
 */
#include "support/recording_render_device.h"

#include "foundation/config/config_tree.h"
#include "foundation/threads/thread_registry.h"
#include "render/d3d11/sort_commands.h"

namespace torven::test {

// The sort arrays use the allocator inherited from the base class, which is constructed before
// these members.
RecordingRenderDevice::RecordingRenderDevice(Allocator& parent) : SwapChainDevice(parent), sort_items(allocator), sort_scratch(allocator) {}

RecordingRenderDevice::~RecordingRenderDevice() {
    // The unsigned countdown tests i before decrementing it, so two chains are visited as 1, 0 and
    // an empty list is skipped. A chain is removed from the base class before its handle is
    // released and its memory freed, because the base was given that same pointer.
    for (u32 i = static_cast<u32>(back_buffers_.size()); i-- > 0;) {
        remove_swap_chain(i);
        handles->release(back_buffers_[i]->handle);
        allocator.delete_object(back_buffers_[i]);
    }
    sort_items.free();
    sort_scratch.free();
}

bool RecordingRenderDevice::initialize(const DeviceInitParams&) {
    log.push_back("initialize");
    // The parameters are ignored; a test sets initialize_result to false to play a device that
    // fails to start, and the call is logged either way.
    return initialize_result;
}

void RecordingRenderDevice::present(u32 swap_chain) { log.push_back("present " + std::to_string(swap_chain)); }

HRESULT RecordingOutput::QueryInterface(REFIID, void** object) {
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT RecordingOutput::GetDesc(DXGI_OUTPUT_DESC* desc) {
    *desc = DXGI_OUTPUT_DESC{};
    desc->DesktopCoordinates = desktop;
    desc->AttachedToDesktop = TRUE;
    return S_OK;
}

HRESULT RecordingOutput::GetDisplayModeList(DXGI_FORMAT, UINT, UINT* count, DXGI_MODE_DESC*) {
    *count = 0;
    return S_OK;
}

u32 RecordingRenderDevice::create_swap_chain(Window* window, bool fullscreen) {
    return create_swap_chain(window, fullscreen, 1280, 720);
}

void RecordingRenderDevice::resize_swap_chain(Window* window, u32 width, u32 height) {
    log.push_back("resize_swap_chain " + std::to_string(width) + " " + std::to_string(height));
    // Matching is by window pointer, so chains that share a window, null included, are all resized
    // while the call is logged once.
    for (BackBufferWrapper* back_buffer : back_buffers_) {
        if (back_buffer->window == window) {
            back_buffer->width = width;
            back_buffer->height = height;
        }
    }
}

void RecordingRenderDevice::set_fullscreen(Window*, bool fullscreen, u32 output_index) {
    log.push_back("set_fullscreen " + std::to_string(fullscreen ? 1 : 0) + " " + std::to_string(output_index));
}

void RecordingRenderDevice::resize_target(Window*, u32 width, u32 height) {
    log.push_back("resize_target " + std::to_string(width) + " " + std::to_string(height));
}

void RecordingRenderDevice::enum_display_modes(Array<DisplayModeList>& out) {
    DisplayModeList list(out.allocator());
    list.adapter_description.copy_chars("recording adapter");
    list.output_index = 0;
    list.modes.push_back({640, 480});
    list.modes.push_back({1280, 720});
    // Appends to out without clearing it, so entries already there stay.
    out.push_back(list);
}

IDXGIOutput* RecordingRenderDevice::output(u32 index) {
    if (index != 0)
        return nullptr;
    // The reference is taken for the caller, who must Release it. The output is a member and
    // Release only counts down, so references back at 0 means that the callers gave back what they
    // took.
    recording_output.AddRef();
    return &recording_output;
}

void RecordingRenderDevice::write_caps(ConfigTree& caps) {
    // Only keys already present in the object are filled in; missing ones are not added. A
    // feature_level that already holds text is kept, whereas nv_stereo is overwritten whatever its
    // type was.
    if (caps.type != ConfigTree::type_object)
        return;
    auto level = caps.object.find(String("feature_level"));
    if (level != caps.object.end() && level->value.type == ConfigTree::type_string && level->value.string.empty())
        level->value.set_string(feature_level);
    auto stereo = caps.object.find(String("nv_stereo"));
    if (stereo != caps.object.end()) {
        stereo->value.type = ConfigTree::type_bool;
        stereo->value.bool_value = false;  // no stereo handle here
    }
}

u32 RecordingRenderDevice::create_swap_chain(Window* window, bool, u32 width, u32 height) {
    auto* back_buffer = allocator.make_new<BackBufferWrapper>();
    back_buffer->handle = handles->acquire(render_resource_kind_render_target);
    back_buffer->format = texture_format_r8g8b8a8;
    back_buffer->faces = 1;
    back_buffer->mip_levels = 1;
    back_buffer->width = width;
    back_buffer->height = height;
    back_buffer->hint_needs_clearing = 1;
    back_buffer->window = window;
    // Taken before push_back, so the first chain gets 0 and the index matches both back_buffers_
    // and the base class's registration.
    const u32 index = static_cast<u32>(back_buffers_.size());
    back_buffers_.push_back(back_buffer);
    log.push_back("create_swap_chain " + std::to_string(index));
    add_swap_chain(index, back_buffer);
    return index;
}

void RecordingRenderDevice::execute_resource_contexts(u32 count, RenderResourceContext** contexts) {
    for (u32 i = 0; i < count; ++i)
        contexts[i]->execute(*this);
}

void RecordingRenderDevice::execute_resource_command(const CommandMessage& command) {
    // Starts with an invalid handle and no resource, so a kind that carries neither is still
    // recorded, with its kind and executing thread.
    ResourceCommandRecord record{command.kind, invalid_render_resource_handle, nullptr, current_thread_id()};
    switch (command.kind) {
    case resource_command_create_vertex_buffer:
        record.handle = read_payload<VertexBufferData>(command.payload).description.handle;
        break;
    case resource_command_create_index_buffer:
        record.handle = read_payload<IndexBufferData>(command.payload).description.handle;
        break;
    case resource_command_create_vertex_declaration:
        record.handle = read_payload<VertexDeclarationDescription>(command.payload).handle;
        break;
    case resource_command_create_shader:
    case resource_command_create_render_target:
        // These payloads hold a pointer to the resource, and the handle is read from it. The
        // record keeps the pointer without owning it, so it is usable only while the resource
        // lives.
        record.resource = read_payload<ResourcePointer>(command.payload).resource;
        record.handle = record.resource->handle;
        break;
    case resource_command_create_texture: {
        TextureData texture;
        // A payload that cannot be read leaves the handle invalid, but the command is still
        // recorded.
        if (read_texture_data(command, texture))
            record.handle = texture.handle;
        break;
    }
    default:
        // Release commands share one payload layout, so a single branch covers them.
        if (is_release_command(command.kind))
            record.handle = read_payload<ReleaseData>(command.payload).handle;
        break;
    }
    resource_commands.push_back(record);
}

void RecordingRenderDevice::dispatch(u32 count, RenderContext** contexts) {
    sort_commands(count, contexts, sort_items, sort_scratch);
    // An item names its context by position in contexts and a byte range in that stream: offset 64
    // and size 32 walk the messages from 64 up to 96. One item may yield several records with the
    // same key.
    for (const SortItem& item : sort_items) {
        CommandStream& stream = contexts[item.context]->stream;
        CommandMessage message;
        for (CommandWalk walk(stream.data(), item.offset, item.offset + item.size); walk.next(message);) {
            DispatchRecord record{item.key, item.context, message.kind, message.offset, item.group,
                                  invalid_render_resource_handle};
            // Only draws have their payload read as DrawMessage; other kinds keep the invalid
            // shader handle.
            if (message.kind == render_message_draw)
                record.shader = read_payload<DrawMessage>(message.payload).shader;
            dispatched.push_back(record);
        }
    }
}

}  // namespace torven::test
