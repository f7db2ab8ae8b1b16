// The render side of a gui: where set_primitive keeps each primitive's
// bytes, the batches' depth values, immediate guis, docking and malformed
// messages.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/render_gui.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Resolves every handle to null, so apply_message runs without a render world; the message built
// below ends its header with no_render_handle.
class NoObjects final : public RenderObjectLookup {
public:
    RenderObject* get(u32) override { return nullptr; }
    u32 index(u32) override { return 0; }
};

// n vertices whose colour is the tag, to tell primitives apart.
std::vector<GuiVertex> tagged(u32 n, u32 tag) {
    std::vector<GuiVertex> v(n);
    for (GuiVertex& vertex : v)
        vertex = GuiVertex{{0, 0, 0}, {0, -1, 0}, tag, 0, 0};
    return v;
}

// The tags of a batch's vertices, one per primitive run.
std::vector<u32> runs(const GuiBatch& batch) {
    std::vector<u32> out;
    const auto* v = reinterpret_cast<const GuiVertex*>(batch.vertices.data());
    // Equal neighbours collapse into one entry: three vertices of 0xA and six of 0xB give {0xA,
    // 0xB}. Two touching primitives with the same tag would read as one, so tests give neighbours
    // different tags.
    for (u32 i = 0; i < batch.vertices.size() / sizeof(GuiVertex); ++i)
        if (out.empty() || out.back() != v[i].colour)
            out.push_back(v[i].colour);
    return out;
}

struct RenderGuiTest : ::testing::Test {
    // Members are built in declaration order, so allocator exists before gui takes it here; it
    // must stay declared first.
    RenderGuiTest() : gui(allocator, describe(), nullptr) {}
    static GuiDescription describe() {
        GuiDescription d;
        d.kind = gui_kind_screen;
        d.width = 640;
        d.height = 480;
        return d;
    }
    void set(u32 id, u32 n, u32 tag, u32 layer = 0) {
        const std::vector<GuiVertex> v = tagged(n, tag);
        gui.set_primitive(id, layer, n, v.data(), nullptr);
    }
    TraceAllocator allocator{"RenderWorld", default_allocator()};
    RenderGui gui;
};

TEST_F(RenderGuiTest, SameSizeUpdatesStayInPlaceOthersMoveToTheEnd) {
    set(1, 3, 0xA);
    set(2, 6, 0xB);
    set(3, 3, 0xC);
    ASSERT_EQ(gui.batches.size(), 1u);
    GuiBatch& batch = *gui.batches[0];
    set(1, 3, 0xD);
    gui.compact();
    EXPECT_EQ(runs(batch), (std::vector<u32>{0xD, 0xB, 0xC})) << "same size: rewritten in place";
    set(1, 6, 0xE);
    gui.compact();
    // The vertices now run 2 (six), 3 (three), 1 (six), which puts the offsets below at 0, 6 and 6
    // + 3 = 9 vertices. The total of 15 makes 5 triangles.
    EXPECT_EQ(runs(batch), (std::vector<u32>{0xB, 0xC, 0xE})) << "another size: moved to the end";
    EXPECT_EQ(gui.primitive(2)->offset, 0u) << "the later primitives shift down by the old size";
    EXPECT_EQ(gui.primitive(3)->offset, 6 * sizeof(GuiVertex));
    EXPECT_EQ(gui.primitive(1)->offset, 9 * sizeof(GuiVertex));
    EXPECT_EQ(batch.draw.vertex_count, 15u);
    EXPECT_EQ(batch.draw.primitive_count, 5u);
    EXPECT_EQ(batch.vertex_buffer.count, 15u);
    set(2, 0, 0);
    set(9, 0, 0);
    gui.compact();
    EXPECT_EQ(runs(batch), (std::vector<u32>{0xC, 0xE})) << "0 vertices remove; an unknown id does nothing";
    EXPECT_EQ(gui.primitive(2), nullptr);
    EXPECT_EQ(gui.primitive(3)->offset, 0u);
}

TEST_F(RenderGuiTest, ALayerChangeMovesThePrimitiveToAnotherBatch) {
    set(1, 3, 0xA);
    set(2, 3, 0xB);
    set(1, 3, 0xA, 5);
    gui.compact();
    ASSERT_EQ(gui.batches.size(), 2u);
    EXPECT_EQ(runs(*gui.batches[0]), (std::vector<u32>{0xB}));
    EXPECT_EQ(runs(*gui.batches[1]), (std::vector<u32>{0xA}));
    EXPECT_EQ(gui.primitive(1)->batch, gui.batches[1]);
    // Nothing in this test empties new_batches, so the batches of layers 0 and 5 are both still
    // listed.
    EXPECT_EQ(gui.new_batches.size(), 2u);
}

