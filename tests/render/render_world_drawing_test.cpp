// A world drawn through the render interface as the game asks for it
// (update, then render into swap chain 0) on the recording device: the layer
// passes, what culling keeps, and the camera the view was drawn with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "render/render_line_object_drawer.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "render_world_drawing_fixture.h"

namespace torven {
namespace {

using RenderWorldDrawingTest = test::RenderWorldDrawingFixture;
using test::translated;

TEST_F(RenderWorldDrawingTest, AnEmptyWorldStillDispatchesTheLayerPasses) {
    const std::vector<test::DispatchRecord>& dispatched = draw(nullptr);
    // Per layer, in key order: viewport, eight colour slots, depth-stencil,
    // resolve budget; all in the layer's sort group.
    ASSERT_EQ(dispatched.size(), 2u * 11u);
    for (u32 layer = 0; layer < 2; ++layer) {
        const test::DispatchRecord* first = &dispatched[layer * 11];
        EXPECT_EQ(first->kind, render_message_set_viewports);
        for (u32 i = 0; i < 11; ++i) {
            EXPECT_EQ(first[i].key, layer_key(layer)) << layer << " " << i;
            EXPECT_EQ(first[i].group, 1u);
        }
        EXPECT_EQ(first[9].kind, render_message_set_depth_stencil_target);
        EXPECT_EQ(first[10].kind, render_message_set_copy_count);
    }
    EXPECT_TRUE(render_world->main_results.empty());
    EXPECT_EQ(system.device->context_count(), 1u) << "only the first context was taken, and given back";
}

TEST_F(RenderWorldDrawingTest, CullingKeepsVisibleMeshesInsideTheViewAndNeverCulledOnes) {
    // The default camera stands at the origin looking along +y.
    add_graph({translated(0, 10, 0), translated(0, -10, 0), translated(300, 10, 0), translated(0, 20, 0),
               translated(0, 20000, 0)});
    add_mesh(0, culling_main_set);                         // 0: in view
    add_mesh(1, culling_main_set);                         // 1: behind the camera
    add_mesh(2, culling_main_set);                         // 2: far to the side
    add_mesh(3, culling_main_set);                         // 3: in view, made invisible
    add_mesh(1, culling_main_set | culling_never_culled);  // 4: behind, never culled
    add_mesh(4, culling_main_set);                         // 5: past the far plane
    add_mesh(0, culling_shadow_set);                       // 6: shadow set only
    set_visible(3, culling_main_set, false);
    draw(nullptr);
    EXPECT_EQ(kept_indices(), mesh_indices({0, 4}));

    // Visible again, seen from a camera on node 1: mesh 1's box holds its eye.
    set_visible(3, culling_main_set, true);
    CameraState state;
    state.far_range = 100;
    proxy->create_camera(camera, graph.render_handle, 1, state);
    draw(&camera);
    EXPECT_EQ(kept_indices(), mesh_indices({0, 1, 3, 4}));
}

TEST_F(RenderWorldDrawingTest, TheCameraTakesTheTargetsAspectUnlessOneIsGiven) {
    add_graph({translated(0, 0, 0)});
    proxy->create_camera(camera, graph.render_handle, 0, CameraState{});
    struct Case {
        f32 given;
        f32 expected;
    };
    for (const Case& c : {Case{-1.0f, 1280.0f / 720.0f}, Case{2.0f, 2.0f}}) {
        draw(&camera, c.given);
        const auto* drawn = static_cast<RenderCamera*>(render_world->object(camera.render_handle));
        EXPECT_FLOAT_EQ(drawn->aspect, c.expected);
        EXPECT_FLOAT_EQ(drawn->width, 1280.0f);
        EXPECT_FLOAT_EQ(drawn->height, 720.0f);
    }
}

// The render world's own lines: those added to its debug lines before a
// render are gone by the time it draws, its permanent lines are drawn by
// every render (one line list in the opaque layer, after everything the
// render job recorded) until they are removed.
TEST_F(RenderWorldDrawingTest, TheWorldsOwnLinesAreDrawnByEachRenderWhileTheyHaveLines) {
    const ShaderResources* lines = renderer().shader_manager().find_template_resources(name_id("line_object"));
    ASSERT_NE(lines, nullptr);
    renderer().wait_until_idle();
    ASSERT_NE(render_world->permanent_lines(), nullptr) << "made when the world was registered";
    const auto line_draws = [&](const std::vector<test::DispatchRecord>& dispatched) {
        std::vector<const test::DispatchRecord*> draws;
        for (const test::DispatchRecord& record : dispatched)
            if (record.kind == render_message_draw && record.shader == lines->handle)
                draws.push_back(&record);
        return draws;
    };
    // The render thread is idle between the commands: the test plays it.
    render_world->debug_lines()->add_line(0xFFFF0000u, Vector3{0, 5, 0}, Vector3{1, 5, 0});
    EXPECT_TRUE(line_draws(draw(nullptr)).empty()) << "emptied at the start of the render";
    render_world->permanent_lines()->add_line(0xFF00FF00u, Vector3{0, 5, 0}, Vector3{0, 5, 1});
    render_world->permanent_lines()->add_line(0xFF00FF00u, Vector3{0, 5, 1}, Vector3{1, 5, 1});
    for (int render = 0; render < 2; ++render) {
        const std::vector<test::DispatchRecord>& dispatched = draw(nullptr);
        const std::vector<const test::DispatchRecord*> draws = line_draws(dispatched);
        ASSERT_EQ(draws.size(), 1u) << render;
        u32 last_context = 0;
        for (const test::DispatchRecord& record : dispatched)
            last_context = std::max(last_context, record.context);
        EXPECT_EQ(draws[0]->context, last_context) << "the last context";
        EXPECT_EQ(render_world->line_drawer()->line_count(), 2u) << render;
        EXPECT_EQ(render_world->line_drawer()->vertex_count(), 4u) << render;
    }
    render_world->permanent_lines()->reset();
    EXPECT_TRUE(line_draws(draw(nullptr)).empty());
    EXPECT_EQ(render_world->line_drawer()->line_count(), 0u);
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

// Draw items of one dispatch: {layer number, depth bits, object} per pass.
struct DrawItem {
    u64 layer;
    u32 depth_bits;
    u64 pass_bits;
};

TEST_F(RenderWorldDrawingTest, EveryVisiblePassDrawsInItsLayerAtItsDepth) {
    add_graph({translated(0, 10, 0), translated(300, 10, 0), translated(0, -10, 0), translated(0, 50, 0)});
    add_mesh(0, culling_main_set);                                   // 0: both passes
    add_mesh(1, culling_main_set);                                   // 1: culled
    add_mesh(0, culling_main_set);                                   // 2: invisible
    add_mesh(2, culling_main_set | culling_never_culled);            // 3: behind, never culled
    add_mesh(3, culling_main_set, "opaque");                         // 4: the opaque pass only
    set_visible(2, culling_main_set, false);
    const std::vector<test::DispatchRecord>& dispatched = draw(nullptr);

    const ShaderResources* both = renderer().shader_manager().find_template_resources(name_id("both"));
    const ShaderResources* opaque = renderer().shader_manager().find_template_resources(name_id("opaque"));
    ASSERT_NE(both, nullptr);
    ASSERT_NE(opaque, nullptr);
    const u32 slot = renderer().layer_configs().find(name_id("main"))->index;
    // The default camera's near plane is y = 0.1 and its far range 1000.
    auto depth_of = [](f32 y) { return static_cast<u32>(std::clamp((y - 0.1f) / 1000.0f, 0.0f, 1.0f) * 65536.0f); };
    struct Expected {
        const ShaderResources* shader;
        u32 pass;
        f32 y;
    };
    // Sorted by key: the opaque layer front to back, then the glass layer
    // back to front.
    const Expected expected[] = {{both, 0, -10}, {both, 0, 10}, {opaque, 0, 50}, {both, 1, 10}, {both, 1, -10}};
    std::vector<const test::DispatchRecord*> draws;
    for (const test::DispatchRecord& record : dispatched)
        if (record.kind == render_message_draw)
            draws.push_back(&record);
    ASSERT_EQ(draws.size(), std::size(expected));
    for (u32 i = 0; i < draws.size(); ++i) {
        const Expected& e = expected[i];
        const ShaderPassLayer& pass = e.shader->passes[e.pass].layers[slot];
        const u64 key = draws[i]->key;
        EXPECT_EQ(draws[i]->shader, e.shader->handle) << i;
        EXPECT_EQ(key >> layer_key_shift, e.pass + 1u) << i << ": the pass's layer";
        EXPECT_EQ(key & ~(0xFFFFFFFFull << 3), pass.key) << i << ": layer and pass bits";
        const u32 depth = static_cast<u32>(key >> 3);
        EXPECT_EQ(depth, e.pass == 0 ? depth_of(e.y) : ~depth_of(e.y)) << i;
    }
    // The layer passes still run first in each layer.
    EXPECT_EQ(dispatched.front().kind, render_message_set_viewports);

    // The view's frame values reached the shared buffers.
    const SharedConstantBuffer* frame = renderer().shader_manager().shared_buffer(name_id("frame"));
    ASSERT_NE(frame, nullptr);
    f32 values[4];
    std::memcpy(values, frame->data, sizeof values);
    EXPECT_FLOAT_EQ(values[0], 1.0f) << "the world's time";
    EXPECT_FLOAT_EQ(values[2], 1280.0f);
    EXPECT_FLOAT_EQ(values[3], 720.0f);
}

}  // namespace
}  // namespace torven
