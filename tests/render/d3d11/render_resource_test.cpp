/*
 * Pins down the data layout and the handle scheme of render resources: default field values, byte
 * offsets, how kind and index are packed into a handle, and how indices are handed out and reused.
 * The handle allocator treats freed indices as a stack and takes a new index only when that stack
 * is empty.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "render/d3d11/render_resource.h"
#include "render/d3d11/render_resource_handle_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Measures at run time how many bytes a part lies from the start of its object. It also works for
// base parts and for classes with virtual functions, where the standard does not guarantee
// offsetof.
template <class Record, class Field>
size_t offset_in(const Record& record, const Field& field) {
    return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&record);
}

TEST(RenderResource, RenderTargetStartsAsTheConstructorSays) {
    RenderTarget target(render_resource_kind_render_target);
    EXPECT_EQ(target.type, 1u);
    EXPECT_EQ(target.handle, invalid_render_resource_handle);
    EXPECT_EQ(target.format, 15u);
    EXPECT_EQ(target.image_type, 0u);
    EXPECT_EQ(target.swap_chain, -1);
    EXPECT_EQ(target.sample_count, 1u);
    EXPECT_EQ(target.sample_quality, 0u);
    for (f32 c : target.clear_color)
        EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(target.multisampled, 0);
    EXPECT_EQ(target.hint_needs_clearing, 0);
    EXPECT_EQ(DependentRenderTarget().type, 2u);
    EXPECT_EQ(BackBufferWrapper().type, 3u);
}

TEST(RenderResource, FieldOffsetsFollowTheLayoutNote) {
    DependentRenderTarget target;
    RenderResource& head = target;
    // The base part does not start at the object's own address. Going from RenderResource to a
    // derived type therefore needs static_cast; reinterpret_cast would be 8 bytes off.
    EXPECT_EQ(offset_in(target, head), 8u);  // after the vtable
    EXPECT_EQ(offset_in(target, target.format), 16u);
    EXPECT_EQ(offset_in(target, target.swap_chain), 40u);
    EXPECT_EQ(offset_in(target, target.clear_color), 52u);
    EXPECT_EQ(offset_in(target, target.hint_needs_clearing), 69u);
    EXPECT_EQ(offset_in(target, target.depends_on), 72u);
    EXPECT_EQ(offset_in(target, target.height_align), 92u);
    VertexBufferDescription vertices{};
    EXPECT_EQ(offset_in(vertices, vertices.stride), 20u);
    EXPECT_EQ(offset_in(vertices, vertices.data_from_owner), 24u);
    EXPECT_EQ(offset_in(vertices, vertices.source), 32u);
    VertexDeclarationDescription declaration{};
    EXPECT_EQ(offset_in(declaration, declaration.elements[1].semantic), 28u);
    EXPECT_EQ(offset_in(declaration, declaration.element_count), 328u);
}

TEST(RenderResource, HandlesCarryTheKindExceptForTextures) {
    EXPECT_EQ(make_render_resource_handle(7, render_resource_kind_texture), 7u);
    // The top byte holds the kind, here 5, and the low 24 bits the index. A texture adds no kind
    // bits, so its handle equals its index.
    EXPECT_EQ(make_render_resource_handle(7, render_resource_kind_vertex_buffer), 0x05000007u);
    EXPECT_EQ(render_resource_index(0x05000007u), 7u);
}

TEST(RenderResource, DeclarationNamesItsSemantics) {
    VertexDeclarationDescription declaration{};
    declaration.type = render_resource_kind_vertex_declaration;
    // The first number of an element is an index into vertex_semantic_names, so changing the order
    // of that table would change the meaning of existing declarations.
    declaration.elements[0] = {0, 2, 0, 0, 0};  // POSITION, three floats
    declaration.elements[1] = {1, 2, 0, 0, 0};  // NORMAL
    declaration.elements[2] = {4, 1, 0, 0, 0};  // TEXCOORD, two floats
    declaration.element_count = 3;
    const char* expected[] = {"POSITION", "NORMAL", "TEXCOORD"};
    for (u32 i = 0; i < 3; ++i)
        EXPECT_STREQ(vertex_semantic_names[declaration.elements[i].semantic], expected[i]);
}

TEST(RenderResourceHandleAllocator, ReusesTheLastFreedIndexFirst) {
    RenderResourceHandleAllocator handles(default_allocator());
    RenderResourceHandle a = handles.acquire(render_resource_kind_texture);
    RenderResourceHandle b = handles.acquire(render_resource_kind_vertex_buffer);
    RenderResourceHandle c = handles.acquire(render_resource_kind_shader);
    // 0 is a valid handle, that of the first texture, so code must compare with the invalid value
    // and not with zero.
    EXPECT_EQ(a, 0u);
    handles.release(a);
    handles.release(b);
    handles.release(c);
    // Whatever kinds are asked for, the indices come back as c, b, a.
    EXPECT_EQ(handles.acquire(render_resource_kind_index_buffer), make_render_resource_handle(2, 6));
    EXPECT_EQ(handles.acquire(render_resource_kind_texture), 1u);
    EXPECT_EQ(handles.acquire(render_resource_kind_render_target), make_render_resource_handle(0, 1));
    // The three freed indices are used up, so these calls take 3 and 4 as new ones and the next
    // gets 5.
    for (u32 i = 3; i < 5; ++i)
        handles.acquire(render_resource_kind_texture);
    EXPECT_EQ(handles.acquire(render_resource_kind_render_target), 0x01000005u);
    handles.release(invalid_render_resource_handle);  // ignored
    // Had the invalid handle gone onto the free stack, its index would come back here instead of
    // 6.
    EXPECT_EQ(handles.acquire(render_resource_kind_texture), 6u);
}

TEST(RenderResourceHandleAllocator, RefusesHandlesOnceEveryIndexIsLive) {
    RenderResourceHandleAllocator handles(default_allocator());
    RenderResourceHandle last = 0;
    // Takes the indices 0 to 0xFFFFFE without freeing one, so 0xFFFFFF itself is not handed out.
    for (u32 i = 0; i < RenderResourceHandleAllocator::index_count; ++i)
        last = handles.acquire(render_resource_kind_shader);
    EXPECT_EQ(last, make_render_resource_handle(0xFFFFFE, render_resource_kind_shader));
    // Running out is reported through the invalid handle, and the allocator stays usable: one
    // release lets the next acquire succeed.
    EXPECT_EQ(handles.acquire(render_resource_kind_shader), invalid_render_resource_handle);
    handles.release(last);
    // An index is not tied to a kind. Freed as a shader, it returns as a texture without kind
    // bits.
    EXPECT_EQ(handles.acquire(render_resource_kind_texture), 0xFFFFFEu);
}

}  // namespace
}  // namespace torven
