#pragma once
// A unit's flat node hierarchy: local and world matrices, parent indices and
// name ids, with the dirty set that says which world matrices must be
// recomputed and sent to the render side.
//
// Parent index i >= 0 is a node of the same graph (always lower than the
// child's), -1 a root (world = local), -2 a root that follows the external
// parent (world = local x external parent matrix). Matrices are row-major,
// used with row vectors: world = local x parent world. Owned by its unit; the
// four arrays come from the default allocator, 16-byte aligned. Main thread,
// except update_world_transforms, which the scene-graph job runs on pool
// threads (one graph per item; the external parent matrix is refreshed on the
// main thread before).
//
//   graph.set_local_pose(leaf, &pose);
//   u8 mask[64]; graph.update_world_transforms(mask);

#include "foundation/math/math_types.h"
#include "foundation/threads/kernel_descriptor.h"
#include "render/render_object.h"
#include "render/render_scene_graph.h"

namespace torven {

class CommandStream;

constexpr i32 scene_graph_root = -1;
constexpr i32 scene_graph_external_root = -2;

// Row-vector product a x b.
Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b);

class SceneGraph {
public:
    struct NodeRef {
        SceneGraph* graph;
        i32 node;
    };

    explicit SceneGraph(u32 node_count = 0);
    ~SceneGraph();
    SceneGraph(const SceneGraph&) = delete;
    SceneGraph& operator=(const SceneGraph&) = delete;

    // Frees the arrays and allocates node_count fresh ones (none for 0).
    void resize(u32 node_count);
    // The owner head, the count and the four arrays of the template.
    void copy_from(const SceneGraph& source);
    // Every world matrix becomes world x m; roots (-1) also local x m.
    void transform(const Matrix4x4& m);
    void set_local_pose(i32 node, const Matrix4x4* pose);
    void mark_dirty(i32 node);
    i32 find_node(u32 name_id) const;
    NodeRef node_ref(u32 name_id) { return NodeRef{this, find_node(name_id)}; }
    NodeRef node_ref(i32 node) { return NodeRef{this, node}; }
    void set_external_parent(SceneGraph* graph, i32 node) {
        external_parent = graph;
        external_node = node;
    }
    // Copies the external node's current world matrix (when linked).
    void refresh_external_parent();
    // Recomputes dirty nodes, their subtrees and every -2 root; mask_out (64
    // bytes, may be null) receives the dirty set before it is cleared.
    void update_world_transforms(u8* mask_out);
    // Asks the memory for the first lines update_world_transforms reads:
    // the parent indices and matrices from the node it starts at.
    void prefetch_walk() const;
    // Re-parents node under new_parent (-1: a root) keeping its graph-space
    // pose. Parents precede their children, so a new parent at or after node
    // (which could close a loop) is refused: false, nothing changed.
    bool link(i32 node, i32 new_parent);
    // Appends one matrix-update message for the nodes set in mask (a message
    // with zero entries when none is set).
    void write_matrix_update(CommandStream& stream, const u8* mask) const;

    bool is_dirty(i32 node) const { return (dirty[node / 8] >> (node % 8)) & 1u; }

    RenderObjectOwner owner;  // the render scene graph's handle and frame slot
    u32 node_count = 0;
    SceneGraph* external_parent = nullptr;
    i32 external_node = -1;
    Matrix4x4 external_parent_matrix;
    u8 dirty[dirty_set_bytes];
    Matrix4x4* local = nullptr;
    Matrix4x4* world = nullptr;
    i32* parents = nullptr;
    u32* names = nullptr;

private:
    Matrix4x4 graph_space(i32 node) const;
    void free_arrays();
};

// The scene-graph update kernel: stream 0 holds SceneGraph pointers (null
// padding allowed), stream 1 the 64-byte output masks.
void scene_graph_update_kernel(KernelData* data);

}  // namespace torven
