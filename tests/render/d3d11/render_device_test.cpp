/*
 * Exercises the render device through a recording implementation: pooling of render contexts, swap
 * chains with their own copies of dependent render targets, size totals and dispatch. Dependent
 * targets act as templates: creating one through a resource context registers it, and each swap
 * chain gets its own copy in a row numbered like the chain. find_render_target maps a template and
 * a row to that copy, with row -1 meaning the active chain. Resource contexts go through one cycle
 * here: obtain, record, execute, free.
 */
#include <gtest/gtest.h>

#include "render/draw_batch.h"
#include "render/layer_config.h"
#include "render/shader_binding.h"
#include "render/texture_image.h"
#include "support/memory_environment.h"
#include "support/recording_render_device.h"

namespace torven {
namespace {

using test::RecordingRenderDevice;

// Builds a template half as wide and half as high as its source. It keeps only the pointer, so the
// source must outlive the template.
DependentRenderTarget half_size_of(RenderResource* source) {
    DependentRenderTarget target;
    target.format = texture_format_hdr_accumulation;
    target.depends_on = source;
    target.w_scale = 0.5f;
    target.h_scale = 0.5f;
    return target;
}

TEST(RenderDevice, ContextPoolIsAStack) {
    RecordingRenderDevice device;
    RenderContext* a = device.acquire_render_context();
    RenderContext* b = device.acquire_render_context();
    EXPECT_NE(a, b);
    // Leaves b in a used state, with an open group and a changed index, so the checks after reuse
    // prove that it was reset.
    b->begin_sort_group(1);
    b->shader_context_index = 1;
    device.release_render_context(a);
    device.release_render_context(b);
    EXPECT_EQ(device.acquire_render_context(), b);
    EXPECT_TRUE(b->items.empty());
    EXPECT_TRUE(b->stream.empty());
    EXPECT_EQ(b->shader_context_index, 0u);
    EXPECT_EQ(device.acquire_render_context(), a);
    EXPECT_EQ(device.context_count(), 2u);
    // Both pooled contexts are in use again, so this call has to make a third.
    RenderContext* c = device.acquire_render_context();
    EXPECT_EQ(device.context_count(), 3u);
    device.release_render_context(a);
    device.release_render_context(b);
    device.release_render_context(c);
}

TEST(RenderDevice, SwapChainRowsResolveTheirOwnCopies) {
    RecordingRenderDevice device;
    BackBufferWrapper* placeholder = &device.placeholder();
    DependentRenderTarget early = half_size_of(placeholder);
    DependentRenderTarget late = half_size_of(placeholder);
    RenderTarget plain(render_resource_kind_render_target);
    // Names chain 0, yet the target still resolves to itself for rows 1 and 7 below. The row
    // matters to templates and the placeholder, not to this one.
    plain.swap_chain = 0;
    TextureImage texture(default_allocator());

    // Before any swap chain, a template has no copy and gets no handle.
    RenderResourceContext* context = device.new_resource_context();
    context->create(early);
    // The template is remembered all the same: early gets its copies when the two chains are
    // created below.
    EXPECT_EQ(early.handle, invalid_render_resource_handle);
    EXPECT_EQ(device.find_render_target(&early, -1), nullptr);
    EXPECT_EQ(device.find_render_target(placeholder, -1), nullptr);
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);

    const u32 first = device.create_swap_chain(nullptr, false, 1280, 720);
    const u32 second = device.create_swap_chain(nullptr, false, 640, 480);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    context = device.new_resource_context();
    context->create(late);  // copies for both existing swap chains at once
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);

