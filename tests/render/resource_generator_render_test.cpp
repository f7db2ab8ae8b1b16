// Resource generators as the render interface loads, runs and releases them:
// built with the render configuration, run for the layers of every view
// between the layer passes and the drawing jobs, released at unload.

#include <gtest/gtest.h>

#include "application/resources/resource_load_request.h"
#include "content/unit_resource_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/generators/compute_kernel.h"
#include "world/unit_resource.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/resource_generator.h"
#include "render_test_system.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

// Describes a small renderer in which the names do the linking: the "post" layer names the
// generator "post", and the viewport names the layer configuration "main". The test below relies
// on this order of layers and passes.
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
    // The second element, so the test finds this layer at index 1. The name given as its resource
    // generator is the key used under "resource_generators" below.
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
        // The two passes differ only in what they clear. Each clears something, so each leaves a
        // clear command that the test can count.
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
    // The configuration is registered under the path whose hash is used to load it, before the
    // system starts.
    system.add_render_config("test/generators", generator_config());
    system.start();
    RenderInterface& renderer = *system.renderer;
    renderer.load_render_config(Id64(String("test/generators")), false);
    // Loading goes on after the call returns, so the generators and the device's records may be
    // looked at only once the renderer is idle.
    renderer.wait_until_idle();
    ASSERT_EQ(renderer.resource_generators().entries().size(), 1u);
    // Counts over everything the device has recorded since it was made. Later checks therefore
    // compare two counts and not one count with a fixed number. The comparison adds 1 or 0.
    auto count = [&](u32 kind) {
        u32 n = 0;
        for (const ResourceCommandRecord& record : system.device->resource_commands)
            n += record.kind == kind;
        return n;
    };
    // One for each of the two fullscreen passes. No render world exists yet that could add buffers
    // of its own.
    EXPECT_EQ(count(resource_command_create_vertex_buffer), 2u);

    system.device->create_swap_chain(nullptr, false, 1280, 720);
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    World* world = reinterpret_cast<World*>(&system);  // a key only
    // Fills both pointers: the world that is drawn and the proxy through which the test changes
    // it.
    renderer.create_render_world(render_world, proxy);
    renderer.register_world(world, render_world);
    GameViewport viewport(*renderer.find_viewport_template(name_id("default")));
    create_render_viewport(*proxy, viewport);
    // Carries the viewport created above from the proxy into the render world; before this,
    // render_world would not find it.
    renderer.update_world(world, 1.0f, 0.1f);
    renderer.wait_until_idle();
    // Drops what the loading and the update dispatched, so the records below belong to the one
    // frame drawn next. The wait before it makes sure that nothing arrives late.
    system.device->dispatched.clear();
    renderer.render_world(world, nullptr, &viewport.owner, nullptr, 0, -1.0f);
    renderer.wait_until_idle();

    // The post layer's group, then each pass's group under its number.
    const u64 post_key = renderer.layer_configs().find(name_id("main"))->layers[1].key;
    std::vector<u32> clears;
    for (const DispatchRecord& record : system.device->dispatched)
        if (record.kind == render_message_clear) {
            // Six bits from bit 46 on hold the pass's number within the layer. With them masked
            // out, the key has to be the layer's own.
            EXPECT_EQ(record.key & ~(u64(63) << 46), post_key);
            EXPECT_EQ(record.context, 1u) << "the generator's own context, after the layer passes'";
            // The reverse of the mask above: a key of post_key + (2 << 46) gives 2.
            clears.push_back(static_cast<u32>(record.key >> 46) & 63);
        }
    // The passes are numbered from 1, and the order of the list shows that they were dispatched in
    // the order of the configuration.
    EXPECT_EQ(clears, (std::vector<u32>{1, 2}));

    proxy->destroy_object(viewport.owner);
    renderer.unregister_world(world);
    // The world's own releases have to be recorded before the counts below are taken, or they
    // would be added to the generators'.
    renderer.wait_until_idle();
    // The world released its own line drawer's buffers as it went; the
    // generators' go with the configuration.
    const u32 buffers_before = count(resource_command_release_vertex_buffer);
    const u32 declarations_before = count(resource_command_release_vertex_declaration);
    renderer.unload_render_config();
    EXPECT_TRUE(renderer.resource_generators().entries().empty());
    // As many as were created at load: each pass gives back its vertex buffer, and its vertex
    // declaration too.
    EXPECT_EQ(count(resource_command_release_vertex_buffer) - buffers_before, 2u);
    EXPECT_EQ(count(resource_command_release_vertex_declaration) - declarations_before, 2u);
    system.remove_render_config("test/generators");
    system.stop();
}

