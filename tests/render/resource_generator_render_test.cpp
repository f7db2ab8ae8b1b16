// Resource generators as the render interface loads, runs and releases them:
// built with the render configuration, run for the layers of every view
// between the layer passes and the drawing jobs, released at unload.

#include <gtest/gtest.h>

#include "render/d3d11/command_messages.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/resource_generator.h"
#include "render_test_system.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

ConfigTree generator_config() {
    ConfigTree config(default_allocator());
    ConfigTree& hdr = config["global_resources"].element(0);
    set(hdr["type"], "render_target");
    set(hdr["name"], "hdr");
    set(hdr["depends_on"], "back_buffer");
    ConfigTree& layers = config["layer_configs"]["main"];
    ConfigTree& opaque = layers.element(0);
    set(opaque["name"], "opaque");
    set(opaque["render_targets"], "back_buffer");
    ConfigTree& post = layers.element(1);
    set(post["name"], "post");
    set(post["render_targets"], "back_buffer");
    set(post["resource_generator"], "post");
    ConfigTree& view = config["viewports"]["default"];
    set(view["layer_config"], "main");
    set(view["output_rt"], "back_buffer");
    // Drawn with an environment material: without an environment only the
    // passes' target groups record.
    ConfigTree& modifiers = config["resource_generators"]["post"]["modifiers"];
    for (u32 i = 0; i < 2; ++i) {
        ConfigTree& pass = modifiers.element(i);
        set(pass["type"], "fullscreen_pass");
        set(pass["material"], "tonemap");
        set(pass["output"], "hdr");
        set(pass["clear_flags"], i == 0 ? "SURFACE" : "DEPTH");
    }
    return config;
}

TEST(GeneratorRenderTest, AViewRunsItsLayersGeneratorsAndUnloadReleasesThem) {
    RenderTestSystem system;
    system.add_render_config("test/generators", generator_config());
    system.start();
    RenderInterface& renderer = *system.renderer;
    renderer.load_render_config(Id64(String("test/generators")), false);
    renderer.wait_until_idle();
    ASSERT_EQ(renderer.resource_generators().entries().size(), 1u);
    auto count = [&](u32 kind) {
        u32 n = 0;
        for (const ResourceCommandRecord& record : system.device->resource_commands)
            n += record.kind == kind;
        return n;
    };
    EXPECT_EQ(count(resource_command_create_vertex_buffer), 2u);

    system.device->create_swap_chain(nullptr, false, 1280, 720);
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    World* world = reinterpret_cast<World*>(&system);  // a key only
    renderer.create_render_world(render_world, proxy);
    renderer.register_world(world, render_world);
    GameViewport viewport(*renderer.find_viewport_template(name_id("default")));
    create_render_viewport(*proxy, viewport);
    renderer.update_world(world, 1.0f, 0.1f);
    renderer.wait_until_idle();
    system.device->dispatched.clear();
    renderer.render_world(world, nullptr, &viewport.owner, nullptr, 0, -1.0f);
    renderer.wait_until_idle();

    // The post layer's group, then each pass's group under its number.
    const u64 post_key = renderer.layer_configs().find(name_id("main"))->layers[1].key;
    std::vector<u32> clears;
    for (const DispatchRecord& record : system.device->dispatched)
        if (record.kind == render_message_clear) {
            EXPECT_EQ(record.key & ~(u64(63) << 46), post_key);
            EXPECT_EQ(record.context, 1u) << "the generator's own context, after the layer passes'";
            clears.push_back(static_cast<u32>(record.key >> 46) & 63);
        }
    EXPECT_EQ(clears, (std::vector<u32>{1, 2}));

    proxy->destroy_object(viewport.owner);
    renderer.unregister_world(world);
    renderer.wait_until_idle();
    renderer.unload_render_config();
    EXPECT_TRUE(renderer.resource_generators().entries().empty());
    EXPECT_EQ(count(resource_command_release_vertex_buffer), 2u);
    EXPECT_EQ(count(resource_command_release_vertex_declaration), 2u);
    system.remove_render_config("test/generators");
    system.stop();
}

}  // namespace
}  // namespace torven::test
