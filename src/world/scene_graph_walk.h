#pragma once
// The walk that recomputes a scene graph's dirty world matrices, written once
// for two products: scene_graph.cpp instantiates it with four-lane products,
// and scene_graph_wide.cpp, compiled for AVX, with products of two rows at
// once, which the graph uses where the processor has AVX. Both round as the
// four-lane product does (a multiply and an add per term, in the same
// order), so the two give the same matrices bit for bit. Private to those two
// files: the walk and its helpers have internal linkage, so that neither
// file's copy is taken for the other's.

#include <cstring>

#include "world/scene_graph.h"

namespace torven {

// The walk with AVX products (scene_graph_wide.cpp); only for a processor
// that has AVX.
void update_world_transforms_wide(SceneGraph& graph, u8* mask_out);

namespace {

// Nodes ahead of the one being updated whose matrices the walk asks for.
constexpr u32 prefetch_distance = 16;

// The first node set in a dirty set's node bits (nodes 0 to 503 fill bytes
// 0 to 62; byte 63 is the any-dirty flag), or count when none is below it.
[[gnu::always_inline]] inline u32 first_dirty_node(const u64 (&bits)[8], u32 count) {
    for (u32 w = 0; w < 8; ++w) {
        const u64 node_bits = w == 7 ? bits[w] & ~(u64{0xFF} << 56) : bits[w];
        if (node_bits) {
            const u32 node = w * 64 + static_cast<u32>(__builtin_ctzll(node_bits));
            return node < count ? node : count;
        }
    }
    return count;
}

// SceneGraph::update_world_transforms with the product multiply(a, b, out),
// out = a x b, where out is neither a nor b.
template <class Multiply>
[[gnu::always_inline]] inline void walk_world_transforms(SceneGraph& graph, u8* mask_out, Multiply multiply) {
    // The node bits are worked on in registers (nodes 0 to 503 fill bytes 0
    // to 62); byte 63, the any-dirty flag, is kept apart.
    u64 bits[8];
    std::memcpy(bits, graph.dirty, sizeof bits);
    bool any = graph.dirty[dirty_any_byte] != 0;
    const u32 count = graph.node_count;
    const i32* parent_of = graph.parents;
    const Matrix4x4* locals = graph.local;
    Matrix4x4* worlds = graph.world;
    const auto bit = [&bits](u32 node) { return (bits[node >> 6] >> (node & 63)) & 1u; };
    // Nodes before the first dirty one stay clean, as parents precede their
    // children; only a graph's first node can follow an external parent
    // (templates have no -2 parent and linking sets it on the root).
    const u32 first = count > 0 && parent_of[0] == scene_graph_external_root ? 0 : first_dirty_node(bits, count);
    for (u32 i = first; i < count; ++i) {
        // Matrices are read and written in order and usually not cached yet.
        if (i + prefetch_distance < count) {
            __builtin_prefetch(&locals[i + prefetch_distance]);
            __builtin_prefetch(&worlds[i + prefetch_distance], 1);
        }
        const i32 parent = parent_of[i];
        if (parent == scene_graph_external_root) {
            multiply(locals[i], graph.external_parent_matrix, worlds[i]);
        } else if (bit(i) || (parent >= 0 && bit(static_cast<u32>(parent)))) {
            if (parent < 0)
                std::memcpy(&worlds[i], &locals[i], sizeof(Matrix4x4));
            else
                multiply(locals[i], worlds[parent], worlds[i]);
        } else {
            continue;
        }
        bits[i >> 6] |= u64{1} << (i & 63);
        any = true;
    }
    if (mask_out) {
        std::memcpy(mask_out, bits, sizeof bits);
        mask_out[dirty_any_byte] = any ? 1 : 0;
    }
    std::memset(graph.dirty, 0, sizeof graph.dirty);
}

}  // namespace
}  // namespace torven
