#pragma once
// Vertex buffers, index buffers and vertex declarations on the Direct3D
// side, and the ring buffers through which CPU-side geometry reaches the GPU
// at draw time.
//
// Creation and release: render thread. Updates and ring appends: the thread
// of the context they are given (each executor owns its two rings).
//
//   D3DGeometryCreator& geometry = manager.geometry();
//   geometry.create_vertex_buffer(record, description, data);
//   u32 first = ring.append_vertices(context, cpu_record);

#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/d3d_resource_records.h"

namespace torven {

class D3DRenderDevice;
class D3DResourceManager;

// Why a description was refused, or null when it is sound.
const char* check_vertex_buffer(const VertexBufferDescription& description);
const char* check_index_buffer(const IndexBufferDescription& description);
const char* check_vertex_declaration(const VertexDeclarationDescription& description);

class D3DGeometryCreator : public TraceAllocator {
public:
    D3DGeometryCreator(D3DRenderDevice* device, D3DResourceManager* manager, Allocator& parent);

    void create_vertex_buffer(D3DBufferRecord& record, const VertexBufferDescription& description, const void* data);
    void create_index_buffer(D3DBufferRecord& record, const IndexBufferDescription& description, const void* data);
    // New contents on context; a larger size makes a new buffer.
    void update_vertex_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record,
                              const VertexBufferDescription& description, const void* data);
    void update_index_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record,
                             const IndexBufferDescription& description, const void* data);
    void release_buffer(D3DBufferRecord& record);

    // Appends the elements of a sound description; sets valid.
    void build_input_elements(D3DVertexDeclarationRecord& record, const VertexDeclarationDescription& description);
    void release_vertex_declaration(D3DVertexDeclarationRecord& record);
    // False when the pair is already there.
    bool add_input_layout(D3DVertexDeclarationRecord& record, const void* shader_key, ID3D11InputLayout* layout);
    // Releases and drops the record's layouts made for shader_key.
    void remove_input_layouts(D3DVertexDeclarationRecord& record, const void* shader_key);

private:
    void make_buffer(D3DBufferRecord& record, u64 size, UINT bind, const void* data);
    void update_buffer(ID3D11DeviceContext* context, D3DBufferRecord& record, u64 size, u32 unit, u32 count,
                       u32 stride, UINT bind, const void* data);

    D3DRenderDevice* device;
    D3DResourceManager* manager;
};

// A dynamic buffer written front to back during a frame and restarted after
// present. It grows by doubling; it never wraps.
class D3DDynamicBuffer {
public:
    D3DDynamicBuffer(ID3D11Device* device, UINT bind) : device_(device), bind_(bind) {}
    ~D3DDynamicBuffer() { buffer.release(); }
    D3DDynamicBuffer(const D3DDynamicBuffer&) = delete;
    D3DDynamicBuffer& operator=(const D3DDynamicBuffer&) = delete;

    // The first vertex (index) of the appended data in the ring; 0 with
    // nothing written when the data cannot be mapped.
    u32 append_vertices(ID3D11DeviceContext* context, const D3DBufferRecord& vertices);
    u32 append_indices(ID3D11DeviceContext* context, const D3DBufferRecord& indices);
    void restart() { offset = 0; }

    ID3D11Buffer* d3d_buffer() const { return buffer.get<ID3D11Buffer>(); }

    D3DComRef buffer;
    u32 offset = 0;
    u32 capacity = 0;

private:
    u32 append(ID3D11DeviceContext* context, const void* data, u32 count, u32 stride);

    ID3D11Device* device_;
    UINT bind_;
};

}  // namespace torven
