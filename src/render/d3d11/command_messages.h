#pragma once
// The payloads of render-context messages and resource-context commands, and
// the one reader of both streams.
//
// Streams keep the CommandStream form {u32 kind, u32 total size, u32 payload
// offset} with payloads 4-byte aligned, so payloads holding pointers are
// copied in and out with write_payload and read_payload, never reached
// through a cast. Layouts: docs/layout.md.
//
//   append_message(stream, render_message_clear, ClearMessage{1});
//   for (CommandWalk walk(stream); walk.next(message);) { ... }

#include <cstring>
#include <type_traits>

#include "foundation/threads/command_stream.h"
#include "render/d3d11/render_resource.h"

namespace torven {

class TextureImage;

// Render-context message kinds.
enum RenderMessageKind : u32 {
    render_message_update_vertex_buffer = 0,
    render_message_update_index_buffer = 1,
    render_message_update_vertex_declaration = 2,
    render_message_update_texture = 3,
    render_message_copy = 4,
    render_message_set_render_target = 5,
    render_message_set_depth_stencil_target = 6,
    render_message_set_viewports = 7,
    render_message_set_scissors = 8,
    render_message_clear = 9,
    render_message_draw = 10,
    render_message_none = 11,
    render_message_set_copy_count = 12,
};

// Resource-context command kinds: a create at each even kind, the matching
// release at the next odd one.
enum ResourceCommandKind : u32 {
    resource_command_create_vertex_buffer = 0,
    resource_command_release_vertex_buffer = 1,
    resource_command_create_vertex_declaration = 2,
    resource_command_release_vertex_declaration = 3,
    resource_command_create_index_buffer = 4,
    resource_command_release_index_buffer = 5,
    resource_command_create_shader = 6,
    resource_command_release_shader = 7,
    resource_command_create_render_target = 8,
    resource_command_release_render_target = 9,
    resource_command_create_texture = 10,
    resource_command_release_texture = 11,
};

constexpr bool is_release_command(u32 kind) { return kind <= resource_command_release_texture && (kind & 1u) != 0; }

// Create and update of a vertex buffer: the description (with its handle)
// and the contents (null: none).
struct VertexBufferData {
    VertexBufferDescription description;
    const void* data;
};
struct IndexBufferData {
    IndexBufferDescription description;
    const void* data;
};

// Create and update of a texture; surface_count surface pointers follow at
// surface_table_offset (this record's size).
struct TextureData {
    u32 reserved;
    u32 kind;
    RenderResourceHandle handle;
    TextureDescription description;
    u32 surface_count;
    u32 surface_table_offset;
};
static_assert(sizeof(TextureData) == 44, "the surface table follows at 44");

// Create of a shader or a render target: the resource itself.
struct ResourcePointer {
    RenderResource* resource;
};

// Every release: the resource's kind and its handle.
struct ReleaseData {
    u32 kind;
    RenderResourceHandle handle;
};

// A box {left, top, front, right, bottom, back}; all zero copies everything.
struct CopyBox {
    u32 left, top, front, right, bottom, back;
};

struct CopyMessage {
    RenderResourceHandle destination;
    RenderResourceHandle source;
    CopyBox box;
};

struct SetRenderTargetMessage {
    u32 slot;              // 0 to 7
    RenderTarget* target;  // null unbinds
    u32 view;
};

struct SetDepthStencilTargetMessage {
    RenderTarget* target;  // null unbinds
    u32 view;              // cube face or array slice
};

constexpr u32 max_viewports = 6;

// x to height are fractions of the bound target's size.
struct Viewport {
    f32 x, y, width, height, min_depth, max_depth;
};
static_assert(sizeof(Viewport) == 24, "viewports are six floats");

struct ScissorRect {
    f32 x, y, width, height;
};

// Viewports and scissors: the count, the offset of the table (8), the table.
struct RectTableHeader {
    u32 count;  // at most max_viewports
    u32 table_offset;
};

// Bit 0: colour targets to their clear colours; bit 1: depth to 1.0; bit 2:
// stencil to 0; bit 3 (clear_message_within_viewport): depth and stencil
// within the first viewport's rectangle alone, the rest of the target left
// as it is.
struct ClearMessage {
    u32 flags;
};
constexpr u32 clear_message_within_viewport = 8;

// How many more times a bound target that a draw reads is copied for reading
// (-1: no limit, 0: never).
struct SetCopyCountMessage {
    i32 count;
};

// The fixed part of a draw; the resource entries, the copied constants and
// the extra data follow at the offsets given (0: absent).
struct DrawMessage {
    RenderResourceHandle shader;
    u32 resource_count;
    u32 resources_offset;
    u32 constants_offset;
    u32 extra_data_offset;
    u32 primitive_type;
    f32 depth;
    u32 first_vertex;
    u32 primitive_count;
    u32 first_index;
    u32 vertex_count;
    u32 instance_count;
    u32 thread_groups[3];
    const void* variables;  // the per-object variable block (a VariableBlock)
};
static_assert(sizeof(DrawMessage) == 72, "see docs/layout.md");

template <class T>
void write_payload(void* payload, u32 offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(static_cast<u8*>(payload) + offset, &value, sizeof value);
}

template <class T>
T read_payload(const void* payload, u32 offset = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, static_cast<const u8*>(payload) + offset, sizeof value);
    return value;
}

// Appends a message whose payload is value; its offset in the stream, or
// the stream's end unchanged when the stream is full.
template <class T>
u32 append_message(CommandStream& stream, u32 kind, const T& value) {
    u32 offset = stream.end();
    void* payload = stream.write_message(kind, sizeof value);
    if (payload)
        write_payload(payload, 0, value);
    return offset;
}

// A texture message (create or update): the image's kind, handle and
// description, then its surface pointers. The surfaces are referenced, not
// copied. Returns the message's offset.
u32 append_texture_message(CommandStream& stream, u32 kind, const TextureImage& image);

// The contents a buffer description's owner holds (null without an owner),
// or null when a fill function provides them.
template <class Description>
const void* owner_data(const Description& description) {
    if (!description.data_from_owner || !description.source.owner)
        return nullptr;
    return description.source.owner->data();
}

// One message as a walk reads it.
struct CommandMessage {
    u32 kind;
    u32 offset;  // of its header in the stream
    u32 payload_size;
    const u8* payload;
};

// Reads the messages of [begin, end) of a stream's bytes in order. A header
// that cannot be a message (shorter than a header, a payload offset outside
// the message, a message past the end) ends the walk and marks it failed, so
// a damaged stream is never read past its end or walked forever.
class CommandWalk {
public:
    CommandWalk(const u8* data, u32 begin, u32 end) : data_(data), offset_(begin), end_(end) {}
    explicit CommandWalk(CommandStream& stream) : CommandWalk(stream.data(), stream.start(), stream.end()) {}

    // The next message; false at the end or at a malformed header.
    bool next(CommandMessage& message);
    bool failed() const { return failed_; }

private:
    const u8* data_;
    u32 offset_;
    u32 end_;
    bool failed_ = false;
};

// The texture record of a texture message; false when the payload is too
// short for it or its surface table.
bool read_texture_data(const CommandMessage& message, TextureData& out);

// Surface i of a texture message that read_texture_data accepted.
inline const u8* texture_surface(const CommandMessage& message, const TextureData& texture, u32 i) {
    return read_payload<const u8*>(message.payload, texture.surface_table_offset + i * sizeof(void*));
}

}  // namespace torven
