/*
 * Builds a small rendering setup for each test and takes it down again, with helpers that turn a
 * few calls into a drawn scene. The configuration and shader bytes made by the free functions go
 * into the resource manager before the renderer starts, and the renderer then loads the
 * configuration by name. Helpers create objects through the proxy, and draw runs one update and
 * one render, leaving its messages in the device's list. The test thread shares the renderer,
 * world and device with the render thread, so waits until idle stand between sending work and
 * reading or freeing what it touches.
 */
#pragma once
// A world drawn through the render interface as the game asks for it
// (update, then render into swap chain 0) on the recording device: a render
// configuration of two layers ("opaque" FRONT_BACK, "glass" BACK_FRONT) into
// the back buffer with a depth target, templates "both", "opaque" and
// "line_object" without programs, a registered world with a viewport, and
// helpers that add a scene graph and meshes.
//
//   class MyTest : public test::RenderWorldDrawingFixture {};
//   add_graph({translated(0, 10, 0)}); add_mesh(0, culling_main_set); draw(nullptr);

#include <gtest/gtest.h>

#include <cstring>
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
#include "support/translated.h"

namespace torven::test {

inline ConfigTree& add_layer(ConfigTree& list, const char* name, const char* sort) {
    // Appends: a list that is not yet an array has its first entry at 0, and later ones go at the
    // current size. Two calls on an empty list fill 0 and then 1.
    ConfigTree& entry = list.element(list.type == ConfigTree::type_array ? list.array.size() : 0);
    set(entry["name"], name);
    set(entry["render_targets"], "back_buffer");
    set(entry["depth_stencil_target"], "depth");
    set(entry["sort"], sort);
    return entry;
}

inline ConfigTree drawing_config() {
    ConfigTree config(default_allocator());
    // Depending on back_buffer ties the depth target's size to the swap chain that SetUp creates.
    ConfigTree& depth = config["global_resources"].element(0);
    set(depth["type"], "render_target");
    set(depth["name"], "depth");
    set(depth["depends_on"], "back_buffer");
    set(depth["format"], "DEPTH_STENCIL");
    ConfigTree& layers = config["layer_configs"]["main"];
    // The order here is the layer order: "opaque" is layers[0] and "glass" is layers[1], which the
    // tests find as 1 and 2 in the upper bits of the draw keys.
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
inline std::vector<std::uint8_t> library_bytes() {
    content::ShaderLibraryDesc desc;
    for (const char* name : {"both", "opaque", "line_object"}) {
        content::TemplateDesc shader;
        shader.name = name;
        // In the frame buffer "time" lands in float 0 and "back_buffer_size" in floats 2 and 3,
        // which is where the drawing test reads them.
        shader.buffers = {
            content::ConstantBufferDesc{
                "object", false, {content::ShaderVariableDesc{"world", content::ShaderValueType::matrix, 0}}},
            content::ConstantBufferDesc{"frame",
                                        true,
                                        {content::ShaderVariableDesc{"time", content::ShaderValueType::scalar, 0},
                                         content::ShaderVariableDesc{"back_buffer_size",
                                                                     content::ShaderValueType::vector2, 0}}}};
        for (const char* layer : {"opaque", "glass"}) {
            // Only "both" gets past this for "glass", so it has two passes, and the other
            // templates have one.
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
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand
    // in a function that returns bytes.
    EXPECT_TRUE(content::write_shader_library(desc, bytes, &why)) << why;
    return bytes;
}

class RenderWorldDrawingFixture : public ::testing::Test {
protected:
    // workers: pool workers beside the main and render threads.
    explicit RenderWorldDrawingFixture(u32 workers = 0) : system(workers) {}

    void SetUp() override {
        add_resource(system.manager, "shader_library", "test/library", library_bytes(), &load_shader_library_callback);
        add_resource(system.manager, "shader_library_group", "test/shaders",
                     content::write_shader_library_group({"test/library"}), &load_shader_library_group_callback);
        system.add_render_config("test/drawing", drawing_config());
        system.start();
        renderer().load_render_config(Id64(String("test/drawing")), false);
        // The configuration has to be in place before the viewport template is looked up below and
        // before this thread touches the device.
        renderer().wait_until_idle();
        // Tests count on this size: the default aspect is 1280 / 720.
        system.device->create_swap_chain(nullptr, false, 1280, 720);
        renderer().create_render_world(render_world, proxy);
        renderer().register_world(world, render_world);
        // A copy of the loaded template, owned by the fixture and freed in TearDown once the
        // render thread is idle.
        viewport = new GameViewport(*renderer().find_viewport_template(name_id("default")));
        create_render_viewport(*proxy, *viewport);
    }
    void TearDown() override {
        proxy->destroy_object(viewport->owner);
        for (u32 i = 0; i < meshes.size(); ++i) {
            // add_mesh pushes one mesh and one material per call, so index i pairs a mesh with its
            // own material.
            RenderObjectOwner* owner = &materials[i]->owner;
            proxy->destroy_mesh(meshes[i], &owner, 1);
        }
        // Tests create a camera or graph only when they need one; an owner without a handle has
        // nothing to destroy.
        if (camera.render_handle != no_render_handle)
            proxy->destroy_object(camera);
        if (graph.render_handle != no_render_handle)
            proxy->destroy_object(graph);
        renderer().unregister_world(world);
        // Destroy requests sent above must be finished before the viewport and materials behind
        // them are freed.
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
        // Growing a deque at its end leaves earlier owners where they are, so references to them
        // stay good as meshes are added.
        meshes.emplace_back();
        materials.push_back(new Material(default_allocator()));
        // The selector name is set first, so that the render material is created with it.
        materials.back()->shader = name_id(shader);
        create_render_material(*proxy, *materials.back());
        // Takes the graph's handle as it is now, so add_graph must come before add_mesh.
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
        // The message is filled in place: flags in bytes 8 to 11, then one byte of 1 or 0 at 12.
        // Hiding a mesh in the main set writes culling_main_set and then 0.
        std::memcpy(payload + 8, &flags, 4);
        payload[12] = visible ? 1 : 0;
    }
    // One frame as the game sends it; the dispatched messages.
    const std::vector<DispatchRecord>& draw(const RenderObjectOwner* with_camera, f32 aspect = -1.0f) {
        renderer().update_world(world, 1.0f, 0.1f);
        renderer().wait_until_idle();
        // Cleared after the update has finished, so the list holds the messages of the render
        // alone.
        system.device->dispatched.clear();
        // A null camera draws with the default one, at the origin looking along +y. An aspect of
        // -1 gives the camera the target's own, while 2 is used as given.
        renderer().render_world(world, with_camera, &viewport->owner, nullptr, 0, aspect);
        renderer().wait_until_idle();
        // This is the device's own list, which the next draw clears, so finish with one result
        // before drawing again.
        return system.device->dispatched;
    }
    std::vector<u32> kept_indices() const {
        std::vector<u32> out;
        // Keeps the order of the culling results, and vectors compare in order, so expected meshes
        // must be listed in that order too.
        for (const CullObject& record : render_world->main_results)
            out.push_back(record.object_index);
        return out;
    }
    std::vector<u32> mesh_indices(std::initializer_list<u32> numbers) const {
        std::vector<u32> out;
        // Mesh numbers count add_mesh calls from 0; the world's object index can differ, so it is
        // looked up by handle.
        for (u32 number : numbers)
            out.push_back(render_world->object_index(meshes[number].render_handle));
        return out;
    }
    u64 layer_key(u32 layer) {
        return renderer().layer_configs().find(name_id("main"))->layers[layer].key;
    }

    RenderTestSystem system;
    World* world = reinterpret_cast<World*>(&system);  // a key only
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    GameViewport* viewport = nullptr;
    RenderObjectOwner graph;
    RenderObjectOwner camera;
    std::deque<RenderObjectOwner> meshes;
    // Held by pointer so that each material, and the owner inside it, keeps its address as the
    // vector grows; TearDown deletes them.
    std::vector<Material*> materials;
    MeshGeometry geometry{};
};

}  // namespace torven::test