    for (DependentRenderTarget* target : {&early, &late}) {
        RenderResource* copies[2] = {device.find_render_target(target, 0), device.find_render_target(target, 1)};
        ASSERT_NE(copies[0], nullptr);
        ASSERT_NE(copies[1], nullptr);
        EXPECT_NE(copies[0], copies[1]);
        for (i32 row = 0; row < 2; ++row) {
            // The copy is itself a dependent target, as its type shows, so the cast to the derived
            // type holds.
            auto* copy = static_cast<DependentRenderTarget*>(copies[row]);
            EXPECT_EQ(copy->type, render_resource_kind_dependent_render_target);
            // The top byte of the handle says plain render target even though the type field says
            // dependent render target. Code that switches on one must not expect the other.
            EXPECT_EQ(copy->handle >> 24, render_resource_kind_render_target);
            EXPECT_EQ(copy->swap_chain, row);
            EXPECT_EQ(copy->w_scale, 0.5f);
            // The copy keeps pointing at the placeholder, not at the back buffer of its own row.
            EXPECT_EQ(copy->depends_on, placeholder);
        }
    }
    // The placeholder follows the active swap chain.
    EXPECT_EQ(device.find_render_target(placeholder, -1), device.back_buffer(0));
    device.set_active_swap_chain(1);
    EXPECT_EQ(device.find_render_target(placeholder, -1), device.back_buffer(1));
    EXPECT_EQ(device.find_render_target(&early, -1), device.find_render_target(&early, 1));
    // An explicit row wins over the active chain, which is 1 by now.
    EXPECT_EQ(device.find_render_target(placeholder, 0), device.back_buffer(0));
    // Textures and ordinary targets resolve to themselves.
    EXPECT_EQ(device.find_render_target(&texture, -1), &texture);
    EXPECT_EQ(device.find_render_target(&plain, 1), &plain);
    EXPECT_EQ(device.find_render_target(&plain, 7), &plain);
    // Unlike the plain target, the placeholder has nothing to return for a row that does not
    // exist.
    EXPECT_EQ(device.find_render_target(placeholder, 7), nullptr);

    Array<RenderResource*> targets(default_allocator());
    device.collect_swap_chain_targets(targets, 1);
    EXPECT_EQ(targets.size(), 3u);
    // A row that does not exist appends nothing and does not clear what the array already holds.
    device.collect_swap_chain_targets(targets, 5);
    EXPECT_EQ(targets.size(), 3u);

    // Each copy was created on execution: 2 when the chains came, 2 for late.
    u32 created = 0;
    // The comparison adds 0 or 1. The back buffers do not show up in this sum, since they are not
    // made by this command.
    for (const auto& record : device.resource_commands)
        created += record.kind == resource_command_create_render_target;
    EXPECT_EQ(created, 4u);

    // Releasing a template releases its copy in every row.
    context = device.new_resource_context();
    context->release(early);
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
    EXPECT_EQ(device.find_render_target(&early, 0), nullptr);
    EXPECT_EQ(device.find_render_target(&early, 1), nullptr);
    EXPECT_EQ(device.resource_commands.back().kind, resource_command_release_render_target);
    // Templates are counted, not copies: late remains, with one copy in each of the two rows.
    EXPECT_EQ(device.dependent_target_count(), 1u);
}

TEST(RenderDevice, RegisteringATemplateTwiceKeepsOneCopy) {
    RecordingRenderDevice device;
    // One chain means one copy per template, so a duplicate would show up as a second command.
    device.create_swap_chain(nullptr, false);
    DependentRenderTarget target = half_size_of(&device.placeholder());
    RenderResourceContext* context = device.new_resource_context();
    context->create(target);
    context->create(target);
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
    EXPECT_EQ(device.dependent_target_count(), 1u);
    EXPECT_EQ(device.resource_commands.size(), 1u);
}

