// The render world applying proxy frames, its culling sets and frame pool,
// and the maths of cameras, lights, meshes and LOD objects.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/memory/memory.h"
#include "support/memory_environment.h"
#include "support/translated.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"

namespace torven {
namespace {

using test::translated;

// Plays both sides of the frame exchange on one thread. A test writes through the proxy, calls
// apply() and then looks at the world's objects and sets; nothing written is visible in the world
// before apply().
class RenderWorldTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so both sides exist. Without a first frame the
    // proxy would have nowhere to write its messages.
    RenderWorldTest() { proxy.exchange_frame(world.take_frame()); }
    // The proxy gives up its last frame without getting another, so the world has it back before
    // the members are destroyed.
    ~RenderWorldTest() override { world.return_frame(proxy.exchange_frame(nullptr)); }

    // Swaps the proxy's filled frame for an empty one, applies it and puts it back into the pool.
    // The resource context is null, as these tests give their objects no device resources.
    void apply() {
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        world.update(*filled, nullptr);
        world.return_frame(filled);
    }
    // Makes a graph whose node 1 sits one unit along y from the root: with a root at (5, 0, 0) it
    // is at (5, 1, 0). The returned reference points into the fixture's array, so one test can add
    // at most four graphs.
    RenderObjectOwner& add_graph(const Matrix4x4& root) {
        const Matrix4x4 nodes[2] = {root, matrix_product(translated(0, 1, 0), root)};
        graphs[graph_count].render_handle = no_render_handle;
        proxy.create_scene_graph(graphs[graph_count], 2, nodes);
        return graphs[graph_count++];
    }
    // The mesh hangs on node 1, not on the root, so a test can tell the node's matrix from the
    // root's.
    void add_mesh(RenderObjectOwner& owner, const RenderObjectOwner& graph, u32 culling_flags) {
        const MeshDescription description{graph.render_handle, 1, culling_flags, {-1, -1, -1}, {1, 1, 1}};
        proxy.create_mesh_object(owner, description, nullptr, 0);
    }
    // Writes the message by its byte layout. The first 8 bytes stay as write_state left them; the
    // culling flags take bytes 8 to 11 and the visibility is the byte at 12.
    void write_visible(const RenderObjectOwner& owner, u32 type, u32 flags, bool visible) {
        u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(owner, type, visibility_message_size));
        std::memcpy(payload + 8, &flags, 4);
        payload[12] = visible ? 1 : 0;
    }

    // Declared before the proxy and therefore destroyed after it.
    RenderWorld world{default_allocator()};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    RenderObjectOwner graphs[4];
    u32 graph_count = 0;
};

