/*
 * Holds a unit's world matrices and the set of nodes changed by the last applied update.
 * Construction marks the nodes dirty; each accepted message then replaces that set with its own
 * nodes. A message is checked in full before the first write.
 */
#include "render/render_scene_graph.h"

#include <cstring>

namespace torven {

RenderSceneGraph::RenderSceneGraph(Allocator& allocator, u32 node_count, const Matrix4x4* world_matrices)
    : RenderObject(render_object_type_scene_graph), matrices(allocator) {
    std::memset(dirty, 0, sizeof dirty);
    matrices.resize(node_count);
    for (u32 i = 0; i < node_count; ++i) {
        matrices[i] = world_matrices[i];
        // The dirty set covers max_scene_graph_nodes; larger graphs are
        // refused before they get here, but never write past it.
        if (i < max_scene_graph_nodes)
            dirty[i / 8] |= static_cast<u8>(1u << (i % 8));
    }
    dirty[dirty_any_byte] = 1;
}

bool RenderSceneGraph::apply_matrices(const void* payload, u32 payload_size) {
    if (payload_size < matrix_update_header_size)
        return false;
    const u8* bytes = static_cast<const u8*>(payload);
    MatrixUpdateHeader header;
    std::memcpy(&header, bytes, sizeof header);
    // Widened to 64 bits so the size product cannot wrap: 63161284 entries of 68 bytes would come
    // to 16 in 32 bits.
    const u64 count = header.entry_count;
    if (count > 0 && (header.entry_offset < matrix_update_header_size ||
                      header.entry_offset + count * matrix_update_entry_size > payload_size))
        return false;
    for (u64 i = 0; i < count; ++i) {
        i16 node;
        std::memcpy(&node, bytes + header.entry_offset + i * matrix_update_entry_size + sizeof(Matrix4x4), 2);
        if (node < 0 || static_cast<u32>(node) >= max_scene_graph_nodes)
            return false;
    }
    // Happens even for a message without entries, which leaves no node dirty and the flag at 0.
    std::memset(dirty, 0, sizeof dirty);
    if (matrices.size() < count)
        matrices.resize(static_cast<u32>(count));
    for (u64 i = 0; i < count; ++i) {
        const u8* entry = bytes + header.entry_offset + i * matrix_update_entry_size;
        i16 node;
        std::memcpy(&node, entry + sizeof(Matrix4x4), 2);
        // Node numbers may have gaps: entries for nodes 0 and 9 size an empty graph to 2 above,
        // then to 10 here.
        if (static_cast<u32>(node) >= matrices.size())
            matrices.resize(static_cast<u32>(node) + 1);
        std::memcpy(&matrices[static_cast<u32>(node)], entry, sizeof(Matrix4x4));
        // Node 10 sets bit 2 of byte 1. The highest node, 503, sets bit 7 of byte 62, just short
        // of the flag byte.
        dirty[node / 8] |= static_cast<u8>(1u << (node % 8));
        dirty[dirty_any_byte] = 1;
    }
    return true;
}

}  // namespace torven
