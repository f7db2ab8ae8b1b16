#pragma once
// The render-thread copy of a unit's world matrices, and the matrix-update
// message that keeps it current.
//
// Made on the main thread by the proxy (every node dirty, every matrix
// copied); afterwards only the render thread touches it, applying one
// matrix-update message per frame in which the unit was reflected. Render
// objects attached to the graph read the matrices and the dirty set.
//
// Matrix-update message (kind 0): payload {u32 type id 1, u32 render handle,
// u32 entry count c, u32 offset of the entries from the payload start (0 when
// c is 0, else 16)}, then c entries of 68 bytes {world matrix, i16 node,
// 2 bytes padding} in increasing node order.
//
//   graph->apply_matrices(message.payload, message.payload_size);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/render_object.h"

namespace torven {

constexpr u32 matrix_update_message_kind = 0;
constexpr u32 matrix_update_header_size = 16;
constexpr u32 matrix_update_entry_size = 68;
// Bytes of a dirty set: one bit per node in bytes 0 to 62, byte 63 the
// any-dirty flag; so a graph has at most 504 nodes.
constexpr u32 dirty_set_bytes = 64;
constexpr u32 dirty_any_byte = 63;
constexpr u32 max_scene_graph_nodes = 504;

struct MatrixUpdateHeader {
    u32 type_id;
    u32 render_handle;
    u32 entry_count;
    u32 entry_offset;
};
static_assert(sizeof(MatrixUpdateHeader) == matrix_update_header_size);

class RenderSceneGraph final : public RenderObject {
public:
    RenderSceneGraph(Allocator& allocator, u32 node_count, const Matrix4x4* world_matrices);

    // Clears the dirty set, then marks and copies every entry of the payload.
    // A payload whose entries do not fit its size, or whose node indices are
    // past the node limit, is refused (false) before anything changes.
    bool apply_matrices(const void* payload, u32 payload_size);

    Array<Matrix4x4> matrices;
    u8 dirty[dirty_set_bytes];
    // Set by the render world while the dirty set holds nodes its culling
    // sets have not copied yet.
    u8 matrices_pending = 0;
};

}  // namespace torven
