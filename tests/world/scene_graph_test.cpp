/*
 * Exercises a scene graph whose nodes sit in flat arrays with a parent index each, from posing to
 * the bytes sent to a renderer. Tests typically fill a graph with build(), change a pose, and let
 * update_world_transforms() refresh the world matrices and report touched nodes in a 64-byte mask.
 * write_matrix_update() then turns that mask and the worlds into one command stream message, which
 * RenderSceneGraph applies to its own matrices. The order matters: a pose change reaches the
 * worlds and the mask only through the update, and the update also clears the dirty set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/threads/command_stream.h"
#include "support/memory_environment.h"
#include "world/scene_graph.h"

namespace torven {
namespace {

// Translation lives in row 3, so vectors are rows and a child's world matrix is local times
// parent, in that order.
Matrix4x4 translation(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Nodes with local translations (i + 1, 0, 0) and the given parents; world
// matrices current and the dirty set clear.
void build(SceneGraph& graph, const std::vector<i32>& parents) {
    graph.resize(static_cast<u32>(parents.size()));
    for (u32 i = 0; i < parents.size(); ++i) {
        graph.local[i] = translation(static_cast<f32>(i + 1), 0, 0);
        graph.parents[i] = parents[i];
        graph.names[i] = 100 + i;
        // The locals are written straight into the array here, bypassing set_local_pose(), so the
        // nodes have to be marked by hand before the update.
        graph.mark_dirty(static_cast<i32>(i));
    }
    graph.update_world_transforms(nullptr);
}

// Bits run from the lowest of each byte: node 11 is bit 3 of byte 1. The result is ascending, so
// expected lists compared with it must be sorted too.
std::vector<u32> set_bits(const u8* mask, u32 n) {
    std::vector<u32> bits;
    for (u32 i = 0; i < n; ++i)
        if ((mask[i / 8] >> (i % 8)) & 1u)
            bits.push_back(i);
    return bits;
}

TEST(SceneGraph, WorldMatricesFollowParentsAndRoots) {
    SceneGraph graph;
    build(graph, {-1, 0, 1, -1});
    EXPECT_FLOAT_EQ(graph.world[2].m[3][0], 6.0f);  // 1 + 2 + 3
    EXPECT_FLOAT_EQ(graph.world[3].m[3][0], 4.0f);  // a root of its own
}

// The walk may multiply two rows at a time where the processor allows it;
// its world matrices are still those of multiply(), bit for bit, for
// matrices of every sign and scale, under roots, an external parent and
// chains of parents.
TEST(SceneGraph, TheWalkGivesTheProductsOfMultiplyBitForBit) {
    u32 seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps, so the sequence is the same on every run and a failure can be
        // reproduced.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215; subtracting 8388608 centres them on zero. An
        // f32 holds integers of that size exactly, so no rounding enters the inputs.
        return static_cast<f32>(static_cast<i32>(seed >> 8) - (1 << 23)) / 65536.0f;  // about -128 to 128
    };
    std::vector<i32> parents = {-2, -1, 0, 1, 1, 2, -1};
    // i * 7 is divisible by i, so from 7 up the expression comes to 3: these nodes hang under node
    // 3, except multiples of 5, which are roots.
    for (i32 i = static_cast<i32>(parents.size()); i < 40; ++i)
        parents.push_back(i % 5 == 0 ? -1 : (i * 7 + 3) % i);
    SceneGraph graph(static_cast<u32>(parents.size()));
    for (auto& row : graph.external_parent_matrix.m)
        for (f32& value : row)
            value = next();
    for (u32 i = 0; i < parents.size(); ++i) {
        for (auto& row : graph.local[i].m)
            for (f32& value : row)
                value = next();
        graph.parents[i] = parents[i];
        graph.names[i] = i;
        graph.mark_dirty(static_cast<i32>(i));
    }
    graph.update_world_transforms(nullptr);
    std::vector<Matrix4x4> expected(parents.size());
    // Going up by index works because a parent precedes its child, so expected[parents[i]] is
    // already filled. The external root is tested first; the < 0 test would otherwise take -2 for
    // a plain root.
    for (u32 i = 0; i < parents.size(); ++i)
        expected[i] = parents[i] == scene_graph_external_root ? multiply(graph.local[i], graph.external_parent_matrix)
                      : parents[i] < 0                         ? graph.local[i]
                                                               : multiply(graph.local[i], expected[parents[i]]);
    for (u32 i = 0; i < parents.size(); ++i)
        EXPECT_EQ(std::memcmp(&graph.world[i], &expected[i], sizeof(Matrix4x4)), 0) << "node " << i;
}

// A dirty_node of -1 means no pose is changed after build(); expected lists the mask's nodes in
// ascending order.
struct MaskCase {
    const char* name;
    std::vector<i32> parents;
    i32 dirty_node;
    std::vector<u32> expected;
};

TEST(SceneGraph, MaskHoldsDirtyNodesTheirSubtreesAndExternalRoots) {
    const MaskCase cases[] = {
        {"leaf", {-1, 0, 1, 1}, 3, {3}},
        {"subtree", {-1, 0, 1, 1}, 1, {1, 2, 3}},
        {"second root", {-1, 0, -1, 2}, 2, {2, 3}},
        {"external root every time", {-2, 0, 1, -1}, -1, {0, 1, 2}},
        {"nothing dirty", {-1, 0}, -1, {}},
    };
    for (const MaskCase& c : cases) {
        SceneGraph graph;
        build(graph, c.parents);
        if (c.dirty_node >= 0) {
            const Matrix4x4 pose = translation(10, 0, 0);
            graph.set_local_pose(c.dirty_node, &pose);
        }
        // Left uninitialised on purpose of the check: the update must write the clear bits as well
        // as the set ones, or stale bytes would show up as nodes.
        u8 mask[64];
        graph.update_world_transforms(mask);
        EXPECT_EQ(set_bits(mask, graph.node_count), c.expected) << c.name;
        // The last byte is no node bits but a flag, 1 when some node is in the mask. That leaves
        // 63 * 8 = 504 bits for nodes.
        EXPECT_EQ(mask[63], c.expected.empty() ? 0 : 1) << c.name;
        u8 after[64];
        graph.update_world_transforms(after);
        // A graph under an external root is left out, since that root and its subtree are reported
        // on each update even with nothing dirty.
        if (c.parents[0] != -2) {
            EXPECT_TRUE(set_bits(after, graph.node_count).empty()) << c.name << ": the set is cleared";
        }
    }
}

TEST(SceneGraph, ExternalRootFollowsTheParentGraph) {
    SceneGraph parent, child;
    build(parent, {-1, 0});
    build(child, {-2, 0});
    // Node 1 of the parent graph stands at 1 + 2 = 3, which is what the child's root adds to its
    // own local 1. The refresh comes before the update so that the walk sees this matrix.
    child.set_external_parent(&parent, 1);
    child.refresh_external_parent();
    child.update_world_transforms(nullptr);
    EXPECT_FLOAT_EQ(child.world[0].m[3][0], 1.0f + 3.0f);
    EXPECT_FLOAT_EQ(child.world[1].m[3][0], 1.0f + 2.0f + 3.0f);
}

TEST(SceneGraph, OneDirtyLeafWritesOneSixtyEightByteEntry) {
    SceneGraph graph;
    build(graph, {-1, 0, 0});
    graph.owner.render_handle = 7;
    const Matrix4x4 pose = translation(0, 5, 0);
    graph.set_local_pose(2, &pose);
    u8 mask[64];
    graph.update_world_transforms(mask);
    CommandStream stream(default_allocator());
    graph.write_matrix_update(stream, mask);
    CommandStream::Message message;
    stream.read_message(stream.start(), message);
    ASSERT_EQ(message.payload_size, 16u + 68u);
    std::vector<u8> golden(84, 0);
    // Word 1 is the render handle, word 2 the entry count, and word 3 the byte where entries
    // begin, right after the 16-byte header.
    const u32 header[4] = {1, 7, 1, 16};
    std::memcpy(golden.data(), header, sizeof header);
    // The new pose replaces the local (3, 0, 0) of node 2, and its parent at (1, 0, 0) adds the x.
    const Matrix4x4 world = translation(1, 5, 0);
    std::memcpy(golden.data() + 16, &world, 64);
    golden[80] = 2;  // i16 node 2, then two bytes of padding
    EXPECT_EQ(std::vector<u8>(static_cast<u8*>(message.payload), static_cast<u8*>(message.payload) + 84), golden);
    EXPECT_EQ(message.kind, 0u);
}

TEST(SceneGraph, EmptyMaskWritesAMessageWithoutEntries) {
    SceneGraph graph;
    build(graph, {-1});
    graph.owner.render_handle = 3;
    u8 mask[64] = {};
    CommandStream stream(default_allocator());
    graph.write_matrix_update(stream, mask);
    CommandStream::Message message;
    stream.read_message(stream.start(), message);
    ASSERT_EQ(message.payload_size, 16u);
    u32 words[4];
    std::memcpy(words, message.payload, 16);
    // With no entries the message is still sent as a bare header, and the entry offset is 0
    // instead of 16.
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
}

TEST(SceneGraph, EntriesFollowTheMaskInNodeOrderUpToTheNodeCount) {
    struct Case {
        const char* name;
        u32 nodes;
        std::vector<u32> set;  // mask bits set
        std::vector<u32> written;
    };
    // The cases sit on boundaries: 63, 64 and 65 straddle a 64-bit word, 69 and 70 share byte 8 on
    // either side of the count, and 504 and 511 fall in the flag byte.
    const Case cases[] = {
        {"across words", 130, {129, 0, 64, 63, 65}, {0, 63, 64, 65, 129}},
        {"bits past the count", 70, {3, 69, 70, 127, 300}, {3, 69}},
        {"a full graph keeps byte 63 out", 504, {503, 504, 511}, {503}},
        {"no node", 0, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SceneGraph graph(c.nodes);
        // Each world carries its own index as x, so a matrix paired with the wrong node number is
        // caught below.
        for (u32 i = 0; i < c.nodes; ++i)
            graph.world[i] = translation(static_cast<f32>(i), 0, 0);
        // Byte 63 stays zero in the first two cases, yet entries are expected: the writer goes by
        // the node bits, not by the flag.
        u8 mask[64] = {};
        for (u32 bit : c.set)
            mask[bit / 8] |= static_cast<u8>(1u << (bit % 8));
        CommandStream stream(default_allocator());
        graph.write_matrix_update(stream, mask);
        CommandStream::Message message;
        stream.read_message(stream.start(), message);
        const auto* payload = static_cast<const u8*>(message.payload);
        u32 header[4];
        std::memcpy(header, payload, sizeof header);
        ASSERT_EQ(header[2], c.written.size()) << c.name;
        EXPECT_EQ(message.payload_size, 16 + 68 * c.written.size()) << c.name;
        for (u32 k = 0; k < c.written.size(); ++k) {
            // Entries are 68 bytes apart: the matrix at 0, the i16 node at 64, zeroed padding at
            // 66. Entry 1 thus starts at 16 + 68 = 84.
            const u8* entry = payload + 16 + 68 * k;
            i16 node;
            std::memcpy(&node, entry + 64, 2);
            EXPECT_EQ(node, static_cast<i16>(c.written[k])) << c.name;
            EXPECT_EQ(entry[66] | entry[67], 0) << c.name;
            f32 x;
            // Byte 48 is m[3][0], the x translation: three rows of four 4-byte floats come before
            // it.
            std::memcpy(&x, entry + 48, 4);
            EXPECT_FLOAT_EQ(x, static_cast<f32>(c.written[k])) << c.name;
        }
    }
}

TEST(SceneGraph, RenderSceneGraphAppliesEntriesAndRefusesOverruns) {
    SceneGraph graph;
    build(graph, {-1, 0, 0});
    RenderSceneGraph render(default_allocator(), graph.node_count, graph.world);
    // A new render graph starts with its three nodes dirty, 0b111.
    EXPECT_EQ(render.dirty[0], 0x07);
    const Matrix4x4 pose = translation(0, 0, 9);
    graph.set_local_pose(1, &pose);
    u8 mask[64];
    graph.update_world_transforms(mask);
    CommandStream stream(default_allocator());
    graph.write_matrix_update(stream, mask);
    CommandStream::Message message;
    stream.read_message(stream.start(), message);
    EXPECT_FALSE(render.apply_matrices(message.payload, message.payload_size - 1));
    ASSERT_TRUE(render.apply_matrices(message.payload, message.payload_size));
    // Applying replaces the dirty bits instead of adding to them: 0x07 becomes 0x02, node 1 alone.
    EXPECT_EQ(render.dirty[0], 0x02);
    EXPECT_FLOAT_EQ(render.matrices[1].m[3][2], 9.0f);
}

TEST(SceneGraph, FindNodeAndLink) {
    SceneGraph graph;
    build(graph, {-1, 0, 1});
    graph.names[2] = graph.names[1];
    EXPECT_EQ(graph.find_node(101), 1) << "a duplicated name gives the lower index";
    EXPECT_EQ(graph.find_node(999), -1);
    // Linking keeps the node where it stands in the graph. Node 2 is at 1 + 2 + 3 = 6, so its
    // local becomes 6 as a root, then 6 - 1 = 5 under node 0.
    graph.link(2, -1);
    EXPECT_EQ(graph.parents[2], -1);
    EXPECT_FLOAT_EQ(graph.local[2].m[3][0], 6.0f) << "a new root keeps its graph-space pose";
    graph.link(2, 0);
    EXPECT_FLOAT_EQ(graph.local[2].m[3][0], 5.0f);
    EXPECT_FALSE(graph.link(0, 2)) << "a parent after its child would make a cycle";
}

TEST(SceneGraph, TransformMovesWorldsAndRootLocals) {
    SceneGraph graph;
    build(graph, {-1, 0});
    // Only the root's local takes the matrix; the child inherits it through its parent and would
    // move twice otherwise. The worlds are current at once, with no update call in between.
    graph.transform(translation(0, 2, 0));
    EXPECT_FLOAT_EQ(graph.local[0].m[3][1], 2.0f);
    EXPECT_FLOAT_EQ(graph.local[1].m[3][1], 0.0f);
    EXPECT_FLOAT_EQ(graph.world[1].m[3][1], 2.0f);
}

}  // namespace
}  // namespace torven