TEST_F(RenderWorldTest, MeshesEnterTheSetsTheirCullingFlagsName) {
    struct Case {
        u32 flags;
        bool main, shadow;
        // Compared only for meshes in the main set, so the value in the other rows has no effect.
        u32 record_flags;
    };
    // Bit 0 asks for the main set and bit 1 for the shadow set. Bit 2 turns on bit 1 of the
    // record: 7 = 4 + 2 + 1 gives both sets and record flags 3. Bit 3 keeps the mesh out of both
    // sets whatever else is set, as with 9 = 8 + 1 and 11 = 8 + 3.
    const Case cases[] = {{1, true, false, 1}, {2, false, true, 1}, {3, true, true, 1},
                          {7, true, true, 3},  {9, false, false, 0}, {11, false, false, 0}};
    RenderObjectOwner& graph = add_graph(translated(5, 0, 0));
    RenderObjectOwner meshes[6];
    for (u32 i = 0; i < 6; ++i)
        add_mesh(meshes[i], graph, cases[i].flags);
    apply();
    // Six meshes and their graph. The graph was created first and takes index 0, so mesh i has
    // index i + 1.
    EXPECT_EQ(world.objects.size(), 7u);
    for (u32 i = 0; i < 6; ++i) {
        const u32 index = world.object_index(meshes[i].render_handle);
        EXPECT_EQ(index, i + 1) << "object index in creation order";
        EXPECT_EQ(world.main_set.contains(index), cases[i].main) << "flags " << cases[i].flags;
        EXPECT_EQ(world.shadow_set.contains(index), cases[i].shadow) << "flags " << cases[i].flags;
        if (cases[i].main) {
            // The set keeps its records packed; positions leads from an object index to the
            // record's place.
            const CullObject& record = world.main_set.objects[world.main_set.positions[index]];
            EXPECT_EQ(record.flags, cases[i].record_flags);
            // The translation is in elements 12 to 14. Node 1 is (0, 1, 0) moved by the root's (5,
            // 0, 0), which gives 5 in element 12 and 1 in element 13.
            EXPECT_FLOAT_EQ(record.world[13], 1.0f) << "the mesh node's world matrix";
            EXPECT_FLOAT_EQ(record.world[12], 5.0f);
        }
    }

    // Visibility: the sets' bit 0 follows, except for a mesh in no set,
    // whose message only sets its own flag.
    write_visible(meshes[2], render_object_type_mesh_object, 3, false);
    write_visible(meshes[4], render_object_type_mesh_object, 9, false);
    apply();
    const u32 both = world.object_index(meshes[2].render_handle);
    EXPECT_EQ(world.main_set.objects[world.main_set.positions[both]].flags & 1u, 0u);
    EXPECT_EQ(world.shadow_set.objects[world.shadow_set.positions[both]].flags & 1u, 0u);
    EXPECT_EQ(static_cast<RenderMeshObject*>(world.object(meshes[2].render_handle))->visible, 0);
    EXPECT_EQ(static_cast<RenderMeshObject*>(world.object(meshes[4].render_handle))->visible, 0);
    // A visibility message for a mesh in no set counts as valid and is not refused.
    EXPECT_EQ(world.refused_messages, 0u);
}

TEST_F(RenderWorldTest, AReusedHandleMapsToTheNewLargerIndex) {
    RenderObjectOwner& graph = add_graph(matrix4x4_identity());
    RenderObjectOwner mesh;
    add_mesh(mesh, graph, 1);
    apply();
    // Kept in a local, because the same owner is used again for the second mesh.
    const u32 handle = mesh.render_handle;
    const u32 old_index = world.object_index(handle);
    proxy.destroy_object(mesh);
    apply();
    EXPECT_EQ(world.objects[old_index], nullptr) << "the entry of a destroyed object stays null";
    EXPECT_EQ(world.main_set.objects.size(), 0u);
    // The frame of the destruction went over above; five more, then the
    // proxy frame's end frees the handle.
    for (u32 i = 1; i < handle_reuse_delay; ++i)
        apply();
    proxy.end_frame();
    add_mesh(mesh, graph, 1);
    // Fatal on purpose: the checks below mean something only if the second mesh really got the
    // first one's handle.
    ASSERT_EQ(mesh.render_handle, handle);
    apply();
    // The old entry stays in the list as null and the new object is added behind it, so the handle
    // now leads to a larger index.
    EXPECT_GT(world.object_index(handle), old_index);
    EXPECT_EQ(world.object(handle)->type_id, render_object_type_mesh_object);
}

TEST_F(RenderWorldTest, CullingSetRemovesBySwappingWithTheLast) {
    CullingSet set(default_allocator());
    CullObject record{};
    // Fills places 0, 1 and 2 with the objects 4, 7 and 9.
    for (u32 index : {4u, 7u, 9u}) {
        record.object_index = index;
        set.insert(record, {nullptr, 0});
    }
    // Object 9 is in the last place, so nothing has to move: 4 stays at 0 and 7 at 1.
    set.remove(9);
    EXPECT_EQ(set.positions[4], 0u);
    EXPECT_EQ(set.positions[7], 1u) << "removing the last leaves the others";
    record.object_index = 9;
    set.insert(record, {nullptr, 0});
    // The set is again 4, 7, 9. Removing place 0 moves 9 there from place 2, and its entry in
    // positions has to follow.
    set.remove(4);
    EXPECT_EQ(set.objects[0].object_index, 9u) << "the last moves into the removed place";
    EXPECT_EQ(set.positions[9], 0u);
    EXPECT_FALSE(set.contains(4));
    set.free();
}

