/*
 * Turns vertex data, index data and vertex declarations into Direct3D 11 objects, and streams
 * geometry kept in CPU memory into dynamic buffers. A buffer record refers either to a D3DBuffer
 * allocated here or to a borrowed CPU pointer, and its cpu_side flag tells which. GPU buffers are
 * made or rewritten after a check of their description; a CPU-side record just stores the pointer,
 * whose data append_vertices or append_indices copies later. A declaration record gets its element
 * list from build_input_elements and collects input layouts, which go back through the resource
 * manager.
 */
#include "render/d3d11/d3d_geometry_creator.h"

#include <cstring>

#include "foundation/core/log.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/vertex_element_types.h"

namespace torven {

namespace {

constexpr u32 max_vertex_streams = 16;
// Sizes are computed in 64 bits and compared with this limit first, so the later casts to UINT and
// u32 lose nothing.
constexpr u64 max_buffer_bytes = 0x7FFFFFFFu;

// Takes a DXGI format, not a byte count: an index buffer's record keeps its format in the stride
// field.
u32 index_size(u32 format) { return format == DXGI_FORMAT_R32_UINT ? 4 : 2; }

}  // namespace

// Returns null when the description is acceptable, otherwise the reason. The product is widened
// first: 65536 vertices of 65536 bytes would come to 0 in 32 bits and pass.
const char* check_vertex_buffer(const VertexBufferDescription& d) {
    if (d.usage != buffer_usage_cpu_side && static_cast<u64>(d.count) * d.stride > max_buffer_bytes)
        return "vertex buffer count x stride is too large";
    if (d.count > 0 && d.stride == 0)
        return "vertex buffer has stride 0";
    return nullptr;
}

const char* check_index_buffer(const IndexBufferDescription& d) {
    if (static_cast<u64>(d.count) * (d.wide ? 4 : 2) > max_buffer_bytes)
        return "index buffer is too large";
    return nullptr;
}

// build_input_elements uses semantic, type and stream as array indices without testing them again,
// so every element has to pass here first.
const char* check_vertex_declaration(const VertexDeclarationDescription& d) {
    if (d.element_count > max_vertex_elements)
        return "vertex declaration has more than 16 elements";
    for (u32 i = 0; i < d.element_count; ++i) {
        const VertexElement& e = d.elements[i];
        if (e.semantic >= vertex_semantic_count)
            return "vertex element semantic is out of range";
        if (e.element_type >= vertex_element_type_count)
            return "vertex element type is out of range";
        if (e.stream >= max_vertex_streams)
            return "vertex element stream is out of range";
    }
    return nullptr;
}

// The creator is itself the allocator of its D3DBuffer objects, so they must be deleted through
// the same creator.
D3DGeometryCreator::D3DGeometryCreator(D3DRenderDevice* owner, D3DResourceManager* resources, Allocator& parent)
    : TraceAllocator("D3DGeometryCreator", parent), device(owner), manager(resources) {}

// Overwrites the record's pointer without freeing the old object; update_buffer deletes that one
// beforehand.
void D3DGeometryCreator::make_buffer(D3DBufferRecord& record, u64 size, UINT bind, const void* data) {
    record.buffer.gpu = make_new<D3DBuffer>();
    record.cpu_side = 0;
    record.valid = 1;
    // Direct3D refuses a buffer of zero bytes, so an empty record stays valid with a D3DBuffer but
    // no resource from here.
    if (size == 0 || !device->d3d_device())
        return;
    D3D11_BUFFER_DESC desc = {static_cast<UINT>(size), D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    device->d3d_device()->CreateBuffer(&desc, data ? &initial : nullptr, &buffer);
    record.buffer.gpu->resource = buffer;
}

void D3DGeometryCreator::create_vertex_buffer(D3DBufferRecord& record, const VertexBufferDescription& d,
                                              const void* data) {
    record.stride = d.stride;
    record.count = d.count;
    if (d.usage == buffer_usage_cpu_side) {
        // Only the pointer is kept, so the caller's memory must outlive every append that reads
        // this record.
        record.buffer.cpu = data;
        record.cpu_side = 1;
        record.valid = 1;
        return;
    }
    // A refused description still yields a valid record, with a count of 0 and no GPU resource
    // behind it.
    if (const char* why = check_vertex_buffer(d)) {
        log_message("RenderDevice", "%s", why);
        record.count = 0;
        make_buffer(record, 0, D3D11_BIND_VERTEX_BUFFER, nullptr);
        return;
    }
    make_buffer(record, static_cast<u64>(d.count) * d.stride, D3D11_BIND_VERTEX_BUFFER, data);
}

void D3DGeometryCreator::create_index_buffer(D3DBufferRecord& record, const IndexBufferDescription& d,
                                             const void* data) {
    record.stride = d.wide ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
    record.count = d.count;
    if (d.usage == buffer_usage_cpu_side) {
        record.buffer.cpu = data;
        record.cpu_side = 1;
        record.valid = 1;
        return;
    }
    if (const char* why = check_index_buffer(d)) {
        log_message("RenderDevice", "%s", why);
        record.count = 0;
        make_buffer(record, 0, D3D11_BIND_INDEX_BUFFER, nullptr);
        return;
    }
    make_buffer(record, static_cast<u64>(d.count) * (d.wide ? 4 : 2), D3D11_BIND_INDEX_BUFFER, data);
}

// Rewrites the buffer in place when the data fits, otherwise replaces it. With 100 vertices of 32
// bytes (3200 bytes), an update of 80 (2560) goes in place, while one of 120 (3840) makes a new
// buffer, and any ID3D11Buffer pointer taken earlier is stale.
void D3DGeometryCreator::update_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record, u64 size, u32 unit,
                                       u32 count, u32 stride, UINT bind, const void* data) {
    if (size == 0 || size > max_buffer_bytes || !data || record.cpu_side)
        return;
    // unit is the element size the record had before the update, because record.count counts
    // elements of that size.
    const u64 current = static_cast<u64>(record.count) * unit;
    if (current >= size && record.buffer.gpu && record.buffer.gpu->resource) {
        // Only the new data's bytes: the buffer may be larger than the data.
        D3D11_BOX box = {0, 0, 0, static_cast<UINT>(size), 1, 1};
        context->UpdateSubresource(record.buffer.gpu->resource, 0, &box, data, static_cast<UINT>(size),
                                   static_cast<UINT>(size));
        return;
    }
    record.count = count;
    record.stride = stride;
    if (record.buffer.gpu)
        delete_object(record.buffer.gpu);
    make_buffer(record, size, bind, data);
}

void D3DGeometryCreator::update_vertex_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record,
                                              const VertexBufferDescription& d, const void* data) {
    if (d.usage == buffer_usage_cpu_side || record.cpu_side) {
        record.buffer.cpu = data;
        record.count = d.count;
        record.stride = d.stride;
        return;
    }
    // Unlike creation, a refused update leaves the record and its contents as they were.
    if (check_vertex_buffer(d))
        return;
    update_buffer(context, record, static_cast<u64>(d.count) * d.stride, record.stride, d.count, d.stride,
                  D3D11_BIND_VERTEX_BUFFER, data);
}

