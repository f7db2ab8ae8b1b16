/*
 * Checks how a RenderContext turns render, update and copy calls into messages in its stream plus
 * sort items that point into that stream. The usual path is to choose a layer, call render, then
 * read the result back from the items and by walking the stream with CommandWalk. An item carries
 * a key, offset, size and group, so several items can share one message. Further tests cover the
 * sort key arithmetic, grouped messages, memory reuse between frames and how the walk stops on bad
 * headers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/d3d11/render_context.h"
#include "render/draw_batch.h"
#include "render/layer_config.h"
#include "render/shader_binding.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// A context drawing in layer slot 1 and a three-pass shader whose second
// pass does not draw there.
struct DrawFixture : ::testing::Test {
    DrawFixture() : config(default_allocator()), context(default_allocator()) {
        // The slot selects layers[1] in each pass, so the key that the second pass has in
        // layers[0] must play no part.
        config.index = 1;
        // The low three bits of these keys hold the program number, counted from 1, which a test
        // reads back with key & 7. A key of 0 means the pass does not draw in that slot.
        passes[0].layers[1] = {sort_mode_front_back, 1ull << 55 | 1};
        passes[1].layers[1] = {sort_mode_front_back, 0};
        passes[1].layers[0] = {sort_mode_front_back, 2};  // another slot
        passes[2].layers[1] = {sort_mode_back_front, 1ull << 55 | 3};
        shader.type = render_resource_kind_shader;
        shader.handle = 0x09000004;
        shader.pass_count = 3;
        shader.variable_block_size = 32;
        shader.passes = passes;
        for (u32 i = 0; i < 32; ++i)
            block_data[i] = static_cast<u8>(i);
        block.data = block_data;
        batch.resource_count = 2;
        batch.resources = entries;
        batch.depth = 0.5f;
        batch.primitive_count = 12;
        batch.instance_count = 1;
        // The context reads the configuration through this pointer when it renders, so a test can
        // change config.index later without calling set_layer again.
        context.set_layer(&config, nullptr);
    }

    LayerConfig config;
    ShaderPassKeys passes[3] = {};
    ShaderPassTable shader{};
    alignas(16) u8 block_data[32];
    VariableBlock block{};
    DrawResourceEntry entries[2] = {{render_resource_kind_vertex_declaration, 0x08000001},
                                    {render_resource_kind_vertex_buffer, 0x05000002}};
    DrawBatch batch{};
    RenderContext context;
};

TEST_F(DrawFixture, OneMessageAndOneItemPerDrawingPass) {
    context.render(batch, ShaderBinding{&shader, &block}, 0);
    // Three passes less the one with a zero key leave two items. Both point at the same message,
    // since only the key differs between passes.
    ASSERT_EQ(context.items.size(), 2u);
    EXPECT_EQ(context.items[0].offset, context.items[1].offset);
    EXPECT_EQ(context.items[0].size, context.stream.end());
    EXPECT_EQ(context.items[0].group, 0);
    // The depth is shifted up by 3 and leaves these bits alone: 0.5 becomes 32768 << 3.
    EXPECT_EQ(context.items[0].key & 7, 1u);  // program number of pass 1
    EXPECT_EQ(context.items[1].key & 7, 3u);

    CommandMessage message;
    CommandWalk walk(context.stream);
    ASSERT_TRUE(walk.next(message));
    EXPECT_EQ(message.kind, render_message_draw);
    const DrawMessage draw = read_payload<DrawMessage>(message.payload);
    EXPECT_EQ(draw.shader, 0x09000004u);
    EXPECT_EQ(draw.resource_count, 2u);
    EXPECT_EQ(draw.resources_offset, sizeof(DrawMessage));
    EXPECT_EQ(draw.constants_offset, 0u);  // not copied: the block is read when it runs
    EXPECT_EQ(draw.variables, &block);
    EXPECT_EQ(draw.primitive_count, 12u);
    // Offsets count from the start of the payload. An entry is 8 bytes, a kind and a handle, so 8
    // past the table start is the second entry.
    EXPECT_EQ(read_payload<DrawResourceEntry>(message.payload, draw.resources_offset + 8).handle, 0x05000002u);
    EXPECT_FALSE(walk.next(message));
}

TEST_F(DrawFixture, CopiedConstantsAndExtraDataFollowTheEntries) {
    const char extra[6] = "extra";
    batch.copy_constants = true;
    batch.extra_data = extra;
    batch.extra_data_size = sizeof extra;
    context.render(batch, ShaderBinding{&shader, &block}, 0);
    block_data[0] = 99;  // later changes do not reach the recorded copy
    CommandMessage message;
    CommandWalk walk(context.stream);
    ASSERT_TRUE(walk.next(message));
    const DrawMessage draw = read_payload<DrawMessage>(message.payload);
    // Two entries of 8 bytes put the constants 16 bytes after the fixed part; the extra data then
    // follows the 32 bytes of variable_block_size.
    EXPECT_EQ(draw.constants_offset, sizeof(DrawMessage) + 16);
    EXPECT_EQ(draw.extra_data_offset, draw.constants_offset + 32);
    EXPECT_EQ(message.payload[draw.constants_offset], 0);
    EXPECT_EQ(message.payload[draw.constants_offset + 31], 31);
    EXPECT_STREQ(reinterpret_cast<const char*>(message.payload + draw.extra_data_offset), "extra");
}

TEST_F(DrawFixture, NothingIsRecordedWithoutADrawingPass) {
    passes[0].layers[1].key = 0;
    passes[2].layers[1].key = 0;
    // The only non-zero key left is the one the second pass has in slot 0, and the context draws
    // in slot 1.
    context.render(batch, ShaderBinding{&shader, &block}, 0);
    EXPECT_TRUE(context.items.empty());
    EXPECT_TRUE(context.stream.empty());
    // One pass can draw in slot 1 again, so the stream stays empty below because of the layer
    // index and then the null layer, not because of zero keys.
    passes[0].layers[1].key = 1;
    config.index = layer_slot_count;  // a fifth layer configuration has no keys
    context.render(batch, ShaderBinding{&shader, &block}, 0);
    context.set_layer(nullptr, nullptr);
    context.render(batch, ShaderBinding{&shader, &block}, 0);
    EXPECT_TRUE(context.stream.empty());
}

// pass_sort_key multiplies the depth by 65536, truncates it and places 32 bits of the result from
// bit 3 up. Front to back uses the value as it is, so near draws get smaller keys; back to front
// inverts the bits, so far draws do.
TEST(RenderContextKeys, DepthBitsFollowTheSortMode) {
    struct Case {
        u32 mode;
        f32 depth;
        u64 bits;
    };
    // 1.5 * 65536 is 98304. The inversion is done on a 32-bit value before widening, so no bit
    // above 34 gets set. NaN and minus infinity end as 0, plus infinity as the largest 32-bit
    // value.
    const Case cases[] = {
        {sort_mode_front_back, 1.5f, 98304ull << 3},
        {sort_mode_back_front, 1.5f, static_cast<u64>(~98304u) << 3},
        {sort_mode_nothing, 1.5f, 0},
        // Negative depths keep the low 32 bits of the negative integer, so
        // they sort after every non-negative depth of the same pass key.
        {sort_mode_front_back, -1.0f, static_cast<u64>(0xFFFF0000u) << 3},
        {sort_mode_front_back, -0.00001f, 0},  // truncates toward zero
        {sort_mode_front_back, std::numeric_limits<f32>::quiet_NaN(), 0},
        {sort_mode_front_back, std::numeric_limits<f32>::infinity(), static_cast<u64>(0xFFFFFFFFu) << 3},
        {sort_mode_front_back, -std::numeric_limits<f32>::infinity(), 0},
    };
    for (const Case& c : cases) {
        ShaderPassLayer pass{c.mode, 2};
        // The three parts do not overlap here: the caller's bit 60, the pass key 2 in the low
        // three bits and the depth in bits 3 to 34.
        EXPECT_EQ(RenderContext::pass_sort_key(1ull << 60, pass, c.depth), 1ull << 60 | 2 | c.bits)
            << "mode " << c.mode << " depth " << c.depth;
    }
}

TEST(RenderContextGroups, GroupItemCoversItsMessages) {
    RenderContext context(default_allocator());
    // Leaves the stream empty, which is why the group below can start at offset 0.
    context.render(DrawBatch{}, ShaderBinding{}, 0);  // no shader: nothing
    // Messages recorded between begin and end gather in the stream; end_sort_group then adds one
    // item with this key that spans them.
    context.begin_sort_group(5ull << 55);
    EXPECT_TRUE(context.group_open);
    const Viewport viewport{0, 0, 1, 1, 0, 1};
    context.set_viewports(1, &viewport);
    const u32 viewport_message = context.stream.end();
    context.end_sort_group();
    ASSERT_EQ(context.items.size(), 1u);
    EXPECT_EQ(context.items[0].key, 5ull << 55);
    EXPECT_EQ(context.items[0].group, 1);
    EXPECT_EQ(context.items[0].offset, 0u);
    EXPECT_EQ(context.items[0].size, viewport_message);
    // 12 bytes of message header, 8 of table header and 24 for one viewport make 44.
    EXPECT_EQ(viewport_message, 12u + 8u + 24u);
    EXPECT_FALSE(context.group_open);
}

TEST(RenderContextGroups, ViewportCountIsCappedAtSix) {
    RenderContext context(default_allocator());
    Viewport viewports[8] = {};
    context.set_viewports(8, viewports);
    CommandMessage message;
    CommandWalk walk(context.stream);
    ASSERT_TRUE(walk.next(message));
    // Eight were passed in and the last two are dropped, leaving a payload of 8 + 6 * 24 = 152
    // bytes.
    EXPECT_EQ(read_payload<RectTableHeader>(message.payload).count, max_viewports);
    EXPECT_EQ(message.payload_size, 8 + max_viewports * sizeof(Viewport));
}

TEST(RenderContextUpdates, EachKindRecordsItsMessage) {
    RenderContext context(default_allocator());
    Array<u8> data(default_allocator());
    data.resize(24);
    VertexBufferDescription vertices{};
    vertices.type = render_resource_kind_vertex_buffer;
    vertices.handle = 0x05000003;
    vertices.count = 2;
    vertices.stride = 12;
    // With data_from_owner set, the bytes come from the owner array; its 24 bytes are 2 vertices
    // of 12.
    vertices.data_from_owner = 1;
    vertices.source.owner = &data;
    VertexDeclarationDescription declaration{};
    declaration.type = render_resource_kind_vertex_declaration;
    RenderTarget target(render_resource_kind_render_target);
    context.update_resource(vertices, 7);
    context.update_resource(declaration, 8);
    context.update_resource(target, 9);  // render targets record nothing
    // The source is the second argument. A null box is recorded as zeros, which the check of
    // box.right relies on.
    context.copy(declaration, vertices, 10, nullptr);
    ASSERT_EQ(context.items.size(), 3u);
    const u32 kinds[] = {render_message_update_vertex_buffer, render_message_update_vertex_declaration,
                         render_message_copy};
    const u64 keys[] = {7, 8, 10};
    CommandMessage message;
    CommandWalk walk(context.stream);
    for (u32 i = 0; i < 3; ++i) {
        ASSERT_TRUE(walk.next(message));
        EXPECT_EQ(message.kind, kinds[i]);
        EXPECT_EQ(context.items[i].offset, message.offset);
        EXPECT_EQ(context.items[i].key, keys[i]);
    }
    // The walk only moves forward, so reading the payloads from the first message needs a new one.
    walk = CommandWalk(context.stream);
    walk.next(message);
    // The message holds the address of the array's bytes, not a copy, so the array must outlive
    // the use of the stream.
    EXPECT_EQ(read_payload<VertexBufferData>(message.payload).data, data.data());
    walk.next(message);
    walk.next(message);
    const CopyMessage copy = read_payload<CopyMessage>(message.payload);
    EXPECT_EQ(copy.source, 0x05000003u);
    EXPECT_EQ(copy.box.right, 0u);
}

// The first frame grows the context's storage to its working size. reset must keep that storage,
// so that equal frames afterwards ask the outer allocator for nothing.
TEST(RenderContextMemory, RenderAllocatesNothingOnceWarm) {
    test::CountingAllocator counting;
    LayerConfig config(default_allocator());
    ShaderPassKeys passes[2] = {};
    passes[0].layers[0] = {sort_mode_front_back, 1};
    passes[1].layers[0] = {sort_mode_back_front, 2};
    ShaderPassTable shader{};
    shader.pass_count = 2;
    shader.passes = passes;
    DrawBatch batch{};
    {
        // The inner scope destroys the context before the live blocks are counted, and the
        // counting allocator outlives it.
        RenderContext context(counting);
        context.set_layer(&config, nullptr);
        auto frame = [&] {
            context.reset();
            // 2000 batches with two drawing passes give the 4000 items checked below; reset keeps
            // them from adding up across frames.
            for (u32 i = 0; i < 2000; ++i) {
                batch.depth = static_cast<f32>(i);
                context.render(batch, ShaderBinding{&shader, nullptr}, i);
            }
        };
        frame();
        const size_t warm = counting.allocations;
        const u32 peak_blocks = context.allocator.peak_blocks();
        const u32 peak_bytes = context.allocator.peak_bytes();
        frame();
        frame();
        EXPECT_EQ(counting.allocations, warm);
        EXPECT_EQ(context.allocator.peak_blocks(), peak_blocks);
        EXPECT_EQ(context.allocator.peak_bytes(), peak_bytes);
        EXPECT_EQ(context.items.size(), 4000u);
    }
    EXPECT_EQ(counting.live_blocks(), 0u);
}

// A message header is three words, 12 bytes. The second word is the size of the whole message
// including the header, the third the offset of the payload.
TEST(CommandWalk, StopsAtMalformedHeaders) {
    struct Case {
        u32 words[6];
        u32 bytes;
        u32 messages;
    };
    const Case cases[] = {
        {{1, 16, 12, 0, 0, 0}, 16, 1},   // one 4-byte payload
        {{1, 0, 12, 0, 0, 0}, 24, 0},    // size 0 would never advance
        {{1, 64, 12, 0, 0, 0}, 24, 0},   // past the end
        {{1, 16, 20, 0, 0, 0}, 24, 0},   // payload offset past the message
        {{1, 16, 12, 2, 0, 0}, 20, 1},   // a trailing partial header
    };
    for (const Case& c : cases) {
        u32 count = 0;
        CommandMessage message;
        CommandWalk walk(reinterpret_cast<const u8*>(c.words), 0, c.bytes);
        // next must return false on a bad header, otherwise the size 0 case would loop here
        // forever.
        while (walk.next(message))
            ++count;
        EXPECT_EQ(count, c.messages);
        // failed() tells a bad stop from a normal end. The first case ends exactly at its 16
        // bytes; the last reads one message and then has 4 bytes left, too few for a header.
        EXPECT_EQ(walk.failed(), c.messages == 0 || c.bytes == 20);
    }
}

}  // namespace
}  // namespace torven