TEST_F(RenderWorldTest, FramesComeBackLastInFirstOut) {
    StateReflectionFrame* a = world.take_frame();
    StateReflectionFrame* b = world.take_frame();
    // The fixture's proxy holds a frame as well, so the test counts from here and not from a fixed
    // number.
    const u32 made = world.frame_count();
    world.return_frame(a);
    world.return_frame(b);
    // The pool works as a stack: b went in last and comes out first. After a is taken too, no
    // frame is left and the third request has to make one.
    EXPECT_EQ(world.take_frame(), b);
    EXPECT_EQ(world.take_frame(), a);
    StateReflectionFrame* c = world.take_frame();
    EXPECT_EQ(world.frame_count(), made + 1) << "all in use: a new frame";
    world.return_frame(a);
    world.return_frame(b);
    world.return_frame(c);
}

TEST_F(RenderWorldTest, LightsKeepTheirBoxUntilItsValuesChange) {
    RenderObjectOwner& graph = add_graph(matrix4x4_identity());
    LightState spot;
    spot.type = light_type_spot;
    // An opening of 90 degrees. With the light's default range the box is 8 long and reaches 8 to
    // either side.
    spot.spot_angle_end = 3.14159265f / 2;
    RenderObjectOwner light;
    proxy.create_light(light, graph.render_handle, 0, spot);
    apply();
    const u32 index = world.object_index(light.render_handle);
    const CullObject* record = &world.light_set.objects[world.light_set.positions[index]];
    // The light shines along y, so the box starts at its node, at 0, and ends at 8. The sides are
    // compared with a small margin because they come from a rounded angle.
    EXPECT_NEAR(record->box_min[0], -8.0f, 1e-4);
    EXPECT_NEAR(record->box_max[2], 8.0f, 1e-4);
    EXPECT_FLOAT_EQ(record->box_min[1], 0.0f);
    EXPECT_FLOAT_EQ(record->box_max[1], 8.0f);

    // Only the colour: the set's box stays even if it was changed meanwhile.
    world.light_set.objects[world.light_set.positions[index]].box_max[1] = 99;
    LightState next = spot;
    next.colour[0] = 0.5f;
    // 48 bytes: the 8 that write_state leaves at the front, then 40 bytes of light state. The
    // whole state is sent even if only one value differs.
    std::memcpy(static_cast<u8*>(RenderWorldProxy::write_state(light, render_object_type_light, 48)) + 8, &next, 40);
    apply();
    record = &world.light_set.objects[world.light_set.positions[index]];
    EXPECT_FLOAT_EQ(record->box_max[1], 99.0f);
    // The range does shape the box, so this time it is computed again and the planted 99 gives way
    // to 2.
    next.falloff_end = 2;
    std::memcpy(static_cast<u8*>(RenderWorldProxy::write_state(light, render_object_type_light, 48)) + 8, &next, 40);
    apply();
    EXPECT_FLOAT_EQ(record->box_max[1], 2.0f);
    EXPECT_FLOAT_EQ(static_cast<RenderLight*>(world.object(light.render_handle))->state.colour[0], 0.5f);

    LightBox box{};
    LightState omni;
    ASSERT_TRUE(light_bounds(omni, box));
    EXPECT_FLOAT_EQ(box.min[3], -8.0f);
    EXPECT_FLOAT_EQ(box.max[0], 8.0f);
    omni.type = 5;
    EXPECT_FALSE(light_bounds(omni, box)) << "other types have no box of their own";
}