// Loads "units/box", a unit with one triangle mesh, "body"; null on failure.
const UnitResource* load_box_unit(RenderTestSystem& system) {
    content::UnitSource source = content::minimal_unit_source();
    source.geometries.push_back(content::triangle_geometry());
    // The mesh refers to the geometry through the source's table, so the geometry has to be pushed
    // first.
    source.meshes.push_back(content::UnitMeshSource{name_id("body"), 0, source.table_geometry(0), 0, 1});
    const std::vector<std::uint8_t> bytes = content::write_unit_resource(source);
    MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    // Filled by hand in place of the loading queue. The callback builds the resource, and
    // complete() then makes it known to the manager under this type and name.
    ResourceLoadRequest request;
    request.type = resource_type_id("unit");
    request.name = Id64(String("units/box"));
    // The manager serves as the allocator here and again when the unit is unloaded, so both ends
    // use the same one.
    request.allocator = &system.manager;
    request.result = load_unit_resource_callback(nullptr, &request.name, reader, system.manager, 0);
    // Leaves before complete(), so a failed load is never entered in the manager.
    if (!request.result)
        return nullptr;
    system.manager.complete(request);
    return static_cast<const UnitResource*>(request.result);
}

// A mesh renderer takes its batch from a mesh of a loaded unit resource and
// leaves the slots it names no target for unbound.
TEST(GeneratorRenderTest, AMeshRendererDrawsAMeshOfALoadedUnit) {
    RenderTestSystem system;
    const UnitResource* unit = load_box_unit(system);
    ASSERT_NE(unit, nullptr);

    // This test never calls start() on the system and makes the settings itself. They outlive the
    // inner scope with the device and the table.
    create_render_settings();
    {
        RecordingRenderDevice device;
        RenderTarget depth(render_resource_kind_render_target);
        depth.swap_chain = 0;
        RenderResourceSet resources(default_allocator());
        resources.add(name_id("depth"), &depth);
        ResourceGeneratorTable table(default_allocator());
        ConfigTree config(default_allocator());
        ConfigTree& modifiers = config["resource_generators"]["gen"]["modifiers"];
        auto mesh_renderer = [&](u32 i, const char* mesh) {
            ConfigTree& renderer = modifiers.element(i);
            set(renderer["type"], "mesh_renderer");
            set(renderer["unit_resource"], "units/box");
            set(renderer["mesh"], mesh);
            set(renderer["material"], "skin");
            set(renderer["depth_stencil_target"], "depth");
        };
        // The bad renderer comes first, to show that the one after it is still built.
        mesh_renderer(0, "missing");
        mesh_renderer(1, "body");
        u32 size = 0;
        // Flattens the tree into one block of memory that the table reads from. The test owns the
        // block and frees it after the table has released its generators.
        void* blob = ValueBlob::build(config, size, default_allocator());
        const resource_generator::BuildParameters parameters{&table,   nullptr,    nullptr, &system.manager,
                                                             &device,  nullptr,    &resources, nullptr,
                                                             nullptr};
        EXPECT_FALSE(table.build(ValueBlob::root(blob).get("resource_generators"), parameters))
            << "the missing mesh is refused";
        // build reported false, yet the generator is there with the one modifier that could be
        // made.
        const ResourceGenerator& made = *table.find(name_id("gen"));
        ASSERT_EQ(made.modifiers.size(), 1u);
        const auto& renderer = static_cast<const resource_generator::MeshRenderer&>(*made.modifiers[0]);
        const MeshGeometry& geometry = unit->meshes[0]->geometry->resources;
        // Three indices make a triangle, so this mesh of one triangle gives 3 / 3 = 1.
        EXPECT_EQ(renderer.batch.primitive_count, geometry.index_buffer.count / 3);
        EXPECT_EQ(renderer.batch.vertex_count, geometry.vertex_buffer.count);
        EXPECT_EQ(renderer.batch.resource_count, 3u);

        LayerConfigTable configs(default_allocator());
        Array<LayerRecord> layers(default_allocator());
        LayerRecord layer{};
        layer.key = u64(1) << layer_key_shift;
        // Only this name leads from the layer to the generator; running the configuration's layers
        // looks it up in the table.
        layer.resource_generator = name_id("gen");
        layers.push_back(layer);
        configs.add(name_id("main"), layers);
        layers.free();
        Array<RenderContext*> contexts(default_allocator());
        resource_generator::VariableOverrides overrides(default_allocator());
        resource_generator::ExecutionRecord record{&device, nullptr, &contexts, &resources, configs.find(name_id("main")),
                                                   nullptr, nullptr,  nullptr,   nullptr,    &overrides};
        run_resource_generators(*configs.find(name_id("main")), table, record);
        // The generator's commands go into a context of their own, which the run adds to the list.
        // The test releases it through the device that made it.
        ASSERT_EQ(contexts.size(), 1u);
        std::vector<const RenderTarget*> bound;
        const RenderTarget* bound_depth = nullptr;
        CommandMessage message;
        // Reads the recorded commands in order and keeps each target that was set, null ones
        // included, so that the length of the list can be checked as well.
        for (CommandWalk walk(contexts[0]->stream); walk.next(message);) {
            if (message.kind == render_message_set_render_target)
                bound.push_back(read_payload<SetRenderTargetMessage>(message.payload).target);
            if (message.kind == render_message_set_depth_stencil_target)
                bound_depth = read_payload<SetDepthStencilTargetMessage>(message.payload).target;
        }
        // Eight messages, each with a null target: unused slots are cleared explicitly and do not
        // keep what an earlier layer bound.
        EXPECT_EQ(bound, std::vector<const RenderTarget*>(8, nullptr));
        EXPECT_EQ(bound_depth, &depth);
        device.release_render_context(contexts[0]);
        contexts.free();
        table.release_all(nullptr);
        default_allocator().deallocate(blob);
    }
    destroy_render_settings();
    // Last, because the renderer's batch was taken from the unit's geometry and has to be gone
    // before the unit is.
    system.manager.unload(resource_type_id("unit"), Id64(String("units/box")), system.manager);
}