TEST(RenderGuiDepth, LayerDepthValuesForScreenAndWorldGuis) {
    TraceAllocator allocator{"RenderWorld", default_allocator()};
    struct Case {
        u8 kind;
        u32 layer;
        f32 depth;
    };
    // Depth starts at 0.1 for a screen gui and 0.2 for a world gui and falls by 0.0001 per layer:
    // world layer 1000 gives 0.2 - 0.1 = 0.1. It is not clamped at 0: screen layer 2000 gives 0.1
    // - 0.2 = -0.1.
    const Case cases[] = {{gui_kind_screen, 0, 0.1f}, {gui_kind_world, 0, 0.2f}, {gui_kind_screen, 500, 0.05f},
                          {gui_kind_world, 1000, 0.1f}, {gui_kind_screen, 2000, -0.1f}};
    for (const Case& c : cases) {
        GuiDescription d;
        d.kind = c.kind;
        RenderGui gui(allocator, d, nullptr);
        EXPECT_NEAR(gui.batch_for(c.layer, nullptr)->draw.depth, c.depth, 1e-6f) << c.layer;
    }
}

TEST_F(RenderGuiTest, AnImmediateGuiForgetsItsPrimitivesAfterARender) {
    set(1, 3, 0xA);
    gui.reset_immediate();
    gui.compact();
    EXPECT_EQ(gui.batches[0]->draw.vertex_count, 3u) << "a gui that is not immediate keeps them";
    // Turning the flag on for a live gui is enough for the next reset to take effect. The
    // primitive on layer 4 gives that reset a second batch to empty.
    gui.description.immediate = 1;
    set(2, 6, 0xB, 4);
    gui.reset_immediate();
    gui.compact();
    ASSERT_EQ(gui.batches.size(), 2u) << "the batches stay";
    for (GuiBatch* batch : gui.batches) {
        EXPECT_EQ(batch->vertices.size(), 0u);
        EXPECT_EQ(batch->draw.primitive_count, 0u);
    }
    EXPECT_EQ(gui.primitive(1), nullptr);
    set(1, 3, 0xC);
    gui.compact();
    EXPECT_EQ(runs(*gui.batches[0]), (std::vector<u32>{0xC}));
}

TEST_F(RenderGuiTest, DockRightKeepsTheDistanceToTheRightEdge) {
    gui.description.x = 540;
    gui.description.dock_right = 1;
    Matrix4x4 w = gui.screen_world_matrix(800, 480, 800.0f / 480);
    // At width 640, x = 540 leaves 100 to the right edge; at width 800 that makes x = 800 - 100 =
    // 700. The call writes x and width back into the description.
    EXPECT_EQ(gui.description.x, 700);
    EXPECT_EQ(gui.description.width, 800);
    EXPECT_EQ(800 - gui.description.x, 100);
    // A gui point (0, 0) lands at pixel x 700 of 800: clip x = 2 * 700 / 800 - 1.
    const f32 a = 800.0f / 480;
    // Lengths are in screen heights, with the left edge at (1 - a) / 2 = -0.333. Pixel 700 is 700
    // / 480 = 1.458 further right, at 1.125, and (2 * 1.125 - 1) / a = 0.75.
    const f32 clip_x = w.m[3][0] * 2 / a - 1 / a;
    EXPECT_NEAR(clip_x, 0.75f, 1e-5f);
    gui.description.dock_right = 0;
    gui.screen_world_matrix(1000, 480, 1000.0f / 480);
    EXPECT_EQ(gui.description.x, 700) << "without docking the position stays";
}

TEST_F(RenderGuiTest, MalformedMessagesAreRefused) {
    NoObjects lookup;
    u8 payload[28 + 2 * sizeof(GuiVertex)] = {};
    // Seven words fill the 28 header bytes: primitive 1 on layer 0 has 2 vertices, whose data
    // starts at byte 28, right behind the header.
    const u32 words[7] = {8, 0, 1, 0, 2, 28, no_render_handle};
    std::memcpy(payload, words, sizeof words);
    EXPECT_TRUE(gui.apply_message(gui_primitive_message_kind, payload, sizeof payload, lookup));
    // One byte short, the second vertex would run past the end; at 20 bytes even the header is cut
    // off.
    EXPECT_FALSE(gui.apply_message(gui_primitive_message_kind, payload, sizeof payload - 1, lookup));
    EXPECT_FALSE(gui.apply_message(gui_primitive_message_kind, payload, 20, lookup));
    EXPECT_FALSE(gui.apply_message(gui_description_message_kind, payload, sizeof payload, lookup));
    EXPECT_FALSE(gui.apply_message(7, payload, sizeof payload, lookup));
    // Replaces the vertex count and the data offset at bytes 16 to 23, so the data would end far
    // beyond the payload, at a position that does not fit in 32 bits.
    const u32 far[2] = {0xFFFFFFFFu, 0xFFFFFFF0u};
    std::memcpy(payload + 16, far, sizeof far);
    EXPECT_FALSE(gui.apply_message(gui_primitive_message_kind, payload, sizeof payload, lookup));
    // The primitive from the one accepted message is unchanged by the refused ones.
    EXPECT_EQ(gui.primitive(1)->size, 2 * sizeof(GuiVertex));
}

}  // namespace
}  // namespace torven
