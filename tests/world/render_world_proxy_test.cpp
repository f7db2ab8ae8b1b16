/*
 * Exercises a RenderWorldProxy and the frame it writes without a full render world, checking what
 * messages remain after objects are created, destroyed and folded. The fixture installs one frame
 * in the proxy; tests fill it through the proxy's calls or write straight into its streams with
 * the put helpers. Folding then shortens the frame in place, and seen_messages flattens what is
 * left into a list that can be compared with an expected one. Where the receiving side matters, a
 * test::FrameConsumer applies the frame instead. The frame and the tests share the objects
 * allocator, so its live block count shows whether render objects were released.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "render/gui_description.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_world_objects.h"
#include "render/render_scene_graph.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_fold.h"
#include "support/memory_environment.h"
#include "support/world_doubles.h"
#include "world/line_object_drawer.h"
#include "world/particle_world.h"

namespace torven {
namespace {

// Declaration order matters here: the frame takes references to both allocators and the proxy is
// given a pointer to the frame, so destruction in reverse order takes the proxy first and the
// allocators last.
struct ProxyTest : ::testing::Test {
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    // The rules of every type, as a world with particles declares them.
    ProxyTest() {
        // Installs the fixture's frame before any test creates an object. The call returns the
        // frame it replaces, which is how hand_over gets it back out; here that result is dropped.
        proxy.exchange_frame(&frame);
        proxy.fold_rules().declare(render_object_type_viewport, viewport_fold_rules());
        proxy.fold_rules().declare(render_object_type_line_object_drawer, line_object_fold_rules());
        proxy.fold_rules().declare(render_object_type_particle_world, particle_fold_rules());
    }
    // Folds the fixture's frame in place. The handles of objects that were both made and destroyed
    // in it are returned through cancelled, and handle_limit is meant to lie above the proxy's
    // handles: tests pass 16 or the proxy's own handle count.
    void fold(u32 handle_limit, Array<u32>& cancelled) {
        fold_state_reflection_frame(frame, handle_limit, proxy.fold_rules(), FoldClock{}, cancelled);
    }
    // Passes no_render_handle where other callers pass a scene graph's handle, so the camera
    // depends on no other object and its creation is the simplest way to use up one handle.
    void create_camera(RenderObjectOwner& owner) { proxy.create_camera(owner, no_render_handle, 0, CameraState{}); }
};

// A released handle is free at the first end_frame after six frames have
// been handed over, the one carrying its destruction included; end_frame
// calls alone (world steps, update_unit) never free it.
TEST_F(ProxyTest, ReleasedHandleReturnsAfterSixFramesHandedOver) {
    test::FrameConsumer render(proxy);
    // One hand-over: the inner exchange takes the frame out of the proxy and the outer one puts
    // the same frame back, so a single frame can stand for a whole series.
    auto hand_over = [&] {
        render.apply();
        proxy.exchange_frame(proxy.exchange_frame(nullptr));
    };
    RenderObjectOwner a, b, c, d;
    create_camera(a);
    EXPECT_EQ(a.render_handle, 0u);
    EXPECT_EQ(a.frame_slot, proxy.frame_slot());
    // Releases handle 0. The ten end_frame calls that follow outnumber the six frames of the
    // delay, so if those calls counted, the next camera would get 0 instead of 1.
    proxy.destroy_object(a);
    for (int call = 0; call < 10; ++call)
        proxy.end_frame();
    create_camera(b);
    EXPECT_EQ(b.render_handle, 1u) << "end_frame calls alone: a fresh handle";
    // Five hand-overs and one end_frame stay one short of the delay, so the third camera still
    // gets a new handle, 2.
    for (int frame = 0; frame < 5; ++frame)
        hand_over();
    proxy.end_frame();
    create_camera(c);
    EXPECT_EQ(c.render_handle, 2u) << "after 5 hand-overs: a fresh handle";
    // The sixth hand-over completes the delay, but the release happens inside end_frame. The
    // camera made between the two therefore takes 3, and the one made after end_frame takes 0.
    hand_over();
    create_camera(d);
    EXPECT_EQ(d.render_handle, 3u) << "the sixth hand-over frees it only at the next end_frame";
    proxy.end_frame();
    RenderObjectOwner e;
    create_camera(e);
    EXPECT_EQ(e.render_handle, 0u) << "the released handle";
    // The first owner is left out because it was destroyed at the start; its old handle now
    // belongs to the last camera in this list.
    for (RenderObjectOwner* owner : {&b, &c, &d, &e})
        proxy.destroy_object(*owner);
    render.apply();
    EXPECT_TRUE(render.objects.empty());
}

TEST_F(ProxyTest, CreationIsOnceAndMeshMaterialsComeFirst) {
    test::FrameConsumer render(proxy);
    Material m1(default_allocator()), m2(default_allocator());
    RenderObjectOwner mesh;
    RenderObjectOwner* materials[] = {&m1.owner, &m2.owner};
    // The second round repeats the calls with owners that already have render objects. It must add
    // nothing, so the frame carries three creations, not six.
    for (int twice = 0; twice < 2; ++twice) {
        create_render_material(proxy, m1);
        create_render_material(proxy, m2);
        proxy.create_mesh_object(mesh, MeshDescription{}, materials, 2);
    }
    const test::FrameConsumer::Seen seen = render.apply();
    // Two materials, then the mesh that uses them: the mesh's creation must come after those of
    // the materials it was given.
    EXPECT_EQ(seen.created_types, (std::vector<u32>{5, 5, 2}));
    // The materials are passed again because this one call destroys them along with the mesh,
    // which gives the three destructions counted next.
    proxy.destroy_mesh(mesh, materials, 2);
    EXPECT_EQ(render.apply().destructions, 3u);
    EXPECT_EQ(objects.live_blocks(), 0u);
}

// A message as the fold tests see it: its stream ('f' first, a block's
// digit, 'l' late), kind, the object it addresses and the first payload word
// after {type, handle}.
struct Seen {
    // The defaulted comparison covers the stream as well, so a message that folding moved to
    // another stream or block would not match its expected entry.
    char stream;
    u32 kind, type, handle, word;
    bool operator==(const Seen&) const = default;
};

// Lets gtest print the messages of both lists when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.stream << " kind " << seen.kind << " type " << seen.type << " handle " << seen.handle
               << " word " << seen.word;
}

// Walks the first stream, then the blocks in use, then the late stream, so the position in the
// result reflects both the stream and the order within it. Blocks beyond blocks_in_use are skipped
// even if they exist.
std::vector<Seen> seen_messages(StateReflectionFrame& frame) {
    std::vector<Seen> seen;
    auto walk = [&](CommandStream& stream, char name) {
        for (u32 offset = stream.start(); offset < stream.end();) {
            CommandStream::Message message;
            offset = stream.read_message(offset, message);
            // The words start at zero and at most the payload's size is copied, so a payload
            // shorter than 12 bytes reads as zeros at its end rather than past it.
            u32 words[3] = {};
            std::memcpy(words, message.payload, std::min<u32>(message.payload_size, sizeof words));
            seen.push_back(Seen{name, message.kind, words[0], words[1], words[2]});
        }
    };
    walk(frame.first_stream, 'f');
    // The name is a single digit, which holds for up to ten blocks; the tests here use at most
    // four.
    for (u32 b = 0; b < frame.blocks_in_use; ++b)
        walk(frame.block(b), static_cast<char>('0' + b));
    walk(frame.late_stream, 'l');
    return seen;
}

// Writes {type, handle, words...} padded with zeros to size bytes.
void put(CommandStream& stream, u32 kind, u32 type, u32 handle, std::vector<u32> words, u32 size = 0) {
    // The vector is taken by value, so putting the two head words in front leaves the caller's
    // list alone.
    words.insert(words.begin(), {type, handle});
    // size is a minimum, not an exact length. With one word and size 40 the payload is 40 bytes,
    // 12 of them written; with one word and size 8 it is 12 bytes, since type, handle and the word
    // must fit.
    const u32 bytes = std::max<u32>(size, static_cast<u32>(4 * words.size()));
    auto* payload = static_cast<u8*>(stream.write_message(kind, bytes));
    std::memset(payload, 0, bytes);
    std::memcpy(payload, words.data(), std::min<u32>(bytes, static_cast<u32>(4 * words.size())));
}

// A light state (40 bytes) whose first word is first and whose type is type.
std::vector<u32> light_words(u32 first, u32 type) {
    // These words follow the {type, handle} pair that put adds, so index 0 lands at byte 8 of the
    // payload and the light's type, index 9, at byte 44.
    std::vector<u32> words(10, 0);
    words[0] = first;
    words[9] = type;
    return words;
}

// Folding keeps, of the messages that set one field of one object, the last;
// everything else stays, in order. The handles name objects made before the
// frame (the fold cancels none of them).
TEST_F(ProxyTest, FoldingKeepsTheLastMessageOfEachFieldAndTheRestInOrder) {
    using Write = std::function<void(StateReflectionFrame&)>;
    // write fills an empty frame and kept is the full content expected after the fold, not just
    // the messages of interest, so anything wrongly kept or dropped shows up.
    struct Case {
        const char* what;
        Write write;
        std::vector<Seen> kept;
    };
    const u32 camera = render_object_type_camera, material = render_object_type_material,
              light = render_object_type_light, gui = render_object_type_gui,
              lines = render_object_type_line_object_drawer, particles = render_object_type_particle_world;
    const u32 gui_description_size = gui_description_message_size;
    const Case cases[] = {
        {"states replace states of the same object",
         [&](StateReflectionFrame& f) {
             // State 10 of camera 1 gives way to 11, while camera 2 is a different object and
             // keeps its 20. The survivor stays at the place of the last write, so camera 2 now
             // comes before camera 1.
             put(f.block(0), 0, camera, 1, {10}, 40);
             put(f.block(0), 0, camera, 2, {20}, 40);
             put(f.block(0), 0, camera, 1, {11}, 40);
             put(f.block(0), 0, render_object_type_viewport, 3, {30}, 24);
             put(f.block(0), 0, render_object_type_viewport, 3, {31}, 8);  // refused: replaces nothing
         },
         {{'0', 0, camera, 2, 20}, {'0', 0, camera, 1, 11}, {'0', 0, render_object_type_viewport, 3, 30},
          {'0', 0, render_object_type_viewport, 3, 31}}},
        {"material variables by variable and kind",
         [&](StateReflectionFrame& f) {
             // The key is the variable together with the message kind. The last scalar for
             // variable 7 removes the first one, but neither the vector of variable 7 nor the
             // scalar of variable 8. The compared word is the variable and not its value, so the
             // surviving scalar is recognised by its place after variable 8.
             put(f.block(0), material_message_scalar, material, 1, {7, 1});
             put(f.block(0), material_message_vector2, material, 1, {7, 2, 2});
             put(f.block(0), material_message_scalar, material, 1, {8, 3});
             put(f.block(0), material_message_scalar, material, 1, {7, 4});
             put(f.block(0), material_message_drop_texture, material, 1, {5});
             put(f.block(0), material_message_drop_texture, material, 1, {5});
         },
         {{'0', material_message_vector2, material, 1, 7},
          {'0', material_message_scalar, material, 1, 8},
          {'0', material_message_scalar, material, 1, 7},
          {'0', material_message_drop_texture, material, 1, 5}}},
        {"a light state of no known type replaces nothing",
         [&](StateReflectionFrame& f) {
             // The omni state goes because the spot state after it sets the same light. The middle
             // state has a type value the rules do not know, so it neither replaces the first nor
             // is replaced by the third.
             put(f.block(0), 0, light, 1, light_words(1, light_type_omni));
             put(f.block(0), 0, light, 1, light_words(2, 7));
             put(f.block(0), 0, light, 1, light_words(3, light_type_spot));
         },
         {{'0', 0, light, 1, 2}, {'0', 0, light, 1, 3}}},
        {"gui primitives and line lists by id, gui descriptions",
         [&](StateReflectionFrame& f) {
             // The words are id, layer, vertex count, vertex offset and a last field of all ones.
             // Primitive 1 is written twice and its second message stays, after primitive 2; line
             // list 5 and 6 follow the same pattern.
             put(f.block(0), gui_primitive_message_kind, gui, 1, {1, 0, 0, gui_primitive_header_size, ~0u});
             put(f.block(0), gui_primitive_message_kind, gui, 1, {2, 0, 0, gui_primitive_header_size, ~0u});
             put(f.block(0), gui_description_message_kind, gui, 1, {9}, gui_description_size);
             put(f.block(0), gui_primitive_message_kind, gui, 1, {1, 0, 0, gui_primitive_header_size, ~0u});
             put(f.block(0), gui_description_message_kind, gui, 1, {9}, gui_description_size);
             put(f.block(0), line_dispatch_message_kind, lines, 2, {5, 0, line_dispatch_header_size});
             put(f.block(0), line_dispatch_message_kind, lines, 2, {6, 0, line_dispatch_header_size});
             put(f.block(0), line_dispatch_message_kind, lines, 2, {5, 0, line_dispatch_header_size});
         },
         {{'0', gui_primitive_message_kind, gui, 1, 2},
          {'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_description_message_kind, gui, 1, 9},
          {'0', line_dispatch_message_kind, lines, 2, 6},
          {'0', line_dispatch_message_kind, lines, 2, 5}}},
        {"a primitive keeps the message that placed it, the change of shape that moved it and its last content",
         [&](StateReflectionFrame& f) {
             // Sizes the message for its vertices, so that the count in the header and the
             // payload's length agree. The vertices themselves stay zero.
             const auto primitive = [&](u32 id, u32 vertices, u32 layer) {
                 put(f.block(0), gui_primitive_message_kind, gui, 1,
                     {id, layer, vertices, gui_primitive_header_size, ~0u},
                     gui_primitive_header_size + vertices * static_cast<u32>(sizeof(GuiVertex)));
             };
             // Of the ten messages the second, seventh and ninth go. A message may be dropped when
             // a later one overrides its content, but not when it fixed the primitive's place in
             // the drawing order, which is why primitive 1 still appears five times.
             primitive(1, 3, 0);  // opens the batch of layer 0: stays
             primitive(1, 3, 0);  // goes
             primitive(1, 6, 1);  // opens the batch of layer 1: stays
             primitive(1, 3, 0);  // moves it last: stays
             primitive(2, 3, 0);
             primitive(1, 6, 0);  // moves it last again: stays
             primitive(1, 6, 0);  // goes
             primitive(1, 6, 0);  // its last content: stays
             primitive(3, 6, 0);
             primitive(3, 0, 0);  // removed at last: nothing before matters
         },
         {{'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_primitive_message_kind, gui, 1, 2},
          {'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_primitive_message_kind, gui, 1, 1},
          {'0', gui_primitive_message_kind, gui, 1, 3}}},
        {"particle moves by effect, stops and destructions once",
         [&](StateReflectionFrame& f) {
             // Effect 1 has no creation in this frame, so its destruction does not cancel its
             // other messages; repeats are merely reduced to the last. Creations and resource
             // replacements are not folded by effect, so both replacements stay, one on each side
             // of the surviving destruction.
             put(f.first_stream, particle_message_move, particles, 9, {1}, particle_move_message_size);
             put(f.first_stream, particle_message_create, particles, 9, {0}, particle_create_message_size);
             put(f.first_stream, particle_message_move, particles, 9, {1}, particle_move_message_size);
             put(f.first_stream, particle_message_stop_spawning, particles, 9, {1});
             put(f.first_stream, particle_message_stop_spawning, particles, 9, {1});
             put(f.late_stream, particle_message_destroy, particles, 9, {1});
             put(f.late_stream, particle_message_replace_resource, particles, 9, {0},
                 particle_replace_message_size);
             put(f.late_stream, particle_message_destroy, particles, 9, {1});
             put(f.late_stream, particle_message_replace_resource, particles, 9, {0},
                 particle_replace_message_size);
         },
         {{'f', particle_message_create, particles, 9, 0},
          {'f', particle_message_move, particles, 9, 1},
          {'f', particle_message_stop_spawning, particles, 9, 1},
          {'l', particle_message_replace_resource, particles, 9, 0},
          {'l', particle_message_destroy, particles, 9, 1},
          {'l', particle_message_replace_resource, particles, 9, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the fixture's frame, so what the previous case left must be cleared
        // first.
        frame.reset();
        c.write(frame);
        Array<u32> cancelled(default_allocator());
        // The limit of 16 lies above the largest handle in the cases, 9. No case creates or
        // destroys a render object, so the list of cancelled handles must stay empty.
        fold(16, cancelled);
        EXPECT_EQ(seen_messages(frame), c.kept);
        EXPECT_TRUE(cancelled.empty());
    }
}

// Writes a matrix update of graph for {node, value of the matrix's first
// element} pairs.
void put_matrices(CommandStream& stream, u32 graph, std::vector<std::pair<u32, f32>> nodes) {
    const u32 count = static_cast<u32>(nodes.size());
    auto* payload = static_cast<u8*>(
        stream.write_message(matrix_update_message_kind, matrix_update_header_size + count * matrix_update_entry_size));
    // An update without nodes has no entries to point at, so its offset is 0 instead of the
    // header's size.
    const u32 offset = count ? matrix_update_header_size : 0;
    const MatrixUpdateHeader header{render_object_type_scene_graph, graph, count, offset};
    std::memcpy(payload, &header, sizeof header);
    for (u32 i = 0; i < count; ++i) {
        u8* entry = payload + matrix_update_header_size + i * matrix_update_entry_size;
        Matrix4x4 matrix = matrix4x4_identity();
        // Only this element differs from identity, which is enough to tell one written matrix from
        // another.
        matrix.m[0][0] = nodes[i].second;
        std::memcpy(entry, &matrix, sizeof matrix);
        // An entry is the matrix followed by the node's index in 16 bits and 16 zero bits, so node
        // numbers must stay below 65536.
        const u16 tail[2] = {static_cast<u16>(nodes[i].first), 0};
        std::memcpy(entry + sizeof matrix, tail, sizeof tail);
    }
}

// The matrix updates of every block become one per graph, each node once with
// its last matrix; the state messages of block 0 stay where they were.
TEST_F(ProxyTest, FoldingMergesTheMatrixUpdatesOfEachGraph) {
    // A message of another kind in block 0, to show that merging matrices does not disturb
    // ordinary state messages.
    put(frame.block(0), 0, render_object_type_camera, 4, {1}, 40);
    // Block 0 is in use from the start, so the three reserved blocks come after it. Graph 1 has
    // updates in all three, as if separate jobs had written them.
    u32 first = frame.reserve_blocks(3);
    put_matrices(frame.block(first), 1, {{0, 1.0f}, {2, 2.0f}});
    put_matrices(frame.block(first + 1), 1, {{2, 3.0f}});
    put_matrices(frame.block(first + 1), 2, {{0, 4.0f}});
    put_matrices(frame.block(first + 2), 1, {});
    put_matrices(frame.block(first + 2), 3, {});
    Array<u32> cancelled(default_allocator());
    fold(16, cancelled);
    ASSERT_EQ(frame.blocks_in_use, 2u);
    // The last word is the merged update's node count. Graph 1 was given nodes 0 and 2, then 2
    // again, then nothing, which makes 2 entries; graph 2 has 1. The merged updates share block 1,
    // so two blocks remain in use.
    EXPECT_EQ(seen_messages(frame), (std::vector<Seen>{{'0', 0, render_object_type_camera, 4, 1},
                                                       {'1', 0, render_object_type_scene_graph, 1, 2},
                                                       {'1', 0, render_object_type_scene_graph, 2, 1}}))
        << "graph 3 changed nothing";
    // Applies the merged message to a real three-node graph, because the list above shows only how
    // many entries there are and not which nodes or matrices they hold.
    const std::vector<Matrix4x4> nodes(3, matrix4x4_identity());
    RenderSceneGraph graph(default_allocator(), 3, nodes.data());
    CommandStream& block = frame.block(1);
    CommandStream::Message message;
    block.read_message(block.start(), message);
    ASSERT_TRUE(graph.apply_matrices(message.payload, message.payload_size));
    // Bits 0 and 2 are set for the two nodes that were updated; node 1 must stay unmarked.
    EXPECT_EQ(graph.dirty[0], 0b101);
    EXPECT_FLOAT_EQ(graph.matrices[0].m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(graph.matrices[2].m[0][0], 3.0f) << "the later matrix of node 2";
}

// The payload words, after {type, handle}, of a particle effect's creation
// and of a link {id, node, graph handle, offset, mode}.
std::vector<u32> effect_creation(u32 id) {
    // Field offsets count from the start of the message, but put writes the head itself, so the
    // head's size is subtracted before dividing into 4-byte words. The id is not the first word
    // after the head, which is why a creation shows up with word 0 in the expected lists.
    std::vector<u32> words((particle_create_message_size - sizeof(MessageHead)) / 4, 0);
    words[(offsetof(ParticleCreateMessage, id) - sizeof(MessageHead)) / 4] = id;
    return words;
}
// Fields not named here stay zero. The mode decides what becomes of the effect when the graph is
// destroyed, and so whether the fold may cancel the two together.
std::vector<u32> effect_link(u32 id, u32 graph, u32 mode) {
    std::vector<u32> words((particle_link_message_size - sizeof(MessageHead)) / 4, 0);
    words[(offsetof(ParticleLinkMessage, id) - sizeof(MessageHead)) / 4] = id;
    words[(offsetof(ParticleLinkMessage, graph) - sizeof(MessageHead)) / 4] = graph;
    words[(offsetof(ParticleLinkMessage, mode) - sizeof(MessageHead)) / 4] = mode;
    return words;
}

// What is made and destroyed within the frame leaves no trace in it. A
// unit's object: its creation, its destruction, the messages addressed to it
// and its render object go. A particle effect that is destroyed, or linked to
// a scene graph destroyed with it: every message naming it goes. A scene
// graph that a staying effect is linked to stays (the particle world acts on
// its destruction), as does everything that outlives the frame.
TEST_F(ProxyTest, WhatIsMadeAndDestroyedWithinTheFrameCancelsOut) {
    test::FrameConsumer render(proxy);
    const Matrix4x4 node = matrix4x4_identity();
    RenderObjectOwner graph, camera, linked, kept, carrier;
    proxy.create_scene_graph(graph, 1, &node);
    proxy.create_camera(camera, graph.render_handle, 0, CameraState{});
    proxy.create_scene_graph(linked, 1, &node);
    proxy.create_scene_graph(kept, 1, &node);
    proxy.create_scene_graph(carrier, 1, &node);
    const u32 live_blocks = objects.live_blocks();
    // The particle world is not created through the proxy in this test, so its handle matches no
    // creation in the frame and its messages stand or fall by their effect ids alone.
    const u32 particles = render_object_type_particle_world, world_handle = 15;
    CommandStream& block0 = frame.block(0);
    // Effect 1 stays, unlinked from its graph when that goes; effect 2 is
    // destroyed; effect 3 goes with its graph; effect 4 was made before.
    put(frame.first_stream, particle_message_create, particles, world_handle, effect_creation(1));
    put(frame.first_stream, particle_message_create, particles, world_handle, effect_creation(2));
    put(frame.first_stream, particle_message_move, particles, world_handle, {2}, particle_move_message_size);
    put(frame.first_stream, particle_message_stop_spawning, particles, world_handle, {2});
    put(frame.first_stream, particle_message_create, particles, world_handle, effect_creation(3));
    put(block0, 0, render_object_type_camera, camera.render_handle, {1}, 40);
    // Effect 1 outlives its graph and must be unlinked when the graph goes, so the graph's
    // creation and destruction both have to reach the render side.
    put(block0, particle_message_link, particles, world_handle,
        effect_link(1, linked.render_handle, particle_link_unlink));
    // Effect 3 was created in this frame and goes with its graph, so effect, link and graph can
    // vanish together.
    put(block0, particle_message_link, particles, world_handle,
        effect_link(3, carrier.render_handle, particle_link_destroy));
    put(block0, particle_message_link, particles, world_handle, effect_link(4, kept.render_handle, 0));
    put(frame.late_stream, particle_message_destroy, particles, world_handle, {2});
    put_matrices(frame.block(frame.reserve_blocks(1)), graph.render_handle, {{0, 1.0f}});
    put_matrices(frame.block(1), kept.render_handle, {{0, 2.0f}});
    // Copies the handles before the owners are destroyed, for use in the checks after the fold.
    const u32 handles[] = {graph.render_handle, camera.render_handle, linked.render_handle, kept.render_handle,
                           carrier.render_handle};
    for (RenderObjectOwner* owner : {&camera, &graph, &linked, &carrier})
        proxy.destroy_object(*owner);

    Array<u32> cancelled(default_allocator());
    fold(proxy.handle_count(), cancelled);
    // Four objects were destroyed but three cancelled: the graph of effect 1 is the exception. The
    // handles come in ascending order.
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(cancelled[0], handles[0]);
    EXPECT_EQ(cancelled[1], handles[1]);
    EXPECT_EQ(cancelled[2], handles[4]);
    EXPECT_LT(objects.live_blocks(), live_blocks) << "the cancelled render objects are gone";
    const u32 world = render_object_type_render_world, graph_type = render_object_type_scene_graph;
    // Effect 2 leaves no message, not even its destruction in the late stream, and effect 3 loses
    // its creation and its link. The first graph's matrix update goes with that graph, so block 1
    // holds just the update of the surviving one.
    EXPECT_EQ(seen_messages(frame),
              (std::vector<Seen>{{'f', creation_message_kind, world, handles[2], graph_type},
                                 {'f', creation_message_kind, world, handles[3], graph_type},
                                 {'f', particle_message_create, particles, world_handle, 0},
                                 {'0', particle_message_link, particles, world_handle, 1},
                                 {'0', particle_message_link, particles, world_handle, 4},
                                 {'1', 0, graph_type, handles[3], 1},
                                 {'l', destruction_message_kind, world, handles[2], ~0u}}));
    // The consumer must accept the shortened frame as it stands: two graphs created, one of them
    // destroyed, and no message rejected.
    const test::FrameConsumer::Seen applied = render.apply();
    EXPECT_EQ(applied.creations, 2u);
    EXPECT_EQ(applied.destructions, 1u);
    EXPECT_EQ(render.rejected, 0u);
    proxy.destroy_object(kept);
    render.apply();
    EXPECT_EQ(objects.live_blocks(), 0u);
}

// A world stepped fewer than fold_after_steps times between hand-overs sends
// what it wrote; from then on a heavy frame is folded at the end of a step,
// and the handles of the objects it cancelled are handed out again at once.
TEST_F(ProxyTest, AFrameIsFoldedOnlyAfterSeveralStepsWithoutAHandOver) {
    test::FrameConsumer render(proxy);
    // Heavier than fold_minimum_weight: the creations count for their objects.
    const u32 count = static_cast<u32>(fold_minimum_weight / (creation_weight * 32)) + 1;
    std::vector<RenderObjectOwner> cameras(count);
    for (RenderObjectOwner& owner : cameras)
        create_camera(owner);
    for (RenderObjectOwner& owner : cameras)
        proxy.destroy_object(owner);
    const u64 written = frame.bytes_in_use();
    // The steps before the last must leave the byte count untouched; the step numbered
    // fold_after_steps is the first allowed to fold.
    for (u32 step = 1; step < fold_after_steps; ++step) {
        proxy.end_step(1 / 60.0f);
        EXPECT_EQ(frame.bytes_in_use(), written) << "step " << step;
    }
    proxy.end_step(1 / 60.0f);
    EXPECT_EQ(frame.bytes_in_use(), 0u) << "every camera cancelled";
    RenderObjectOwner next;
    create_camera(next);
    // The cameras used the handles below count, so a new handle would be count or higher. The
    // six-frame delay does not apply, because the render side never learned of the cancelled
    // objects.
    EXPECT_LT(next.render_handle, count) << "a cancelled camera's handle";
    proxy.destroy_object(next);

    // A frame handed over (emptied) starts the count again.
    render.apply();
    // The same heavy load again, now stopped one step short. Had the earlier steps still counted,
    // one of these would have folded the frame and the byte count would have dropped.
    for (RenderObjectOwner& owner : cameras)
        create_camera(owner);
    for (RenderObjectOwner& owner : cameras)
        proxy.destroy_object(owner);
    const u64 rewritten = frame.bytes_in_use();
    for (u32 step = 1; step < fold_after_steps; ++step)
        proxy.end_step(1 / 60.0f);
    EXPECT_EQ(frame.bytes_in_use(), rewritten);
    render.apply();
    EXPECT_EQ(objects.live_blocks(), 0u);
}

TEST_F(ProxyTest, ResetKeepsBlocksAndLeavesOneInUse) {
    frame.reserve_blocks(3);
    // Writes to the last block so that the check for emptiness below has something to detect.
    // Three reserved blocks and the one in use from the start make four; after the reset the same
    // four exist, but one is in use.
    frame.block(3).write_message(0, 4);
    EXPECT_EQ(frame.blocks_in_use, 4u);
    frame.reset();
    EXPECT_EQ(frame.blocks().size(), 4u);
    EXPECT_EQ(frame.blocks_in_use, 1u);
    EXPECT_TRUE(frame.block(3).empty());
}

}  // namespace
}  // namespace torven
