/*
 * Follows resources from recording to execution. create assigns a handle and records a command at
 * once; release resets the caller's handle at once, but its index returns to use only when the
 * command executes. Data either stays in the caller's arrays or is written by a fill function into
 * blocks of the context. The helper run closes each test by executing the context and then freeing
 * it.
 */
#include <gtest/gtest.h>

#include "render/texture_image.h"
#include "support/memory_environment.h"
#include "support/recording_render_device.h"

namespace torven {
namespace {

using test::RecordingRenderDevice;

// Runs one context on the device and frees it.
void run(RecordingRenderDevice& device, RenderResourceContext* context) {
    // The call takes an array of contexts, here the address of a single pointer. Freeing comes
    // last because the commands are read from the context, and the caller must not use the pointer
    // afterwards.
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
}

VertexBufferDescription vertex_buffer(u32 count, u32 stride) {
    VertexBufferDescription description{};
    description.type = render_resource_kind_vertex_buffer;
    description.handle = invalid_render_resource_handle;
    description.count = count;
    description.stride = stride;
    return description;
}

TEST(RenderResourceContext, MeshGeometryRecordsIndexDeclarationVertex) {
    RecordingRenderDevice device;
    Array<u8> indices(default_allocator()), vertices(default_allocator());
    indices.resize(6);
    vertices.resize(36);
    MeshGeometry geometry{};
    geometry.index_buffer.type = render_resource_kind_index_buffer;
    geometry.vertex_declaration.type = render_resource_kind_vertex_declaration;
    geometry.vertex_buffer = vertex_buffer(3, 12);
    geometry.index_data = &indices;
    geometry.vertex_data = &vertices;
    RenderResourceContext* context = device.new_resource_context();
    create_mesh_geometry(geometry, *context);
    // The low bits 0, 1 and 2 show the order of creation; the top byte is the kind, here 6, 8 and
    // 5.
    EXPECT_EQ(geometry.index_buffer.handle, 0x06000000u);
    EXPECT_EQ(geometry.vertex_declaration.handle, 0x08000001u);
    EXPECT_EQ(geometry.vertex_buffer.handle, 0x05000002u);
    release_mesh_geometry(geometry, *context);
    // The caller's handle is reset while recording, so the recorded command has to carry the old
    // value itself, as the last check of this test shows.
    EXPECT_EQ(geometry.vertex_buffer.handle, invalid_render_resource_handle);
    CommandMessage message;
    CommandWalk walk(context->stream);
    walk.next(message);
    // Only the address is recorded, so the arrays must live until the context has been executed.
    EXPECT_EQ(read_payload<IndexBufferData>(message.payload).data, indices.data());
    run(device, context);
    // Command numbers come in pairs, the release one above its create: 4 and 5 for the index
    // buffer, 2 and 3 for the declaration, 0 and 1 for the vertex buffer. Releases follow the same
    // order as creations.
    const u32 expected[] = {4, 2, 0, 5, 3, 1};
    ASSERT_EQ(device.resource_commands.size(), 6u);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(device.resource_commands[i].kind, expected[i]);
    EXPECT_EQ(device.resource_commands[5].handle, 0x05000002u);
}

TEST(RenderResourceContext, ReleasedIndexReturnsWhenTheReleaseExecutes) {
    RecordingRenderDevice device;
    VertexBufferDescription first = vertex_buffer(1, 4);
    VertexBufferDescription second = vertex_buffer(1, 4);
    RenderResourceContext* loader = device.new_resource_context();
    loader->create(first);
    run(device, loader);
    // Kept aside because release overwrites first.handle.
    const u32 index = render_resource_index(first.handle);

    RenderResourceContext* releaser = device.new_resource_context();
    releaser->release(first);
    EXPECT_EQ(first.handle, invalid_render_resource_handle);
    // Recorded but not executed: another context must not get the index.
    RenderResourceContext* other = device.new_resource_context();
    other->create(second);
    EXPECT_NE(render_resource_index(second.handle), index);
    run(device, releaser);
    // Executed: the index is the next one handed out.
    VertexBufferDescription third = vertex_buffer(1, 4);
    // other has not been executed yet, so it can go on recording after another context has run.
    other->create(third);
    EXPECT_EQ(render_resource_index(third.handle), index);
    run(device, other);
}

TEST(RenderResourceContext, ReleasesInOrderComeBackReversed) {
    RecordingRenderDevice device;
    VertexBufferDescription buffers[3] = {vertex_buffer(1, 4), vertex_buffer(1, 4), vertex_buffer(1, 4)};
    RenderResourceContext* context = device.new_resource_context();
    for (auto& buffer : buffers)
        context->create(buffer);
    for (auto& buffer : buffers)
        context->release(buffer);
    run(device, context);
    context = device.new_resource_context();
    // Index 2 was freed last, so the new buffers get 2, 1 and 0. Testing before the decrement lets
    // the unsigned counter reach 0 in the body without wrapping.
    for (u32 expected = 3; expected-- > 0;) {
        context->create(buffers[2 - expected]);
        EXPECT_EQ(render_resource_index(buffers[2 - expected].handle), expected);
    }
    run(device, context);
}

TEST(RenderResourceContext, ExecutingTwiceRunsEachCommandOnce) {
    RecordingRenderDevice device;
    VertexBufferDescription buffer = vertex_buffer(1, 4);
    RenderResourceContext* context = device.new_resource_context();
    context->create(buffer);
    context->release(buffer);
    context->release(buffer);  // already -1: nothing more
    device.execute_resource_contexts(1, &context);
    // Execution uses up the recorded commands, so running the same context again finds none.
    device.execute_resource_contexts(1, &context);
    EXPECT_EQ(device.resource_commands.size(), 2u);
    // Recorded again after execution: only the new command runs.
    context->create(buffer);
    run(device, context);
    // The two earlier commands plus the new create. Index 0 is handed out again because its
    // release has been executed.
    EXPECT_EQ(device.resource_commands.size(), 3u);
    EXPECT_EQ(render_resource_index(buffer.handle), 0u);
}

int fill_calls = 0;

TEST(RenderResourceContext, FillFunctionsWriteIntoBlocksOfTheContext) {
    RecordingRenderDevice device;
    VertexBufferDescription vertices = vertex_buffer(3, 8);
    // The fill function gets a vertex count, not a byte count, so it has to know the stride
    // itself: 3 * 8 = 24 bytes.
    vertices.source.fill = [](void* data, u32 count) {
        ++fill_calls;
        std::memset(data, 0xAB, count * 8);
    };
    IndexBufferDescription indices{};
    indices.type = render_resource_kind_index_buffer;
    indices.count = 5;
    indices.wide = 1;
    // wide selects 4-byte indices instead of 2-byte ones: 5 * 4 = 20 bytes.
    indices.source.fill = [](void* data, u32 wide, u32 count) {
        ++fill_calls;
        std::memset(data, 0xCD, count * (wide ? 4 : 2));
    };
    RenderResourceContext* context = device.new_resource_context();
    context->create(vertices);
    context->create(indices);
    // Both functions have already run, inside create. What they point to need not stay valid until
    // execution.
    EXPECT_EQ(fill_calls, 2);
    // One block for each filled buffer. The recorded messages point into these blocks, so they
    // must last until the context has executed.
    EXPECT_EQ(context->allocator.block_count(), 2u);
    CommandMessage message;
    CommandWalk walk(context->stream);
    walk.next(message);
    const auto* data = static_cast<const u8*>(read_payload<VertexBufferData>(message.payload).data);
    // Byte 23 is the last of the 24, so the whole block was filled and its address was recorded.
    EXPECT_EQ(data[23], 0xAB);
    walk.next(message);
    data = static_cast<const u8*>(read_payload<IndexBufferData>(message.payload).data);
    EXPECT_EQ(data[19], 0xCD);
    run(device, context);
}

TEST(RenderResourceContext, TexturesCarryTheirSurfaceTable) {
    RecordingRenderDevice device;
    // 4 x 4 and 2 x 2 pixels at 4 bytes give 64 and 16. The checks compare only the addresses of
    // these arrays.
    u8 mip0[64], mip1[16];
    TextureImage image(default_allocator());
    image.format = texture_format_r8g8b8a8;
    image.width = 4;
    image.height = 4;
    image.faces = 1;
    image.mip_levels = 2;
    image.surfaces.push_back(mip0);
    image.surfaces.push_back(mip1);
    RenderResourceContext* context = device.new_resource_context();
    context->create(image);
    EXPECT_EQ(image.handle, 0u);  // no kind bits
    CommandMessage message;
    CommandWalk walk(context->stream);
    ASSERT_TRUE(walk.next(message));
    EXPECT_EQ(message.kind, resource_command_create_texture);
    TextureData texture;
    ASSERT_TRUE(read_texture_data(message, texture));
    // One face times two mip levels.
    EXPECT_EQ(texture.surface_count, 2u);
    EXPECT_EQ(texture.surface_table_offset, 44u);
    EXPECT_EQ(texture.description.mip_levels, 2u);
    // The table holds pointers to the surfaces in the order they were pushed; the pixels
    // themselves are not in the message.
    EXPECT_EQ(texture_surface(message, texture, 1), mip1);
    // A table that does not fit its payload is refused.
    CommandMessage short_message = message;
    // The table ends where the payload does, so one byte less cuts into its last entry. Only this
    // copy of the message is shortened; the recorded one still executes below.
    short_message.payload_size -= 1;
    EXPECT_FALSE(read_texture_data(short_message, texture));
    context->release(image);
    run(device, context);
    EXPECT_EQ(device.resource_commands.back().kind, resource_command_release_texture);
}

TEST(RenderResourceContext, OtherKindsRecordNothing) {
    RecordingRenderDevice device;
    // create does not handle kind 7: it returns without recording a command and leaves the handle
    // invalid.
    RenderResource unknown{7, invalid_render_resource_handle};
    BackBufferWrapper back_buffer;
    back_buffer.swap_chain = 0;
    RenderResourceContext* context = device.new_resource_context();
    context->create(unknown);
    context->create(back_buffer);
    EXPECT_TRUE(context->stream.empty());
    EXPECT_EQ(unknown.handle, invalid_render_resource_handle);
    run(device, context);
}

}  // namespace
}  // namespace torven
