// A world drawn through the render interface as the game asks for it
// (update, then render into swap chain 0) on the recording device: the layer
// passes, what culling keeps, and the camera the view was drawn with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "content/shader_library_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource_context.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_interface.h"
#include "render/render_line_object_drawer.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "render_test_system.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::add_resource;
using test::set;

ConfigTree& add_layer(ConfigTree& list, const char* name, const char* sort) {
    ConfigTree& entry = list.element(list.type == ConfigTree::type_array ? list.array.size() : 0);
    set(entry["name"], name);
    set(entry["render_targets"], "back_buffer");
    set(entry["depth_stencil_target"], "depth");
    set(entry["sort"], sort);
    return entry;
}

ConfigTree drawing_config() {
    ConfigTree config(default_allocator());
    ConfigTree& depth = config["global_resources"].element(0);
    set(depth["type"], "render_target");
    set(depth["name"], "depth");
    set(depth["depends_on"], "back_buffer");
    set(depth["format"], "DEPTH_STENCIL");
    ConfigTree& layers = config["layer_configs"]["main"];
    add_layer(layers, "opaque", "FRONT_BACK");
    add_layer(layers, "glass", "BACK_FRONT");
    ConfigTree& view = config["viewports"]["default"];
    set(view["layer_config"], "main");
    set(view["output_rt"], "back_buffer");
    set(config["shader_libraries"].element(0), "test/shaders");
    return config;
}

// Templates without programs: "both" draws a pass in each layer, "opaque"
// and "line_object" one in the first; selectors of the same names pick them.
std::vector<std::uint8_t> library_bytes() {
    content::ShaderLibraryDesc desc;
    for (const char* name : {"both", "opaque", "line_object"}) {
        content::TemplateDesc shader;
        shader.name = name;
        shader.buffers = {
            content::ConstantBufferDesc{
                "object", false, {content::ShaderVariableDesc{"world", content::ShaderValueType::matrix, 0}}},
            content::ConstantBufferDesc{"frame",
                                        true,
                                        {content::ShaderVariableDesc{"time", content::ShaderValueType::scalar, 0},
                                         content::ShaderVariableDesc{"back_buffer_size",
                                                                     content::ShaderValueType::vector2, 0}}}};
        for (const char* layer : {"opaque", "glass"}) {
            if (std::string(name) != "both" && std::string(layer) == "glass")
                continue;
            content::PassDesc pass;
            pass.layer = layer;
            shader.passes.push_back(pass);
        }
        desc.templates.push_back(shader);
        desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(content::write_shader_library(desc, bytes, &why)) << why;
    return bytes;
}

Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

class RenderWorldDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        add_resource(system.manager, "shader_library", "test/library", library_bytes(), &load_shader_library_callback);
        add_resource(system.manager, "shader_library_group", "test/shaders",
                     content::write_shader_library_group({"test/library"}), &load_shader_library_group_callback);
        system.add_render_config("test/drawing", drawing_config());
        system.start();
        renderer().load_render_config(Id64(String("test/drawing")), false);
        renderer().wait_until_idle();
        system.device->create_swap_chain(nullptr, false, 1280, 720);
        renderer().create_render_world(render_world, proxy);
        renderer().register_world(world, render_world);
        viewport = new GameViewport(*renderer().find_viewport_template(name_id("default")));
        create_render_viewport(*proxy, *viewport);
    }
    void TearDown() override {
        proxy->destroy_object(viewport->owner);
        for (u32 i = 0; i < meshes.size(); ++i) {
            RenderObjectOwner* owner = &materials[i]->owner;
            proxy->destroy_mesh(meshes[i], &owner, 1);
        }
        if (camera.render_handle != no_render_handle)
            proxy->destroy_object(camera);
        if (graph.render_handle != no_render_handle)
            proxy->destroy_object(graph);
        renderer().unregister_world(world);
        renderer().wait_until_idle();
        delete viewport;
        renderer().unload_render_config();
        system.remove_render_config("test/drawing");
        system.manager.unload(resource_type_id("shader_library_group"), Id64(String("test/shaders")), system.manager);
        system.manager.unload(resource_type_id("shader_library"), Id64(String("test/library")), system.manager);
        for (Material* material : materials)
            delete material;
        system.stop();
    }
    RenderInterface& renderer() { return *system.renderer; }

    // A graph whose node i stands at positions[i].
    void add_graph(const std::vector<Matrix4x4>& nodes) {
        proxy->create_scene_graph(graph, static_cast<u32>(nodes.size()), nodes.data());
    }
    // A mesh of one batch drawn with a material of the named selector.
    void add_mesh(u32 node, u32 culling_flags, const char* shader = "both") {
        meshes.emplace_back();
        materials.push_back(new Material(default_allocator()));
        materials.back()->shader = name_id(shader);
        create_render_material(*proxy, *materials.back());
        MeshDescription description{graph.render_handle, node, culling_flags, {-1, -1, -1}, {1, 1, 1}};
        const MeshBatchDescription batch{0, 0, 12, 0};
        description.geometry = &geometry;
        description.batches = &batch;
        description.batch_count = 1;
        RenderObjectOwner* owner = &materials.back()->owner;
        proxy->create_mesh_object(meshes.back(), description, &owner, 1);
    }
    void set_visible(u32 mesh, u32 flags, bool visible) {
        u8* payload = static_cast<u8*>(
            RenderWorldProxy::write_state(meshes[mesh], render_object_type_mesh_object, visibility_message_size));
        std::memcpy(payload + 8, &flags, 4);
        payload[12] = visible ? 1 : 0;
    }
    // One frame as the game sends it; the dispatched messages.
    const std::vector<test::DispatchRecord>& draw(const RenderObjectOwner* with_camera, f32 aspect = -1.0f) {
        renderer().update_world(world, 1.0f, 0.1f);
        renderer().wait_until_idle();
        system.device->dispatched.clear();
        renderer().render_world(world, with_camera, &viewport->owner, nullptr, 0, aspect);
        renderer().wait_until_idle();
        return system.device->dispatched;
    }
    std::vector<u32> kept_indices() const {
        std::vector<u32> out;
        for (const CullObject& record : render_world->main_results)
            out.push_back(record.object_index);
        return out;
    }
    std::vector<u32> mesh_indices(std::initializer_list<u32> numbers) const {
        std::vector<u32> out;
        for (u32 number : numbers)
            out.push_back(render_world->object_index(meshes[number].render_handle));
        return out;
    }
    u64 layer_key(u32 layer) {
        return renderer().layer_configs().find(name_id("main"))->layers[layer].key;
    }

    test::RenderTestSystem system;
    World* world = reinterpret_cast<World*>(&system);  // a key only
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    GameViewport* viewport = nullptr;
    RenderObjectOwner graph;
    RenderObjectOwner camera;
    std::deque<RenderObjectOwner> meshes;
    std::vector<Material*> materials;
    MeshGeometry geometry{};
};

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
    add_graph({at(0, 10, 0), at(0, -10, 0), at(300, 10, 0), at(0, 20, 0), at(0, 20000, 0)});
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
    add_graph({at(0, 0, 0)});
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
    add_graph({at(0, 10, 0), at(300, 10, 0), at(0, -10, 0), at(0, 50, 0)});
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