void D3DGeometryCreator::update_index_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record,
                                             const IndexBufferDescription& d, const void* data) {
    const u32 format = d.wide ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
    if (d.usage == buffer_usage_cpu_side || record.cpu_side) {
        record.buffer.cpu = data;
        record.count = d.count;
        record.stride = format;
        return;
    }
    if (check_index_buffer(d))
        return;
    // The two sizes may differ: 300 narrow indices occupy 600 bytes, so 200 wide ones (800 bytes)
    // need a new buffer.
    update_buffer(context, record, static_cast<u64>(d.count) * index_size(format), index_size(record.stride),
                  d.count, format, D3D11_BIND_INDEX_BUFFER, data);
}

// CPU-side memory belongs to the caller and is not freed. Clearing the pointer keeps a second
// release from deleting the object again.
void D3DGeometryCreator::release_buffer(D3DBufferRecord& record) {
    if (!record.cpu_side && record.buffer.gpu)
        delete_object(record.buffer.gpu);
    record.buffer.gpu = nullptr;
    record.valid = 0;
}

void D3DGeometryCreator::build_input_elements(D3DVertexDeclarationRecord& record,
                                              const VertexDeclarationDescription& d) {
    record.elements.resize(0);
    if (const char* why = check_vertex_declaration(d)) {
        log_message("RenderDevice", "Vertex declaration refused: %s", why);
        record.valid = 0;
        return;
    }
    // Each stream has its own running offset, packing its elements tightly in declaration order: a
    // 12-byte and then an 8-byte element on stream 0 start at 0 and 12, while the first on stream
    // 1 starts at 0.
    u32 offsets[max_vertex_streams] = {};
    for (u32 i = 0; i < d.element_count; ++i) {
        const VertexElement& e = d.elements[i];
        D3D11_INPUT_ELEMENT_DESC element = {
            vertex_semantic_names[e.semantic],
            e.semantic_index,
            static_cast<DXGI_FORMAT>(vertex_element_dxgi_format[e.element_type]),
            e.stream,
            offsets[e.stream],
            e.per_instance ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA,
            e.per_instance ? 1u : 0u,
        };
        record.elements.push_back(element);
        offsets[e.stream] += vertex_element_size(e.element_type);
    }
    record.valid = 1;
}