TEST_F(RenderWorldTest, MatrixUpdatesAccumulateUntilTheSetsCopyThem) {
    RenderObjectOwner& graph = add_graph(matrix4x4_identity());
    RenderObjectOwner mesh;
    add_mesh(mesh, graph, 1);
    apply();
    // Takes over pending matrices into the sets and clears the graph's dirty mark, so that what
    // follows starts from a clean state.
    world.update_matrices();
    auto* render_graph = static_cast<RenderSceneGraph*>(world.object(graph.render_handle));
    EXPECT_EQ(render_graph->dirty[dirty_any_byte], 0) << "consumed";
    // Node 1 moves in one message, then a message with no entries follows.
    auto write = [&](bool with_entry) {
        // A message is a 16-byte header of four words and then the entries. For one entry the
        // matrix takes bytes 16 to 79 and the node number the two bytes at 80, since 16 + 64 = 80.
        const u32 size = matrix_update_header_size + (with_entry ? matrix_update_entry_size : 0);
        u8* payload = static_cast<u8*>(proxy.frame()->block(0).write_message(matrix_update_message_kind, size));
        const u32 header[4] = {render_object_type_scene_graph, graph.render_handle, with_entry ? 1u : 0u,
                               with_entry ? 16u : 0u};
        std::memcpy(payload, header, 16);
        if (with_entry) {
            const Matrix4x4 moved = translated(0, 0, 42);
            const i16 node = 1;
            std::memcpy(payload + 16, &moved, 64);
            std::memcpy(payload + 80, &node, 2);
        }
    };
    write(true);
    apply();
    // The second message names no node. It must not wipe out the mark left by the first, because
    // the sets have not copied the matrices yet.
    write(false);
    apply();
    world.update_matrices();
    // The mesh is the only object in the main set and hangs on node 1. Element 14 is the z of the
    // translation.
    EXPECT_FLOAT_EQ(world.main_set.objects[0].world[14], 42.0f);
}

TEST_F(RenderWorldTest, MalformedMessagesAreRefused) {
    RenderObjectOwner& graph = add_graph(matrix4x4_identity());
    apply();
    RenderObjectOwner stranger;
    stranger.render_handle = 77;
    // write_state is static and knows only the owner, so even an invented owner needs this proxy's
    // frame slot for its message to reach this world.
    stranger.frame_slot = proxy.frame_slot();
    write_visible(stranger, render_object_type_mesh_object, 1, true);
    write_visible(graph, render_object_type_mesh_object, 1, true);  // wrong type for the handle
    proxy.frame()->block(0).write_message(0, 4);
    apply();
    // One each for a handle that was never created, a mesh message sent to a scene graph, and a
    // message of kind 0.
    EXPECT_EQ(world.refused_messages, 3u);
}

