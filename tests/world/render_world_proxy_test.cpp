#include <gtest/gtest.h>

#include "render/material.h"
#include "render/render_material.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "support/memory_environment.h"
#include "support/world_doubles.h"

namespace torven {
namespace {

struct ProxyTest : ::testing::Test {
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ProxyTest() { proxy.exchange_frame(&frame); }
    void create_camera(RenderObjectOwner& owner) { proxy.create_camera(owner, no_render_handle, 0, CameraState{}); }
};

// A released handle is free at the first end_frame after six frames have
// been handed over, the one carrying its destruction included; end_frame
// calls alone (world steps, update_unit) never free it.
TEST_F(ProxyTest, ReleasedHandleReturnsAfterSixFramesHandedOver) {
    test::FrameConsumer render(proxy);
    auto hand_over = [&] {
        render.apply();
        proxy.exchange_frame(proxy.exchange_frame(nullptr));
    };
    RenderObjectOwner a, b, c, d;
    create_camera(a);
    EXPECT_EQ(a.render_handle, 0u);
    EXPECT_EQ(a.frame_slot, proxy.frame_slot());
    proxy.destroy_object(a);
    for (int call = 0; call < 10; ++call)
        proxy.end_frame();
    create_camera(b);
    EXPECT_EQ(b.render_handle, 1u) << "end_frame calls alone: a fresh handle";
    for (int frame = 0; frame < 5; ++frame)
        hand_over();
    proxy.end_frame();
    create_camera(c);
    EXPECT_EQ(c.render_handle, 2u) << "after 5 hand-overs: a fresh handle";
    hand_over();
    create_camera(d);
    EXPECT_EQ(d.render_handle, 3u) << "the sixth hand-over frees it only at the next end_frame";
    proxy.end_frame();
    RenderObjectOwner e;
    create_camera(e);
    EXPECT_EQ(e.render_handle, 0u) << "the released handle";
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
    for (int twice = 0; twice < 2; ++twice) {
        create_render_material(proxy, m1);
        create_render_material(proxy, m2);
        proxy.create_mesh_object(mesh, MeshDescription{}, materials, 2);
    }
    const test::FrameConsumer::Seen seen = render.apply();
    EXPECT_EQ(seen.created_types, (std::vector<u32>{5, 5, 2}));
    proxy.destroy_mesh(mesh, materials, 2);
    EXPECT_EQ(render.apply().destructions, 3u);
    EXPECT_EQ(objects.live_blocks(), 0u);
}

TEST_F(ProxyTest, ResetKeepsBlocksAndLeavesOneInUse) {
    frame.reserve_blocks(3);
    frame.block(3).write_message(0, 4);
    EXPECT_EQ(frame.blocks_in_use, 4u);
    frame.reset();
    EXPECT_EQ(frame.blocks().size(), 4u);
    EXPECT_EQ(frame.blocks_in_use, 1u);
    EXPECT_TRUE(frame.block(3).empty());
}

}  // namespace
}  // namespace torven
