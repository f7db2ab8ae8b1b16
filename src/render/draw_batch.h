#pragma once
// The renderer's description of one draw or compute dispatch, as
// RenderContext::render records it.
//
// The renderer keeps one per drawable (mesh geometry, line drawer, particle
// batch, full-screen pass) and refills its depth and counts before each
// render. The resource entries name the declaration, the vertex buffers in
// input-slot order and the index buffer; with an index buffer the device
// draws indexed, with a compute shader it dispatches the thread groups.
//
//   DrawBatch batch{}; batch.resource_count = 3; batch.resources = entries;
//   batch.primitive_count = triangles; batch.instance_count = 1;

#include "foundation/core/types.h"
#include "render/d3d11/render_resource.h"

namespace torven {

// One resource a draw uses: kinds 5 vertex buffer, 6 index buffer and 8
// vertex declaration are read; others are skipped.
struct DrawResourceEntry {
    u32 kind;
    RenderResourceHandle handle;
};

enum PrimitiveType : u32 { primitive_triangle_list = 0, primitive_line_list = 1 };

struct DrawBatch {
    u32 resource_count;
    const DrawResourceEntry* resources;
    u32 primitive_type;  // PrimitiveType
    f32 depth;           // sort depth, folded into the key as the layer's sort mode says
    u32 first_vertex;    // base vertex of an indexed draw
    u32 primitive_count; // 0: no geometry (compute only)
    u32 first_index;
    u32 vertex_count;  // of a non-indexed draw
    u32 instance_count;
    u32 extra_data_size;  // bytes of extra data copied into the command; 0 for none
    const void* extra_data;
    bool copy_constants;  // snapshot the variable block's data into the command
    u32 thread_groups[3];
};
static_assert(sizeof(DrawBatch) == 72, "see docs/layout.md");

}  // namespace torven
