#include "world/scene_graph.h"

#include <immintrin.h>

#include <cstring>

#include "foundation/math/math_helpers.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/command_stream.h"
#include "world/scene_graph_walk.h"

namespace torven {

namespace {

// out = a x b. Each row of the product is a weighted sum of b's rows, four
// lanes at once; b is read whole and each row of a before that row of out is
// written, so out may be a or b.
[[gnu::always_inline]] inline void multiply_into(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
    const __m128 b0 = _mm_loadu_ps(b.m[0]);
    const __m128 b1 = _mm_loadu_ps(b.m[1]);
    const __m128 b2 = _mm_loadu_ps(b.m[2]);
    const __m128 b3 = _mm_loadu_ps(b.m[3]);
    for (int r = 0; r < 4; ++r) {
        __m128 row = _mm_mul_ps(_mm_set1_ps(a.m[r][0]), b0);
        row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[r][1]), b1));
        row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[r][2]), b2));
        row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[r][3]), b3));
        _mm_storeu_ps(out.m[r], row);
    }
}

}  // namespace

Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out;
    multiply_into(a, b, out);
    return out;
}

namespace {

// Matrices start on a cache line, so that none straddles two (the walk
// reads and writes them whole); the other arrays are 16-byte aligned.
template <class T>
T* allocate_nodes(u32 count) {
    constexpr u32 alignment = sizeof(T) >= 64 ? 64 : 16;
    return static_cast<T*>(default_allocator().allocate(static_cast<u32>(count * sizeof(T)), alignment));
}

}  // namespace

SceneGraph::SceneGraph(u32 count) : external_parent_matrix(matrix4x4_identity()) {
    std::memset(dirty, 0, sizeof dirty);
    resize(count);
}

SceneGraph::~SceneGraph() {
    free_arrays();
    node_count = 0;
}

void SceneGraph::free_arrays() {
    Allocator& allocator = default_allocator();
    allocator.deallocate(local);
    allocator.deallocate(world);
    allocator.deallocate(parents);
    allocator.deallocate(names);
    local = world = nullptr;
    parents = nullptr;
    names = nullptr;
}

void SceneGraph::resize(u32 count) {
    free_arrays();
    node_count = count;
    if (count == 0)
        return;
    local = allocate_nodes<Matrix4x4>(count);
    world = allocate_nodes<Matrix4x4>(count);
    parents = allocate_nodes<i32>(count);
    names = allocate_nodes<u32>(count);
}

void SceneGraph::copy_from(const SceneGraph& source) {
    owner = source.owner;
    resize(source.node_count);
    if (node_count == 0)
        return;
    std::memcpy(local, source.local, node_count * sizeof(Matrix4x4));
    std::memcpy(world, source.world, node_count * sizeof(Matrix4x4));
    std::memcpy(parents, source.parents, node_count * sizeof(i32));
    std::memcpy(names, source.names, node_count * sizeof(u32));
}

void SceneGraph::transform(const Matrix4x4& m) {
    for (u32 i = 0; i < node_count; ++i) {
        world[i] = multiply(world[i], m);
        if (parents[i] == scene_graph_root)
            local[i] = multiply(local[i], m);
    }
}

void SceneGraph::mark_dirty(i32 node) {
    dirty[node / 8] |= static_cast<u8>(1u << (node % 8));
    dirty[dirty_any_byte] = 1;
}

void SceneGraph::set_local_pose(i32 node, const Matrix4x4* pose) {
    std::memcpy(&local[node], pose, sizeof(Matrix4x4));
    mark_dirty(node);
}

i32 SceneGraph::find_node(u32 name_id) const {
    for (u32 i = 0; i < node_count; ++i)
        if (names[i] == name_id)
            return static_cast<i32>(i);
    return -1;
}

void SceneGraph::refresh_external_parent() {
    if (external_parent)
        external_parent_matrix = external_parent->world[external_node];
}

void SceneGraph::update_world_transforms(u8* mask_out) {
    // Checked once: whether the processor (and the system) has AVX.
    static const bool wide = __builtin_cpu_supports("avx");
    if (wide) {
        update_world_transforms_wide(*this, mask_out);
        return;
    }
    walk_world_transforms(*this, mask_out, [](const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
        multiply_into(a, b, out);
    });
}