TEST(RenderCamera, PerspectiveAndOrthographicProjections) {
    CameraState state;
    state.near_range = 0.1f;
    state.far_range = 1000;
    state.vertical_fov = 1.22f;
    RenderCamera camera(state, matrix4x4_identity());
    camera.update(1280, 720, 16.0f / 9.0f);
    // The height alone sets the scale, 1 / tan(1.22 / 2); the width is that divided by the aspect
    // ratio.
    EXPECT_FLOAT_EQ(camera.projection.m[0][0], (1 / std::tan(0.61f)) / (16.0f / 9.0f));
    // Vectors are rows and y is forward, so depth is built from row 1. With near n and far f it is
    // y * f / (f - n) - n * f / (f - n), divided by w = y: y = 0.1 gives 0 and y = 1000 gives 1.
    EXPECT_FLOAT_EQ(camera.projection.m[1][2], 1000 / 999.9f);
    EXPECT_FLOAT_EQ(camera.projection.m[1][3], 1.0f);
    EXPECT_FLOAT_EQ(camera.projection.m[3][2], -0.1f * 1000 / 999.9f);
    // A negative aspect ratio means that it is taken from the width and height.
    camera.update(1280, 720, -1);
    EXPECT_FLOAT_EQ(camera.aspect, 1280.0f / 720.0f);
    EXPECT_TRUE(camera.inside_frustum(Vector3{0, 10, 0})) << "y is forward";
    EXPECT_FALSE(camera.inside_frustum(Vector3{0, -10, 0}));
    EXPECT_FALSE(camera.inside_frustum(Vector3{0, 2000, 0}));
    // At y = 10 the view reaches only about 7 up, 10 * tan(0.61), so z = 100 is far outside.
    EXPECT_FALSE(camera.inside_frustum(Vector3{0, 10, 100}));

    state.projection_type = camera_projection_orthographic;
    state.left = -4, state.right = 4, state.bottom = -2, state.top = 6, state.near_range = 1, state.far_range = 11;
    RenderCamera ortho(state, translated(0, 0, 3));
    ortho.update(100, 100, 2);
    // The volume is 8 wide and 8 high. The aspect ratio of 2 divides the horizontal scale only.
    EXPECT_FLOAT_EQ(ortho.projection.m[0][0], 2.0f / 8 / 2);
    EXPECT_FLOAT_EQ(ortho.projection.m[2][1], 2.0f / 8);
    // Moves the middle of the volume to 0: the middle height is (6 - 2) / 2 = 2, and 2 * 2 / 8 - 4
    // / 8 = 0. The depth offset is -near / (far - near) = -1 / 10.
    EXPECT_FLOAT_EQ(ortho.projection.m[3][1], -4.0f / 8);
    EXPECT_FLOAT_EQ(ortho.projection.m[3][2], -0.1f);
    EXPECT_FLOAT_EQ(ortho.view.m[3][2], -3.0f) << "view is the rigid inverse of the pose";
}

TEST(RenderMeshObject, DepthIsClampedBetweenNearAndFar) {
    CameraState state;
    state.near_range = 1;
    state.far_range = 100;
    RenderCamera camera(state, matrix4x4_identity());
    camera.update(1, 1, 1);
    const Matrix4x4 nodes[1] = {translated(0, 1, 0)};
    RenderSceneGraph graph(default_allocator(), 1, nodes);
    const MeshDescription description{0, 0, 1, {}, {}};
    RenderMeshObject mesh(default_allocator(), description, nullptr, 0);
    // No world is there to resolve the graph's handle, so the pointer is set by hand. Moving the
    // node's matrix then moves the mesh.
    mesh.graph = &graph;
    EXPECT_NEAR(mesh.depth(camera), 0.0f, 1e-6);
    graph.matrices[0] = translated(0, 51, 0);
    // The depth is (distance - near) / far: (51 - 1) / 100 = 0.5. At 500 the same sum gives 4.99,
    // which is clamped to 1.
    EXPECT_NEAR(mesh.depth(camera), 0.5f, 1e-5);
    graph.matrices[0] = translated(0, 500, 0);
    EXPECT_FLOAT_EQ(mesh.depth(camera), 1.0f);
}

