// Many guis drawn for the first time in one frame, as a script that builds
// its screen anew each frame makes them: the drawing jobs that record them
// run side by side on the pool, and the GPU resources of every gui are made
// by the render thread alone (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "render/d3d11/command_messages.h"
#include "render/gui_description.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render_test_system.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::set;

// One layer drawn into the back buffer; no shader libraries (the guis make
// their resources whether or not a template draws them).
ConfigTree gui_config() {
    ConfigTree config(default_allocator());
    ConfigTree& depth = config["global_resources"].element(0);
    set(depth["type"], "render_target");
    set(depth["name"], "depth");
    set(depth["depends_on"], "back_buffer");
    set(depth["format"], "DEPTH_STENCIL");
    ConfigTree& layer = config["layer_configs"]["main"].element(0);
    set(layer["name"], "gui");
    set(layer["render_targets"], "back_buffer");
    set(layer["depth_stencil_target"], "depth");
    set(layer["sort"], "FRONT_BACK");
    ConfigTree& view = config["viewports"]["default"];
    set(view["layer_config"], "main");
    set(view["output_rt"], "back_buffer");
    return config;
}

class GuiThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        system.add_render_config("test/guis", gui_config());
        system.start();
        renderer().load_render_config(Id64(String("test/guis")), false);
        renderer().wait_until_idle();
        system.device->create_swap_chain(nullptr, false, 1280, 720);
        renderer().create_render_world(render_world, proxy);
        renderer().register_world(world, render_world);
        viewport = new GameViewport(*renderer().find_viewport_template(name_id("default")));
        create_render_viewport(*proxy, *viewport);
        renderer().wait_until_idle();  // the world's own line drawer is made
    }
    void TearDown() override {
        proxy->destroy_object(viewport->owner);
        renderer().unregister_world(world);
        renderer().wait_until_idle();
        delete viewport;
        renderer().unload_render_config();
        system.remove_render_config("test/guis");
        system.stop();
    }
    RenderInterface& renderer() { return *system.renderer; }

    // A screen gui holding one rectangle (two triangles) on a layer of its
    // own, so each gui has one batch.
    void add_gui(RenderObjectOwner& owner, u32 n) {
        GuiDescription description;
        description.kind = gui_kind_screen;
        description.width = 1280;
        description.height = 720;
        proxy->create_gui(owner, description);
        constexpr u32 vertex_count = 6;
        auto* payload = static_cast<u8*>(RenderWorldProxy::write_state(
            owner, render_object_type_gui, gui_primitive_header_size + vertex_count * sizeof(GuiVertex),
            gui_primitive_message_kind));
        const u32 words[5] = {0, n % 100, vertex_count, gui_primitive_header_size, no_render_handle};
        std::memcpy(payload + 8, words, sizeof words);
        GuiVertex vertices[vertex_count];
        for (u32 i = 0; i < vertex_count; ++i)
            vertices[i] = GuiVertex{{static_cast<f32>(n % 100 + 10 * (i % 2)), 0, static_cast<f32>(n % 50)},
                                    {0, -1, 0}, 0xFFFF0000u, 0, 0};
        std::memcpy(payload + gui_primitive_header_size, vertices, sizeof vertices);
    }

    // Render commands 7 and 6, as Application.render_world posts them.
    void draw() {
        renderer().update_world(world, 1.0f, 1 / 60.0f);
        renderer().render_world(world, nullptr, &viewport->owner, nullptr, 0, -1.0f);
        renderer().wait_until_idle();
    }

    // Three pool workers beside the main and render threads: the drawing
    // jobs of a few hundred guis run on several threads at once.
    test::RenderTestSystem system{3};
    World* world = reinterpret_cast<World*>(&system);  // a key only
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    GameViewport* viewport = nullptr;
};

TEST_F(GuiThreadsTest, ManyNewGuisInOneFrameMakeTheirResourcesOnTheRenderThread) {
    constexpr u32 gui_count = 300, frames = 3;
    std::vector<RenderObjectOwner> guis(gui_count);
    for (u32 frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        const size_t before = system.device->resource_commands.size();
        for (u32 i = 0; i < gui_count; ++i)
            add_gui(guis[i], i);
        draw();
        std::set<RenderResourceHandle> declarations, buffers;
        u32 elsewhere = 0;
        for (size_t i = before; i < system.device->resource_commands.size(); ++i) {
            const test::ResourceCommandRecord& record = system.device->resource_commands[i];
            if (record.kind == resource_command_create_vertex_declaration)
                declarations.insert(record.handle);
            else if (record.kind == resource_command_create_vertex_buffer)
                buffers.insert(record.handle);
            elsewhere += record.thread != renderer().render_thread_id();
        }
        EXPECT_EQ(elsewhere, 0u) << "resource commands executed off the render thread";
        EXPECT_EQ(declarations.size(), gui_count) << "one vertex declaration per gui, each its own handle";
        EXPECT_EQ(buffers.size(), gui_count) << "one vertex buffer per batch, each its own handle";
        EXPECT_EQ(render_world->refused_messages, 0u);

        // The script destroys them; their releases go out with the next frame.
        for (RenderObjectOwner& owner : guis)
            proxy->destroy_object(owner);
    }
    const size_t before = system.device->resource_commands.size();
    draw();
    u32 released = 0;
    for (size_t i = before; i < system.device->resource_commands.size(); ++i) {
        const u32 kind = system.device->resource_commands[i].kind;
        released += kind == resource_command_release_vertex_declaration || kind == resource_command_release_vertex_buffer;
    }
    EXPECT_EQ(released, 2 * gui_count) << "every declaration and vertex buffer of the last guis";
}

}  // namespace
}  // namespace torven