Matrix4x4 SceneGraph::graph_space(i32 node) const {
    Matrix4x4 m = local[node];
    for (i32 p = parents[node]; p >= 0; p = parents[p])
        m = multiply(m, local[p]);
    return m;
}

bool SceneGraph::link(i32 node, i32 new_parent) {
    if (node < 0 || static_cast<u32>(node) >= node_count || new_parent < -1 || new_parent >= node)
        return false;
    const Matrix4x4 pose = graph_space(node);
    Matrix4x4 inverse = matrix4x4_identity();
    if (new_parent >= 0)
        matrix4x4_inverse(inverse, graph_space(new_parent));
    local[node] = multiply(pose, inverse);
    parents[node] = new_parent;
    return true;
}

void SceneGraph::write_matrix_update(CommandStream& stream, const u8* mask) const {
    // The node bits as words; bits at or past the node count are not nodes.
    const u32 nodes = node_count < max_scene_graph_nodes ? node_count : max_scene_graph_nodes;
    const u32 words = (nodes + 63) / 64;
    u64 bits[8];
    u32 count = 0;
    for (u32 w = 0; w < words; ++w) {
        std::memcpy(&bits[w], mask + 8 * w, 8);
        if (w == words - 1 && nodes % 64)
            bits[w] &= (u64{1} << (nodes % 64)) - 1;
        for (u64 b = bits[w]; b; b &= b - 1)
            ++count;
    }
    u8* payload = static_cast<u8*>(
        stream.write_message(matrix_update_message_kind, matrix_update_header_size + count * matrix_update_entry_size));
    if (!payload)
        return;
    const MatrixUpdateHeader header{render_object_type_scene_graph, owner.render_handle, count,
                                    count ? matrix_update_header_size : 0};
    std::memcpy(payload, &header, sizeof header);
    u8* entry = payload + matrix_update_header_size;
    for (u32 w = 0; w < words && count; ++w) {
        for (u64 b = bits[w]; b; b &= b - 1) {
            const u32 i = w * 64 + static_cast<u32>(__builtin_ctzll(b));
            std::memcpy(entry, &world[i], sizeof(Matrix4x4));
            const u16 tail[2] = {static_cast<u16>(i), 0};  // i16 node index, 2 bytes padding
            std::memcpy(entry + sizeof(Matrix4x4), tail, sizeof tail);
            entry += matrix_update_entry_size;
        }
    }
}

void SceneGraph::prefetch_walk() const {
    u64 bits[8];
    std::memcpy(bits, dirty, sizeof bits);
    // A graph without a dirty node may still follow an external parent,
    // from node 0.
    u32 first = first_dirty_node(bits, node_count);
    if (first == node_count)
        first = 0;
    if (first >= node_count)
        return;
    __builtin_prefetch(&parents[first]);
    const u32 end = node_count - first > prefetch_distance ? first + prefetch_distance : node_count;
    for (u32 i = first; i < end; ++i) {
        __builtin_prefetch(&local[i]);
        __builtin_prefetch(&world[i], 1);
    }
}

void scene_graph_update_kernel(KernelData* data) {
    SceneGraph** graphs = static_cast<SceneGraph**>(data->streams[0].pointer);
    u8* masks = static_cast<u8*>(data->streams[1].pointer);
    const u32 count = data->item_count;
    for (u32 i = 0; i < count; ++i) {
        // Each graph's arrays are blocks of their own, where a walk in order
        // gets no help from the hardware: the graph after next is asked for
        // (the lines of its dirty set and array pointers), and the next
        // one's first lines of the walk, from the node it starts at, while
        // this one is walked.
        if (i + 2 < count && graphs[i + 2]) {
            __builtin_prefetch(graphs[i + 2]->dirty);
            __builtin_prefetch(&graphs[i + 2]->local);
        }
        if (i + 1 < count && graphs[i + 1])
            graphs[i + 1]->prefetch_walk();
        if (graphs[i])
            graphs[i]->update_world_transforms(masks + i * dirty_set_bytes);
    }
}

}  // namespace torven