void D3DGeometryCreator::release_vertex_declaration(D3DVertexDeclarationRecord& record) {
    record.valid = 0;
    record.elements.resize(0);
    for (const D3DInputLayoutEntry& entry : record.layouts)
        manager->release_input_layout(entry.layout);
    record.layouts.resize(0);
}

// False means the same pair is already listed and the record has taken nothing. The same key with
// another layout is added as a further entry.
bool D3DGeometryCreator::add_input_layout(D3DVertexDeclarationRecord& record, const void* shader_key,
                                          ID3D11InputLayout* layout) {
    for (const D3DInputLayoutEntry& entry : record.layouts)
        if (entry.shader_key == shader_key && entry.layout == layout)
            return false;
    record.layouts.push_back({shader_key, layout});
    return true;
}

// Compacts the list in place, keeping its order: keys A, B, A, C become B, C. kept never passes
// the entry being read, so no unread entry is overwritten.
void D3DGeometryCreator::remove_input_layouts(D3DVertexDeclarationRecord& record, const void* shader_key) {
    u32 kept = 0;
    for (const D3DInputLayoutEntry& entry : record.layouts) {
        if (entry.shader_key == shader_key)
            manager->release_input_layout(entry.layout);
        else
            record.layouts[kept++] = entry;
    }
    record.layouts.resize(kept);
}

// Returns the position of the first element in units of stride. The buffer may be replaced on the
// way, so fetch it for binding after the call.
u32 D3DDynamicBuffer::append(ID3D11DeviceContext* context, const void* data, u32 count, u32 stride) {
    if (stride == 0 || count == 0 || !data)
        return 0;
    // Rounds up to a whole multiple of stride, since the result is an element number: offset 950
    // with stride 24 gives 960, element 40.
    const u64 start = (static_cast<u64>(offset) + stride - 1) / stride * stride;
    const u64 bytes = static_cast<u64>(count) * stride;
    if (start + bytes > max_buffer_bytes)
        return 0;
    offset = static_cast<u32>(start);
    const u64 needed = start + bytes;
    // No-overwrite promises not to touch bytes the GPU may still be reading, which holds because
    // writes only move forward; at offset 0 a discard supplies fresh memory instead.
    D3D11_MAP mode = offset == 0 ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE;
    if (capacity < needed) {
        // Doubles, unless more is needed or doubling would pass the limit: capacity 1000 with 1200
        // needed grows to 2000.
        const u64 grown = 2ull * capacity > needed ? 2ull * capacity : needed;
        capacity = static_cast<u32>(grown > max_buffer_bytes ? needed : grown);
        D3D11_BUFFER_DESC desc = {capacity, D3D11_USAGE_DYNAMIC, bind_, D3D11_CPU_ACCESS_WRITE, 0, 0};
        ID3D11Buffer* fresh = nullptr;
        if (device_)
            device_->CreateBuffer(&desc, nullptr, &fresh);
        // Earlier contents are not copied, so positions returned before apply to the old buffer
        // only, and writing restarts at 0.
        buffer.reset(fresh);
        offset = 0;
        mode = D3D11_MAP_WRITE_DISCARD;
    }
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ID3D11Buffer* target = buffer.get<ID3D11Buffer>();
    if (!target || context->Map(target, 0, mode, 0, &mapped) != S_OK || !mapped.pData)
        return 0;
    std::memcpy(static_cast<u8*>(mapped.pData) + offset, data, static_cast<size_t>(bytes));
    context->Unmap(target, 0);
    const u32 first = offset / stride;
    offset += static_cast<u32>(bytes);
    return first;
}

u32 D3DDynamicBuffer::append_vertices(ID3D11DeviceContext* context, const D3DBufferRecord& vertices) {
    return append(context, vertices.buffer.cpu, vertices.count, vertices.stride);
}

u32 D3DDynamicBuffer::append_indices(ID3D11DeviceContext* context, const D3DBufferRecord& indices) {
    return append(context, indices.buffer.cpu, indices.count, index_size(indices.stride));
}

}  // namespace torven