// What a swap chain of a size takes: its two buffers and each template's
// copy, sized from the back buffer, from another template or from a fixed
// target, with its format (its own, else its base's), scale and alignment.
TEST(RenderDevice, SwapChainBytesSizeEveryTemplateAsTheDeviceDoes) {
    RecordingRenderDevice device;
    // Two buffers of 1000 x 500 pixels at 4 bytes: 4,000,000 bytes.
    const u64 buffers = 2ull * 1000 * 500 * 4;
    EXPECT_EQ(device.swap_chain_bytes(1000, 500), buffers);

    DependentRenderTarget half = half_size_of(&device.placeholder());  // 500 x 250, 8 bytes
    DependentRenderTarget quarter = half_size_of(&half);               // 250 x 125 of half's format
    // An unknown format makes the target take the 8-byte format of half. The scales multiply along
    // the chain, so the width goes from 1000 to 500 to 250.
    quarter.format = texture_format_unknown;
    DependentRenderTarget aligned;
    aligned.format = texture_format_r32g32b32a32f;  // 16 bytes
    aligned.depends_on = &device.placeholder();
    aligned.width_align = 64;  // 1000 -> 1024
    RenderTarget fixed(render_resource_kind_render_target);
    fixed.format = texture_format_r8g8b8a8;
    fixed.width = 64;
    fixed.height = 32;
    fixed.faces = 6;
    // Its base has a fixed size, so its share, 64 * 32 * 6 * 4 = 49,152 bytes, does not depend on
    // the swap chain size.
    DependentRenderTarget of_fixed;  // 64 x 32, six faces, of its format
    of_fixed.depends_on = &fixed;
    // No swap chain exists here, so this only registers the templates; swap_chain_bytes works from
    // the size passed in.
    RenderResourceContext* context = device.new_resource_context();
    for (DependentRenderTarget* target : {&half, &quarter, &aligned, &of_fixed})
        context->create(*target);
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
    // 4,000,000 + 1,000,000 + 250,000 + 8,192,000 + 49,152 = 13,491,152 bytes.
    EXPECT_EQ(device.swap_chain_bytes(1000, 500),
              buffers + 500ull * 250 * 8 + 250ull * 125 * 8 + 1024ull * 500 * 16 + 64ull * 32 * 6 * 4);
}

TEST(RenderDevice, DispatchRunsItemsByKey) {
    RecordingRenderDevice device;
    LayerConfig config(default_allocator());
    ShaderPassKeys pass{};
    // Without depth bits the final key is just the caller's key with bit 0 set, which makes the
    // order easy to predict.
    pass.layers[0] = {sort_mode_nothing, 1};
    ShaderPassTable shader{};
    shader.type = render_resource_kind_shader;
    shader.pass_count = 1;
    shader.passes = &pass;
    RenderContext* contexts[2] = {device.acquire_render_context(), device.acquire_render_context()};
    // The right order switches between the contexts. Sorting each context alone and joining the
    // results would give shaders 1, 0, 2, 3 instead of 1, 2, 3, 0.
    const u64 keys[2][2] = {{5ull << 4, 1ull << 63}, {1ull << 4, 3ull << 4}};
    for (u32 c = 0; c < 2; ++c) {
        contexts[c]->set_layer(&config, nullptr);
        for (u32 i = 0; i < 2; ++i) {
            // One shader table serves four draws, so its handle must be read while recording. The
            // index c * 2 + i identifies the draw after dispatch.
            shader.handle = make_render_resource_handle(c * 2 + i, render_resource_kind_shader);
            contexts[c]->render(DrawBatch{}, ShaderBinding{&shader, nullptr}, keys[c][i]);
        }
    }
    device.dispatch(2, contexts);
    // Bit 63 first, then 1, 3, 5 (the pass key adds 1 to each).
    ASSERT_EQ(device.dispatched.size(), 4u);
    const u32 shaders[] = {1, 2, 3, 0};
    const u32 owners[] = {0, 1, 1, 0};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(render_resource_index(device.dispatched[i].shader), shaders[i]);
        EXPECT_EQ(device.dispatched[i].context, owners[i]);
    }
    device.release_render_context(contexts[0]);
    device.release_render_context(contexts[1]);
}

}  // namespace
}  // namespace torven