TEST(RenderMeshObject, BonePaletteIsTheTransposedSkinProduct) {
    const Matrix4x4 nodes[2] = {translated(1, 0, 0), translated(1, 2, 3)};
    RenderSceneGraph graph(default_allocator(), 2, nodes);
    // The graph has two nodes, so 1 is valid and 9 lies past its end.
    const u32 bone_nodes[2] = {1, 9};
    const Matrix4x4 inverse_bind[2] = {translated(0, -2, 0), matrix4x4_identity()};
    MeshDescription description{0, 0, 1, {}, {}};
    description.bone_count = 2;
    description.bone_nodes = bone_nodes;
    description.inverse_bind = inverse_bind;
    // One more than the bone count, so the last palette entry has no bone and has to be filled
    // with the identity.
    description.palette_size = 3;
    RenderMeshObject mesh(default_allocator(), description, nullptr, 0);
    mesh.graph = &graph;
    Array<Matrix4x4> palette(default_allocator());
    mesh.compute_bone_palette(palette);
    ASSERT_EQ(palette.size(), 3u);
    // inverse bind (0,-2,0) x bone (1,2,3) x inverse mesh (-1,0,0) = (0,0,3), transposed.
    EXPECT_FLOAT_EQ(palette[0].m[2][3], 3.0f);
    EXPECT_FLOAT_EQ(palette[0].m[0][3], 0.0f);
    EXPECT_FLOAT_EQ(palette[1].m[0][3], 0.0f) << "a bone node past the graph keeps the identity";
    EXPECT_FLOAT_EQ(palette[2].m[2][2], 1.0f);
}

TEST(RenderLODObject, StepChoiceFollowsTheProjectedSize) {
    const u32 handles[3] = {5, 6, 7};
    // A box 2 high at distance 10 with fov 90: size 0.1 (times 2 / 2).
    const LodStepDescription steps[3] = {
        {1.0f, 0.5f, handles, 1}, {0.5f, 0.1f, handles + 1, 1}, {0.1f, 0.01f, handles + 2, 1}};
    const LodDescription description{0, 0, 1, {-1, -1, -1}, {1, 1, 1}, steps, 3};
    RenderLODObject lod(default_allocator(), description);
    Matrix4x4 world_matrices[1] = {translated(0, 10, 0)};
    RenderSceneGraph graph(default_allocator(), 1, world_matrices);
    // Set by hand, as in the mesh tests, since no world links the object to its graph.
    lod.graph = &graph;
    CameraState state;
    state.vertical_fov = 3.14159265f / 2;
    state.near_range = 0.1f;
    RenderCamera camera(state, matrix4x4_identity());
    camera.update(1, 1, 1);
    const Matrix4x4 vp = matrix_product(camera.view, camera.projection);
    const f32 size = projected_size(lod.box_min, lod.box_max, vp, graph.matrices[0]);
    // The box reaches from y = 9 to y = 11, so perspective makes the size a little more than 1 /
    // 10. The margin accepts about 0.10 to 0.14.
    EXPECT_NEAR(size, 1.0f / 9.0f * (1 + 1.0f / 11.0f) / 1.0f, 0.02f);

    struct Case {
        f32 distance;
        u32 expected;  // 0: nothing
    };
    // Close: size 1 takes the first step; equal to a lower bound skips it.
    for (const Case c : {Case{0.5f, 5}, Case{100.0f, 7}, Case{1000.0f, 0}}) {
        // Roughly, the size is 1 / distance. At 0.5 the camera is inside the box; at 100 the near
        // face at 99 gives just over 0.01, the last step's lower bound; at 1000 the size is about
        // 0.001, below every step.
        graph.matrices[0] = translated(0, c.distance, 0);
        Array<u32> out(default_allocator());
        const bool chosen = select_lod_step(lod, vp, out);
        EXPECT_EQ(chosen, c.expected != 0) << c.distance;
        if (c.expected) {
            EXPECT_EQ(out[0], c.expected) << c.distance;
        }
        out.free();
    }
    // Puts the border between the first two steps exactly on the size computed above. The same
    // matrices are used again below, so both sides of the comparison are the same number.
    lod.steps[0]->lower_size = size;
    lod.steps[1]->upper_size = size;
    // The loop left the box at another distance; it has to be back at 10 for the size to match.
    graph.matrices[0] = translated(0, 10, 0);
    Array<u32> out(default_allocator());
    ASSERT_TRUE(select_lod_step(lod, vp, out));
    EXPECT_EQ(out[0], 6u) << "the lower bound is exclusive";
    out.free();
}

}  // namespace
}  // namespace torven