// Calls the reader of a single modifier directly, without a table build around it, so the null
// result and its message can be checked on their own.
TEST(GeneratorRenderTest, AMeshRendererIsRefusedWhenItsMemoryRunsOut) {
    RenderTestSystem system;
    ASSERT_NE(load_box_unit(system), nullptr);
    ConfigTree config(default_allocator());
    ConfigTree& description = config["renderer"];
    set(description["type"], "mesh_renderer");
    set(description["unit_resource"], "units/box");
    set(description["mesh"], "body");
    set(description["material"], "skin");
    u32 size = 0;
    void* blob = ValueBlob::build(config, size, default_allocator());
    {
        RecordingRenderDevice device;
        RenderResourceSet resources(default_allocator());
        CountingAllocator memory;
        ResourceGeneratorTable failing(memory);
        const resource_generator::BuildParameters parameters{&failing, nullptr,    nullptr, &system.manager,
                                                             &device,  nullptr,    &resources, "gen",
                                                             nullptr};
        // Set only after the table has been constructed on this allocator, so the allocation that
        // fails is the one for the renderer.
        memory.fail_next = 1;
        LogCapture log("ResourceGenerator");
        ConfigReader renderer(ValueBlob::root(blob).get("renderer"), "ResourceGenerator", "a modifier");
        EXPECT_EQ(resource_generator::read_mesh_renderer(renderer, parameters), nullptr);
        // Fatal on failure, because the next line reads the first entry.
        ASSERT_EQ(LogCapture::lines().size(), 1u);
        EXPECT_NE(LogCapture::lines()[0].find("no memory for a mesh renderer"), std::string::npos);
    }
    // The config reader above reads from this block, so it is freed only after that scope has
    // ended.
    default_allocator().deallocate(blob);
    system.manager.unload(resource_type_id("unit"), Id64(String("units/box")), system.manager);
}

}  // namespace
}  // namespace torven::test
