/*
 * Records GPU work as messages in a command stream and adds sort items that name byte ranges of
 * it. copy, update_resource and render note the stream's end, write one message, then append items
 * for the range it took. Viewports get no item of their own and depend on the group item that
 * begin_sort_group opens and end_sort_group sizes. render needs a layer from set_layer, whose slot
 * selects the pass keys.
 */
#include "render/d3d11/render_context.h"

#include <cmath>

#include "foundation/core/assert.h"
#include "render/draw_batch.h"
#include "render/layer_config.h"
#include "render/shader_binding.h"
#include "render/texture_image.h"

namespace torven {

namespace {

u32 round_up_4(u32 n) { return (n + 3u) & ~3u; }

// The 32 low bits of trunc(depth x 65536) taken as a 64-bit integer.
u32 depth_bits(f32 depth) {
    // Casting a float outside the i64 range is undefined, so NaN and the limits at 2^63 are
    // handled before the cast. A depth of 1.5 gives 98304, and -1 gives 0xFFFF0000.
    const f32 scaled = depth * 65536.0f;
    if (std::isnan(scaled))
        return 0;
    i64 whole;
    if (scaled >= 9.2233720368547758e18f)
        whole = INT64_MAX;
    else if (scaled <= -9.2233720368547758e18f)
        whole = INT64_MIN;
    else
        whole = static_cast<i64>(scaled);
    return static_cast<u32>(static_cast<u64>(whole));
}

// Writes the item's fields in place: building it on the stack and copying it
// in costs a stalled 16-byte reload on every draw.
void append_item(Array<SortItem>& items, u64 key, u32 offset, u32 size, u8 group) {
    items.resize(items.size() + 1);
    SortItem& item = items.data()[items.size() - 1];
    item.key = key;
    item.context = 0;
    item.offset = offset;
    item.size = size;
    item.group = group;
}

}  // namespace

// allocator is declared before stream and items, so it exists before they use it and outlives
// them.
RenderContext::RenderContext(Allocator& parent)
    : allocator("RenderContext", parent, true), stream(allocator, initial_stream_bytes), items(allocator) {}

// layer and layer_data stay as they were, so a reused context needs set_layer before it draws for
// another layer.
void RenderContext::reset() {
    stream.reset();
    items.resize(0);
    group_open = false;
    shader_context_index = 0;
}

void RenderContext::set_layer(const LayerConfig* new_layer, const void* data) {
    layer = new_layer;
    layer_data = data;
}

void RenderContext::begin_sort_group(u64 key) {
    TORVEN_ASSERT(!group_open, "sort groups do not nest");
    group_key = key;
    group_open = true;
    append_item(items, key, stream.end(), 0, 1);
}

void RenderContext::end_sort_group() {
    TORVEN_ASSERT(group_open && !items.empty(), "end_sort_group without an open group");
    if (!group_open || items.empty())
        return;
    group_open = false;
    // The last item is the group's own only if nothing has appended an item since
    // begin_sort_group. A group opened at offset 64 with the stream now ending at 160 gets size
    // 96; an empty group keeps 0.
    SortItem& group = items.back();
    group.size = stream.end() - group.offset;
}

void RenderContext::set_viewports(u32 count, const Viewport* viewports) {
    if (count > max_viewports)
        count = max_viewports;
    // The viewports follow the header directly, and the header stores their offset. A count of 0
    // still writes a message, with an empty table.
    const u32 table = sizeof(RectTableHeader);
    void* payload = stream.write_message(render_message_set_viewports, table + count * sizeof(Viewport));
    if (!payload)
        return;
    write_payload(payload, 0, RectTableHeader{count, table});
    if (count > 0)
        std::memcpy(static_cast<u8*>(payload) + table, viewports, count * sizeof(Viewport));
}

void RenderContext::copy(RenderResource& destination, RenderResource& source, u64 key, const CopyBox* box) {
    const u32 offset = stream.end();
    append_message(stream, render_message_copy,
                   CopyMessage{destination.handle, source.handle, box ? *box : CopyBox{}});
    // If the end has not moved, no message was written and there is no range for an item to run.
    if (stream.end() != offset)
        append_item(items, key, offset, stream.end() - offset, 0);
}

void RenderContext::update_resource(RenderResource& resource, u64 key) {
    const u32 offset = stream.end();
    // The type tag alone picks the static_cast, so it must match the object's real class.
    switch (resource.type) {
    case render_resource_kind_texture:
        append_texture_message(stream, render_message_update_texture, static_cast<const TextureImage&>(resource));
        break;
    case render_resource_kind_vertex_buffer: {
        const auto& description = static_cast<const VertexBufferDescription&>(resource);
        append_message(stream, render_message_update_vertex_buffer,
                       VertexBufferData{description, owner_data(description)});
        break;
    }
    case render_resource_kind_index_buffer: {
        const auto& description = static_cast<const IndexBufferDescription&>(resource);
        append_message(stream, render_message_update_index_buffer,
                       IndexBufferData{description, owner_data(description)});
        break;
    }
    case render_resource_kind_vertex_declaration:
        append_message(stream, render_message_update_vertex_declaration,
                       static_cast<const VertexDeclarationDescription&>(resource));
        break;
    default:
        return;
    }
    if (stream.end() != offset)
        append_item(items, key, offset, stream.end() - offset, 0);
}

// The parts are joined by OR, and the depth takes bits 3 to 34, so key and pass.key must leave
// those clear for depth to decide the order. Depth 1.0 gives 0x10000, shifted to 0x80000. For
// back-to-front, 1.0 becomes 0xFFFEFFFF and 2.0 the smaller 0xFFFDFFFF, so the farther draw sorts
// first.
u64 RenderContext::pass_sort_key(u64 key, const ShaderPassLayer& pass, f32 depth) {
    u64 bits = 0;
    if (pass.sort_mode != sort_mode_nothing) {
        u32 d = depth_bits(depth);
        if (pass.sort_mode == sort_mode_back_front)
            d = ~d;
        bits = static_cast<u64>(d) << 3;
    }
    return key | pass.key | bits;
}

u8* RenderContext::render(const DrawBatch& batch, const ShaderBinding& binding, u64 key) {
    if (!layer || layer->index >= layer_slot_count || !binding.shader)
        return nullptr;
    const u32 slot = layer->index;
    const ShaderPassTable& shader = *binding.shader;
    u32 drawing = 0;
    // A pass key of 0 means the pass does not draw in this slot.
    for (u32 i = 0; i < shader.pass_count; ++i)
        drawing += shader.passes[i].layers[slot].key != 0;
    if (drawing == 0)
        return nullptr;

    const VariableBlock* variables = binding.variables;
    const bool copy_constants = batch.copy_constants && variables && variables->data;
    const u32 entries_size = batch.resource_count * static_cast<u32>(sizeof(DrawResourceEntry));
    const u32 constants_size = copy_constants ? shader.variable_block_size : 0;

    // Zeroed so that an absent part keeps offset 0, which no real part can have because the
    // DrawMessage itself lies there.
    DrawMessage draw{};
    draw.shader = shader.handle;
    draw.resource_count = batch.resource_count;
    draw.resources_offset = sizeof(DrawMessage);
    u32 size = draw.resources_offset + entries_size;
    if (copy_constants) {
        draw.constants_offset = size;
        // Rounding moves only what follows: constants that end at 218 put the extra data at 220.
        size = round_up_4(size + constants_size);
    }
    if (batch.extra_data_size > 0 && batch.extra_data) {
        draw.extra_data_offset = size;
        size += batch.extra_data_size;
    }
    draw.primitive_type = batch.primitive_type;
    draw.depth = batch.depth;
    draw.first_vertex = batch.first_vertex;
    draw.primitive_count = batch.primitive_count;
    draw.first_index = batch.first_index;
    draw.vertex_count = batch.vertex_count;
    draw.instance_count = batch.instance_count;
    draw.thread_groups[0] = batch.thread_groups[0];
    draw.thread_groups[1] = batch.thread_groups[1];
    draw.thread_groups[2] = batch.thread_groups[2];
    draw.variables = variables;

    const u32 offset = stream.end();
    u8* payload = static_cast<u8*>(stream.write_message(render_message_draw, size));
    if (!payload)
        return nullptr;
    write_payload(payload, 0, draw);
    if (entries_size > 0)
        std::memcpy(payload + draw.resources_offset, batch.resources, entries_size);
    // variables->data must hold at least shader.variable_block_size bytes.
    if (constants_size > 0)
        std::memcpy(payload + draw.constants_offset, variables->data, constants_size);
    if (draw.extra_data_offset != 0)
        std::memcpy(payload + draw.extra_data_offset, batch.extra_data, batch.extra_data_size);

    const u32 message_size = stream.end() - offset;
    // The drawing passes share one range, so the single message runs once per pass, each time
    // under that pass's key.
    for (u32 i = 0; i < shader.pass_count; ++i) {
        const ShaderPassLayer& pass = shader.passes[i].layers[slot];
        if (pass.key != 0)
            append_item(items, pass_sort_key(key, pass, batch.depth), offset, message_size, 0);
    }
    // Points into the recorded message, so values written through it reach all of its passes.
    return constants_size > 0 ? payload + draw.constants_offset : nullptr;
}

}  // namespace torven
