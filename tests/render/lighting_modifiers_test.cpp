// Deferred shading, tiled deferred shading and cascaded shadow maps over the
// recording device: the sub-keys of lights and shadow maps, the light
// variables, the tiles dispatched and the lights handed over, and the order
// of each cascade slice's binding, casters and restore.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_load_request.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "content/material_writer.h"
#include "content/scene_source.h"
#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_corvel/cull_kernel.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/generators/lighting_modifiers.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_shading_environment.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/resource_generator.h"
#include "render/shading_environment.h"
#include "render/shadow_cascades.h"
#include "world/unit_resource.h"
#include "material_fixture.h"
#include "render_target_fixture.h"
#include "render_test_system.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using namespace resource_generator;

Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The sub-step number k of a key (bits 4 to 13 of its high half).
u32 substep_of(u64 key) { return static_cast<u32>(key >> (32 + lighting_substep_shift)) & 0x3FF; }

content::ShaderVariableDesc vec3(const char* name) { return variable(name, content::ShaderValueType::vector3); }

class LightingTest : public ::testing::Test {
protected:
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        const std::vector<content::ShaderVariableDesc> light_variables = {
            vec3("light_position"),
            vec3("light_color"),
            vec3("light_falloff"),
            vec3("light_proxy_scale"),
            variable("light_spot_falloff", content::ShaderValueType::vector2),
            variable("world_to_shadow_map", content::ShaderValueType::matrix),
            vec3("light_vector_to_shadow_map")};
        for (const char* name : {"light", "light:SHADOW_MAPPING"})
            desc.templates.push_back(shader_template(name, {buffer("light", false, light_variables)}, {}, {"first"}));
        // Room for four lights (16-byte slots): matrices are four slots each.
        std::vector<content::ShaderVariableDesc> lights = {
            variable("n_lights", content::ShaderValueType::scalar),
            variable("light_positions", content::ShaderValueType::matrix),
            variable("light_screen_spheres", content::ShaderValueType::matrix),
            variable("light_colors", content::ShaderValueType::matrix),
            variable("light_falloffs", content::ShaderValueType::matrix),
            variable("light_spot_falloffs", content::ShaderValueType::matrix),
            variable("light_directions", content::ShaderValueType::matrix)};
        desc.templates.push_back(shader_template("tiles", {buffer("Lights", false, lights)}, {}, {"first"}));
        // The same with a list of lit tiles: 64 matrices hold 1,024 tiles.
        lights.insert(lights.begin() + 1, variable("n_lit_tiles", content::ShaderValueType::scalar));
        lights.push_back(variable("lit_tiles", content::ShaderValueType::matrix, lit_tiles_capacity / 16));
        desc.templates.push_back(shader_template("listed_tiles", {buffer("Lights", false, lights)}, {}, {"first"}));
        desc.templates.push_back(shader_template("caster_colour", {}, {}, {"first"}));
        desc.templates.push_back(shader_template("caster_depth", {}, {}, {"first"}));
        desc.templates.push_back(
            shader_template("mask", {buffer("mask", false, {variable("world_to_shadow_map",
                                                                     content::ShaderValueType::matrix)})},
                            {}, {"first"}));
        desc.templates.push_back(shader_template(
            "sun", {buffer("sun", false, {vec3("sun_direction")})}, {}, {"first"}));
        // One mask for two slices: an array of two matrices.
        desc.templates.push_back(shader_template(
            "masks", {buffer("masks", false, {variable("world_to_shadow_map", content::ShaderValueType::matrix, 2)})},
            {}, {"first"}));
        // One mask for three slices that takes the light space they share
        // and each slice's scale and offset from it.
        desc.templates.push_back(shader_template(
            "factored_masks",
            {buffer("factored_masks", false,
                    {variable("world_to_shadow_map", content::ShaderValueType::matrix, 3),
                     variable("world_to_light", content::ShaderValueType::matrix),
                     variable("light_to_shadow_map", content::ShaderValueType::matrix, 3)})},
            {}, {"first"}));
        desc.templates.push_back(shader_template(
            "cutter", {buffer("cutter", false,
                              {variable("box_wtm", content::ShaderValueType::matrix), vec3("box_scale"),
                               vec3("box_translation"), variable("box_depth_limit", content::ShaderValueType::scalar)})},
            {}, {"first"}));
        for (const char* name :
             {"light", "light:SHADOW_MAPPING", "tiles", "listed_tiles", "mask", "masks", "factored_masks", "sun",
              "cutter"})
            desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
        // The casters draw their depth pass in shadow contexts (index 1).
        desc.selectors.push_back(
            content::SelectorDesc{"caster", {{"default", {"caster_colour"}}, {"shadow", {"caster_depth"}}}});
        library = f.load(library_bytes(desc));
        ASSERT_NE(library, nullptr);

        LayerRecord layer{};
        layer.name = id("first");
        layer.key = u64(1) << layer_key_shift;
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(layer);
        configs.add(id("main"), layers);
        layers.free();
        config = configs.find(id("main"));
        bind_shader_passes(*library, *config);
        f.shaders.add_libraries(*library);
        f.shaders.add_selectors(library->selectors);

        RenderResource* made[] = {&hdr, &shadow_map, &shadow_cube, &cascades, &second_cascades};
        for (u32 i = 0; i < 5; ++i)
            made[i]->handle = 1000 + i;
        resources.add(id("hdr"), &hdr);
        resources.add(id("shadow_map"), &shadow_map);
        resources.add(id("shadow_map_cube"), &shadow_cube);
        resources.add(id("cascades"), &cascades);
        resources.add(id("more_cascades"), &second_cascades);
        camera.update(1280, 720, -1);
    }
    void TearDown() override {
        release_contexts();
        for (RenderMaterial* material : render_materials)
            delete material;
    }
    void release_contexts() {
        for (RenderContext* context : contexts)
            f.device.release_render_context(context);
        contexts.resize(0);
    }

    // A visible light standing at node `node` of the graph.
    void add_light(u32 type, bool shadowed, f32 falloff_end = 8.0f, u32 node = 0) {
        LightState state;
        state.type = type;
        state.falloff_end = falloff_end;
        state.spot_angle_end = 1.0f;
        state.flags = shadowed ? light_flag_casts_shadows : 0;
        auto* light = world.object_allocator().make_new<RenderLight>(0, node, state);
        light->graph = &graph;
        CullObject result{};
        result.type_id = render_object_type_light;
        result.object_index = world.objects.size();
        world.objects.push_back(light);
        world.light_results.push_back(result);
    }
    // A caster mesh in the shadow set at (x, y, 0).
    void add_caster(f32 x, f32 y = 20) {
        if (!caster_material) {
            material.shader = id("caster");
            caster_material = new RenderMaterial(default_allocator(), material, &f.shaders);
            render_materials.push_back(caster_material);
        }
        MeshDescription description{0, 0, culling_shadow_set, {-1, -1, -1}, {1, 1, 1}};
        description.geometry = &geometry;
        description.batches = &batch;
        description.batch_count = 1;
        const u32 handle = 0;
        auto* mesh = world.object_allocator().make_new<RenderMeshObject>(world.object_allocator(), description,
                                                                         &handle, 1);
        mesh->materials.push_back(caster_material);
        mesh->bind_materials();
        CullObject record{};
        const Matrix4x4 pose = at(x, y, 0);
        std::memcpy(record.world, &pose, sizeof pose);
        for (int j = 0; j < 3; ++j) {
            record.box_min[j] = -1;
            record.box_max[j] = 1;
        }
        record.type_id = render_object_type_mesh_object;
        record.object_index = world.objects.size();
        record.flags = cull_flag_visible;
        world.objects.push_back(mesh);
        world.shadow_set.insert(record, CullingSet::Source{nullptr, 0});
    }
    // A material of the environment, by selector.
    RenderMaterial& environment_material(const char* name, const char* selector) {
        material.shader = id(selector);
        auto* made = new RenderMaterial(default_allocator(), material, &f.shaders);
        render_materials.push_back(made);
        RenderShadingEnvironment::MaterialReference reference{id(name), 0, made};
        u32 at_index = 0;
        while (at_index < environment.materials.size() && environment.materials[at_index].name < reference.name)
            ++at_index;
        environment.materials.push_back(reference);
        for (u32 i = environment.materials.size() - 1; i > at_index; --i)
            std::swap(environment.materials[i], environment.materials[i - 1]);
        return *made;
    }

    ExecutionRecord record() {
        return ExecutionRecord{&f.device, &jobs,    &contexts,    &resources, config,
                               &camera,   &world,   &render_viewport, &environment, &overrides};
    }
    // Runs one modifier with sequence number 1 into a generator context of
    // its own, then dispatches every context.
    const std::vector<DispatchRecord>& run(ModifierBase& modifier) {
        release_contexts();
        RenderContext* context = f.device.acquire_render_context();
        context->set_layer(config, &resources);
        contexts.push_back(context);
        ExecutionRecord r = record();
        u32 n = 1;
        execute_modifier(modifier, *context, 0, static_cast<u32>(config->layers[0].key >> 32), n, r);
        f.device.dispatched.clear();
        f.device.dispatch(contexts.size(), contexts.data());
        return f.device.dispatched;
    }
    // The payload of a dispatched message.
    const u8* payload(const DispatchRecord& record) {
        CommandMessage message;
        for (CommandWalk walk(contexts[record.context]->stream); walk.next(message);)
            if (message.offset == record.offset)
                return message.payload;
        return nullptr;
    }
    // Builds one modifier from settings text.
    ModifierBase* read(ModifierBase* (*reader)(ConfigReader&, const BuildParameters&), const std::string& text) {
        blobs.push_back(condition_blob(text));
        std::vector<std::uint8_t>& blob = blobs.back();
        EXPECT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
        const BuildParameters parameters{&table, &f.shaders, nullptr, nullptr, &f.device, &jobs, &resources, "gen",
                                         nullptr};
        ConfigReader description(ValueBlob::root(blob.data()).get("m"), "ResourceGenerator", "a modifier");
        return reader(description, parameters);
    }
    // A modifier of any type, branches and loops included, built into
    // `generator`.
    ModifierBase* build(const std::string& text) {
        blobs.push_back(condition_blob(text));
        std::vector<std::uint8_t>& blob = blobs.back();
        EXPECT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
        const BuildParameters parameters{&table, &f.shaders, nullptr, nullptr, &f.device, &jobs, &resources, "gen",
                                         nullptr};
        u32 sequence = 0;
        EXPECT_TRUE(create_modifier(generator, generator.modifiers, ValueBlob::root(blob.data()).get("m"),
                                    parameters, sequence));
        return generator.modifiers.empty() ? nullptr : generator.modifiers.back();
    }
    // The environment's variables and their values as the content tool
    // writes them from settings text, and the render side receives them.
    void use_variables(const std::string& text) {
        content::ShadingEnvironmentSource source;
        std::string why;
        ASSERT_TRUE(content::parse_shading_environment_source(text, source, &why)) << why;
        const std::vector<std::uint8_t> bytes = content::write_shading_environment(source);
        BytesReader reader(bytes);
        ShadingEnvironmentResource* resource = load_shading_environment(*reader, default_allocator());
        ASSERT_NE(resource, nullptr);
        environment.descriptors = resource->descriptors;
        const ShadingEnvironmentBlock* block = resource->find_block(id("default"));
        ASSERT_NE(block, nullptr);
        environment.raw_block.resize(block->size);
        std::memcpy(environment.raw_block.data(), resource->block_data.data() + block->start, block->size);
        unload_shading_environment(resource);
    }
    // Casters at y = 1, 8, 30 and 100, a sun straight down, the environment
    // variables of the settings text, and a loop over "ranges" whose one
    // cascade slice (from 0 to depth_end of its own) takes its depth range
    // from the loop's "range".
    ModifierBase* loop_of_cascades(const std::string& variables, f32 depth_end) {
        for (f32 y : {1.0f, 8.0f, 30.0f, 100.0f})
            add_caster(0, y);
        environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0, 0, -1});
        use_variables("variables = { " + variables + " }");
        return build(R"(m = {type = "loop" count_variable = "ranges"
            indexed_variables = [{source_array = "ranges" variable = "range"}]
            modifiers = [{type = "cascaded_shadow_mapping" light_direction = "sun_material:sun_direction"
                          slices = [{output = "cascades" depth_range = "range" depth_start = 0 depth_end = )" +
                     std::to_string(depth_end) + R"(
                                     cutter_material = "" mask_material = "" viewport = [0, 0, 1, 1]}]}]})");
    }
    // The draws of each context, in context order.
    std::vector<u32> draws_per_context(const std::vector<DispatchRecord>& dispatched) {
        std::vector<u32> draws(contexts.size());
        for (const DispatchRecord& record : dispatched)
            draws[record.context] += record.kind == render_message_draw;
        return draws;
    }
    // A value of the tiled modifier's variable block, read as T at slot
    // (16 bytes each) and component (4 bytes each).
    template <class T = f32>
    T tiled_value(ModifierBase& modifier, const char* name, u32 slot = 0, u32 component = 0) {
        const ShaderBinding binding = static_cast<CSTiledDeferredShading&>(modifier).context.binding(0);
        const MaterialVariable* v =
            static_cast<const ShaderResources*>(binding.shader)->object_bindings.find_material_variable(id(name));
        T out{};
        if (v)
            std::memcpy(&out, binding.variables->data + v->offset + slot * 16 + component * 4, sizeof out);
        return out;
    }
    void destroy(ModifierBase* modifier) {
        if (!modifier)
            return;
        modifier->~ModifierBase();
        table.deallocate(modifier);
    }
    // A deferred shading modifier with both light types drawn by "light".
    DeferredShading* deferred() {
        auto* shading = table.make_new<DeferredShading>(table);
        shading->output = id("hdr");
        shading->face_variables.add(ShaderVariableRecord{0, 0, id("rt_index"), 0});
        shading->face_variables.allocate();
        for (u32 type = 0; type < 2; ++type) {
            auto* record = table.make_new<DeferredShading::LightType>(table);
            record->has_mesh = true;
            record->batch.primitive_count = 12;
            record->batch.instance_count = 1;
            record->batch.copy_constants = true;
            f.shaders.find_template(id("light"), record->holders[0].context);
            f.shaders.find_template(id("light:SHADOW_MAPPING"), record->holders[1].context);
            shading->light_types.push_back(record);
        }
        return shading;
    }

    ShaderFixture f;
    u32 culling_kernel = kernel_registry().find_or_add("job_corvel", &cull_records);
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 2, registry};
    JobSystem jobs{pool};
    RenderWorld world{default_allocator(), &jobs};
    ShaderLibrary* library = nullptr;
    LayerConfigTable configs{default_allocator()};
    const LayerConfig* config = nullptr;
    RenderTarget hdr = make_target(1280, 720);
    RenderTarget shadow_map = make_target(1024, 1024);
    RenderTarget shadow_cube = make_target(256, 256, 6);
    RenderTarget cascades = make_target(2048, 1024);
    RenderTarget second_cascades = make_target(1024, 1024);
    RenderResourceSet resources{default_allocator()};
    ResourceGeneratorTable table{default_allocator()};
    ResourceGenerator generator{table, 0};
    std::vector<std::vector<std::uint8_t>> blobs;
    Array<RenderContext*> contexts{default_allocator()};
    VariableOverrides overrides{default_allocator()};
    ViewportTemplate viewport_template{default_allocator(), ViewportRect{0, 0, 1, 1}, 0, 0, 0};
    GameViewport game_viewport{viewport_template};
    RenderViewport render_viewport{game_viewport, default_allocator()};
    ShadingEnvironment game_environment{default_allocator()};
    RenderShadingEnvironment environment{default_allocator(), game_environment};
    RenderCamera camera{CameraState{}, matrix4x4_identity()};
    static constexpr u32 lit_tiles_capacity = 1024;
    Matrix4x4 node = at(0, 10, 0);
    RenderSceneGraph graph{default_allocator(), 1, &node};
    Material material{default_allocator()};
    RenderMaterial* caster_material = nullptr;
    std::vector<RenderMaterial*> render_materials;
    MeshGeometry geometry{};
    MeshBatchDescription batch{0, 0, 4, 0};
};

// Per case, the lights in list order and the sub-keys k of the light draws
// and of the shadow maps' depth-target groups.
TEST_F(LightingTest, DeferredLightsAndShadowMapsTakeConsecutiveSubKeys) {
    struct Light {
        u32 type;
        bool shadowed;
    };
    struct Case {
        std::vector<Light> lights;
        std::vector<u32> draws;
        std::vector<u32> shadow_groups;
    };
    const Case cases[] = {
        {{{light_type_omni, false}, {light_type_omni, false}}, {1, 2}, {}},
        {{{light_type_spot, true}, {light_type_omni, false}}, {2, 3}, {1}},
        {{{light_type_omni, true}}, {7}, {1, 2, 3, 4, 5, 6}},
        {{{light_type_omni, true}, {light_type_spot, true}}, {7, 9}, {1, 2, 3, 4, 5, 6, 8}},
    };
    DeferredShading* shading = deferred();
    for (const Case& c : cases) {
        world.light_results.resize(0);
        for (const Light& light : c.lights)
            add_light(light.type, light.shadowed);
        std::vector<u32> draws, shadow_groups, rebinds;
        for (const DispatchRecord& record : run(*shading)) {
            EXPECT_EQ(static_cast<u32>(record.key >> (32 + sequence_shift)) & 0x3F, 1u) << "the modifier's n";
            if (record.kind == render_message_draw)
                draws.push_back(substep_of(record.key));
            if (record.kind == render_message_clear)
                shadow_groups.push_back(substep_of(record.key));
            if (record.kind == render_message_set_viewports && record.context == 0)
                rebinds.push_back(substep_of(record.key));
        }
        EXPECT_EQ(draws, c.draws);
        EXPECT_EQ(shadow_groups, c.shadow_groups);
        // Shadowed lights bind the output again (with the viewport) under
        // their draw's key.
        std::vector<u32> shadowed_draws;
        for (u32 i = 0; i < c.lights.size(); ++i)
            if (c.lights[i].shadowed)
                shadowed_draws.push_back(c.draws[i]);
        EXPECT_EQ(rebinds, shadowed_draws);
        EXPECT_EQ(contexts.size(), 1u + shadowed_draws.size()) << "a context per shadow map";
    }
    destroy(shading);
}

// The light types' batches come from the meshes of the loaded proxy unit,
// each type from the mesh its description names, whatever order the types
// are listed in; every light draws its type's proxy.
TEST_F(LightingTest, DeferredLightsDrawTheProxyMeshesOfTheLoadedUnit) {
    ResourceLoader loader{registry, nullptr};
    ResourceManager manager{&loader};
    register_resource_types(manager, nullptr);
    content::UnitSource source = content::minimal_unit_source();
    source.geometries.push_back(content::triangle_geometry());
    source.geometries.push_back(content::box_geometry({1, 1, 1}, "x"));
    source.meshes.push_back(content::UnitMeshSource{id("cone"), 0, source.table_geometry(0), 0, 1});
    source.meshes.push_back(content::UnitMeshSource{id("sphere"), 0, source.table_geometry(1), 0, 1});
    const std::vector<std::uint8_t> bytes = content::write_unit_resource(source);
    MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    ResourceLoadRequest request;
    request.type = resource_type_id("unit");
    request.name = Id64(String("lights/proxies"));
    request.allocator = &manager;
    request.result = load_unit_resource_callback(nullptr, &request.name, reader, manager, 0);
    ASSERT_NE(request.result, nullptr);
    manager.complete(request);

    blobs.push_back(condition_blob(R"(m = { output = "hdr" proxy_geometry = "lights/proxies" light_types = [
        { type = "spot" proxy_mesh = "cone" shader = "light" }
        { type = "omni" proxy_mesh = "sphere" shader = "light" } ] })"));
    std::vector<std::uint8_t>& blob = blobs.back();
    ASSERT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
    const BuildParameters parameters{&table, &f.shaders, nullptr, &manager, &f.device, &jobs, &resources, "gen",
                                     nullptr};
    ConfigReader description(ValueBlob::root(blob.data()).get("m"), "ResourceGenerator", "a modifier");
    ModifierBase* made = read_deferred_shading(description, parameters);
    ASSERT_NE(made, nullptr);
    auto& shading = static_cast<DeferredShading&>(*made);
    ASSERT_EQ(shading.light_types.size(), 2u);
    EXPECT_TRUE(shading.light_types[light_type_omni]->has_mesh);
    EXPECT_TRUE(shading.light_types[light_type_spot]->has_mesh);

    add_light(light_type_omni, false);
    add_light(light_type_spot, false);
    add_light(light_type_omni, false);
    std::vector<u32> primitives, vertices;
    for (const DispatchRecord& record : run(shading))
        if (record.kind == render_message_draw) {
            const DrawMessage draw = read_payload<DrawMessage>(payload(record));
            primitives.push_back(draw.primitive_count);
            vertices.push_back(draw.vertex_count);
            EXPECT_EQ(draw.resource_count, 3u);
        }
    // The box: 24 vertices, 12 triangles; the triangle: 3 and 1.
    EXPECT_EQ(primitives, (std::vector<u32>{12, 1, 12}));
    EXPECT_EQ(vertices, (std::vector<u32>{24, 3, 24}));
    destroy(made);
    manager.unload(resource_type_id("unit"), Id64(String("lights/proxies")), manager);
}

TEST_F(LightingTest, WithoutVisibleLightsDeferredShadingRecordsNothing) {
    DeferredShading* shading = deferred();
    EXPECT_TRUE(run(*shading).empty());
    EXPECT_EQ(contexts.size(), 1u);
    destroy(shading);
}

// The proxy is scaled to the light: 8 x 1.074 x 2 on every axis for an
// omni light of falloff end 8; (w, end, w) for a spot light of angle 1.
TEST_F(LightingTest, DeferredLightVariablesReachTheirDraws) {
    DeferredShading* shading = deferred();
    add_light(light_type_omni, false, 8.0f);
    add_light(light_type_spot, false, 5.0f);
    const auto* shader = f.shaders.find_template_resources(id("light"));
    ASSERT_NE(shader, nullptr);
    const MaterialVariable* scale = shader->object_bindings.find_material_variable(id("light_proxy_scale"));
    const MaterialVariable* position = shader->object_bindings.find_material_variable(id("light_position"));
    ASSERT_NE(scale, nullptr);
    std::vector<std::array<f32, 3>> scales, positions;
    for (const DispatchRecord& record : run(*shading)) {
        if (record.kind != render_message_draw)
            continue;
        const u8* data = payload(record);
        const DrawMessage draw = read_payload<DrawMessage>(data);
        ASSERT_NE(draw.constants_offset, 0u) << "each light's draw keeps its own values";
        std::array<f32, 3> value{};
        std::memcpy(value.data(), data + draw.constants_offset + scale->offset, sizeof value);
        scales.push_back(value);
        std::memcpy(value.data(), data + draw.constants_offset + position->offset, sizeof value);
        positions.push_back(value);
    }
    ASSERT_EQ(scales.size(), 2u);
    for (f32 v : scales[0])
        EXPECT_FLOAT_EQ(v, 17.184f);
    const f32 w = 2.0f * std::tan(0.5f) * 5.0f;
    EXPECT_FLOAT_EQ(scales[1][0], w);
    EXPECT_FLOAT_EQ(scales[1][1], 5.0f);
    EXPECT_FLOAT_EQ(scales[1][2], w);
    EXPECT_FLOAT_EQ(positions[0][1], 10.0f) << "the light's node";
    destroy(shading);
}

// More shadowed lights than sub-keys: those that do not fit are left out;
// every key stays inside the modifier's range.
TEST_F(LightingTest, DeferredShadingStopsWhenItsSubKeysRunOut) {
    DeferredShading* shading = deferred();
    for (u32 i = 0; i < 150; ++i)
        add_light(light_type_omni, true);
    u32 draws = 0, largest = 0;
    for (const DispatchRecord& record : run(*shading)) {
        EXPECT_EQ(static_cast<u32>(record.key >> (32 + sequence_shift)) & 0x3F, 1u);
        largest = std::max(largest, substep_of(record.key));
        draws += record.kind == render_message_draw;
    }
    EXPECT_EQ(draws, max_lighting_substeps / 7);
    EXPECT_LE(largest, max_lighting_substeps);
    destroy(shading);
}

// A light whose reach holds the camera lights every tile: a shader without a
// list of lit tiles, or one whose list cannot hold them all, gets a group per
// tile of the output.
TEST_F(LightingTest, TiledShadingDispatchesOneGroupPerTile) {
    add_light(light_type_omni, false, 20.0f);
    for (const char* shader : {"tiles", "listed_tiles"}) {
        ModifierBase* modifier =
            read(&read_tiled_deferred_shading, std::string("m = {shader = \"") + shader + "\" output = \"hdr\"}");
        ASSERT_NE(modifier, nullptr);
        struct Case {
            u32 width, height, x, y;
        };
        for (const Case& c : {Case{1280, 720, 80, 45}, Case{1281, 721, 81, 46}, Case{16, 1, 1, 1}}) {
            hdr.width = c.width;
            hdr.height = c.height;
            const std::vector<DispatchRecord>& dispatched = run(*modifier);
            ASSERT_EQ(dispatched.size(), 1u) << shader;
            const DrawMessage draw = read_payload<DrawMessage>(payload(dispatched[0]));
            if (c.x * c.y <= lit_tiles_capacity && std::string(shader) == "listed_tiles") {
                EXPECT_EQ(draw.thread_groups[0], c.x * c.y) << "every tile listed";
                EXPECT_EQ(draw.thread_groups[1], 1u);
                EXPECT_EQ(tiled_value(*modifier, "n_lit_tiles"), static_cast<f32>(c.x * c.y));
                continue;
            }
            EXPECT_EQ(draw.thread_groups[0], c.x) << shader;
            EXPECT_EQ(draw.thread_groups[1], c.y) << shader;
            EXPECT_EQ(draw.thread_groups[2], 1u) << shader;
            EXPECT_EQ(tiled_value(*modifier, "n_lit_tiles"), 0.0f) << shader;
        }
        destroy(modifier);
    }
}

// A tile that no light reaches is left as it is, so a frame without a light
// on screen records no dispatch: none in view, or one whose reach lies
// beside the screen.
TEST_F(LightingTest, TiledShadingRecordsNothingWithoutALightOnScreen) {
    struct Case {
        const char* what;
        bool light;
        Matrix4x4 where;
    };
    const Case cases[] = {{"no light", false, at(0, 10, 0)},
                          {"a light beside the screen", true, at(60, 10, 0)},
                          {"a light below it", true, at(0, 10, -40)}};
    for (const char* shader : {"tiles", "listed_tiles"})
        for (const Case& c : cases) {
            world.light_results.resize(0);
            graph.matrices[0] = c.where;
            if (c.light)
                add_light(light_type_omni, false, 4.0f);
            ModifierBase* modifier =
                read(&read_tiled_deferred_shading, std::string("m = {shader = \"") + shader + "\" output = \"hdr\"}");
            ASSERT_NE(modifier, nullptr);
            EXPECT_TRUE(run(*modifier).empty()) << shader << ", " << c.what;
            EXPECT_EQ(tiled_value(*modifier, "n_lights"), c.light ? 1.0f : 0.0f) << shader << ", " << c.what;
            destroy(modifier);
        }
}

// With a list, only the tiles that some light's reach falls on are
// dispatched, one group each: every tile that a point of a light's sphere
// projects into, and none that the circles the shader culls by miss.
TEST_F(LightingTest, TiledShadingListsTheTilesItsLightsReach) {
    ModifierBase* modifier = read(&read_tiled_deferred_shading, R"(m = {shader = "listed_tiles" output = "hdr"})");
    ASSERT_NE(modifier, nullptr);
    constexpr f32 reach = 2;
    struct Case {
        const char* what;
        std::vector<Matrix4x4> lights;
    };
    const Case cases[] = {{"one light", {at(3, 10, -1)}},
                          {"two apart", {at(-6, 12, 2), at(5, 14, -2)}},
                          {"two overlapping", {at(0, 12, 0), at(0.5f, 12, 0.5f)}},
                          {"one at the screen's corner", {at(-11, 10, 5.5f)}}};
    constexpr u32 columns = 80, rows = 45;
    const Matrix4x4 view_projection = matrix_product(camera.view, camera.projection);
    for (const Case& c : cases) {
        Matrix4x4 matrices[2];
        for (u32 i = 0; i < c.lights.size(); ++i)
            matrices[i] = c.lights[i];
        RenderSceneGraph lights_graph{default_allocator(), static_cast<u32>(c.lights.size()), matrices};
        world.light_results.resize(0);
        for (u32 i = 0; i < c.lights.size(); ++i) {
            add_light(light_type_omni, false, reach, i);
            static_cast<RenderLight*>(world.objects[world.objects.size() - 1])->graph = &lights_graph;
        }
        const std::vector<DispatchRecord>& dispatched = run(*modifier);
        ASSERT_EQ(dispatched.size(), 1u) << c.what;
        const DrawMessage draw = read_payload<DrawMessage>(payload(dispatched[0]));
        const u32 listed = draw.thread_groups[0];
        EXPECT_EQ(draw.thread_groups[1], 1u) << c.what;
        EXPECT_EQ(tiled_value(*modifier, "n_lit_tiles"), static_cast<f32>(listed)) << c.what;
        std::vector<bool> in_list(columns * rows);
        for (u32 k = 0; k < listed; ++k) {
            const u32 tile = tiled_value<u32>(*modifier, "lit_tiles", k / 4, k % 4);
            ASSERT_LT(tile & 0xFFFF, columns) << c.what;
            ASSERT_LT(tile >> 16, rows) << c.what;
            EXPECT_FALSE(in_list[(tile >> 16) * columns + (tile & 0xFFFF)]) << c.what << ": listed twice";
            in_list[(tile >> 16) * columns + (tile & 0xFFFF)] = true;
        }
        // Points spread over each sphere's surface, and its centre.
        u32 reached = 0;
        std::vector<bool> seen(columns * rows);
        for (const Matrix4x4& light : c.lights) {
            constexpr u32 samples = 4000;
            for (u32 i = 0; i <= samples; ++i) {
                const f32 z = 1 - 2 * (i + 0.5f) / samples, ring = std::sqrt(std::max(0.0f, 1 - z * z));
                const f32 turn = 2.3999632f * i, r = i == samples ? 0 : reach;
                const f32 point[3] = {light.m[3][0] + r * ring * std::cos(turn), light.m[3][1] + r * z,
                                      light.m[3][2] + r * ring * std::sin(turn)};
                f32 clip[4];
                for (int k = 0; k < 4; ++k)
                    clip[k] = point[0] * view_projection.m[0][k] + point[1] * view_projection.m[1][k] +
                              point[2] * view_projection.m[2][k] + view_projection.m[3][k];
                const f32 x = (clip[0] / clip[3] + 1) * 0.5f * 1280, y = (1 - clip[1] / clip[3]) * 0.5f * 720;
                if (x < 0 || y < 0 || x >= 1280 || y >= 720)
                    continue;
                const u32 tile = static_cast<u32>(y) / 16 * columns + static_cast<u32>(x) / 16;
                reached += !seen[tile];
                seen[tile] = true;
                EXPECT_TRUE(in_list[tile]) << c.what << ": tile " << tile % columns << ", " << tile / columns
                                           << " not listed";
            }
        }
        // The shader's test per tile, with each circle as handed over.
        for (u32 row = 0; row < rows; ++row)
            for (u32 column = 0; column < columns; ++column) {
                const f32 x0 = column * 16 / 1280.0f * 2 - 1, x1 = (column + 1) * 16 / 1280.0f * 2 - 1;
                const f32 y0 = 1 - (row + 1) * 16 / 720.0f * 2, y1 = 1 - row * 16 / 720.0f * 2;
                bool near = false;
                for (u32 i = 0; i < c.lights.size(); ++i) {
                    const f32 cx = tiled_value(*modifier, "light_screen_spheres", i, 0);
                    const f32 cy = tiled_value(*modifier, "light_screen_spheres", i, 1);
                    const f32 r = tiled_value(*modifier, "light_screen_spheres", i, 2);
                    near |= std::hypot(std::clamp(cx, x0, x1) - cx, std::clamp(cy, y0, y1) - cy) <= r + 0.01f;
                }
                EXPECT_TRUE(!in_list[row * columns + column] || near)
                    << c.what << ": tile " << column << ", " << row << " reached by none";
            }
        EXPECT_GT(reached, 0u) << c.what;
        EXPECT_LT(listed, columns * rows / 2) << c.what;
        for (RenderObject* object : world.objects)
            static_cast<RenderLight*>(object)->graph = &graph;
    }
    destroy(modifier);
}

// The lights handed to the shader: n_lights, positions, screen spheres,
// colours, falloffs, spot falloffs and directions in 16-byte slots; never
// more than the arrays hold.
TEST_F(LightingTest, TiledShadingHandsOverTheVisibleLights) {
    ModifierBase* modifier = read(&read_tiled_deferred_shading, R"(m = {shader = "tiles" output = "hdr"})");
    ASSERT_NE(modifier, nullptr);
    ASSERT_NE(static_cast<CSTiledDeferredShading*>(modifier)->context.binding(0).shader, nullptr);
    auto value = [&](const char* name, u32 slot, u32 component) { return tiled_value(*modifier, name, slot, component); };
    run(*modifier);
    EXPECT_EQ(value("n_lights", 0, 0), 0.0f);

    // A camera whose projection has P[0][0] = P[2][1] = 1 (a 90 degree view
    // of a square target); the light stands 10 ahead.
    camera.state.vertical_fov = 1.5707964f;
    camera.update(720, 720, -1);
    add_light(light_type_omni, false);
    add_light(light_type_spot, false, 6.0f);
    run(*modifier);
    EXPECT_EQ(value("n_lights", 0, 0), 2.0f);
    EXPECT_FLOAT_EQ(value("light_positions", 0, 1), 10.0f);
    // The sphere of the light's reach (8) seen from 10 away spans the
    // tangents +-8 / sqrt(10^2 - 8^2) on both axes; the circle holds that
    // square.
    EXPECT_NEAR(value("light_screen_spheres", 0, 2), 8.0f / 6.0f * std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(value("light_screen_spheres", 0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(value("light_screen_spheres", 1, 2), 6.0f / 8.0f * std::sqrt(2.0f), 1e-5f);
    EXPECT_FLOAT_EQ(value("light_colors", 0, 0), 1.0f);
    // Falloffs as deferred shading hands them over: (start, 1 / (end -
    // start), exponent); the spot light's spot falloff of its angles 0 and
    // 1, the omni light's (0, 1); both point along their node's y axis.
    const f32 expected_falloffs[2][3] = {{0, 1 / 8.0f, 1}, {0, 1 / 6.0f, 1}};
    const f32 expected_spots[2][2] = {{0, 1}, {0, 1 - 1 / (std::cos(0.5f) - 1)}};
    for (u32 light = 0; light < 2; ++light) {
        for (u32 c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(value("light_falloffs", light, c), expected_falloffs[light][c]) << light << ", " << c;
        for (u32 c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(value("light_spot_falloffs", light, c), expected_spots[light][c]) << light << ", " << c;
        for (u32 c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(value("light_directions", light, c), c == 1 ? 1.0f : 0.0f) << light << ", " << c;
    }

    for (u32 i = 0; i < 8; ++i)
        add_light(light_type_omni, false);
    run(*modifier);
    EXPECT_EQ(value("n_lights", 0, 0), 4.0f) << "the arrays hold four";
    destroy(modifier);
}

// The screen circle the tiled shader culls a light by holds every point of
// the light's reach as the camera projects it, and not much more; a reach
// that meets the near plane covers the whole screen.
TEST(LightScreenCircle, HoldsTheLightsWholeReach) {
    struct Case {
        f32 in_view[3], reach;
        u32 projection;
    };
    const Case cases[] = {
        {{0, 10, 0}, 8, camera_projection_perspective},   {{3, 10, 0}, 2, camera_projection_perspective},
        {{-6, 9, 4}, 6, camera_projection_perspective},   {{12, 40, -9}, 3, camera_projection_perspective},
        {{2, 6.5f, 1}, 6, camera_projection_perspective}, {{1.5f, 4, -2}, 3, camera_projection_orthographic},
    };
    for (const Case& c : cases) {
        CameraState state;
        state.vertical_fov = 0.9f;
        state.projection_type = c.projection;
        state.left = -8;
        state.right = 8;
        state.bottom = -5;
        state.top = 5;
        RenderCamera camera(state, matrix4x4_identity());
        camera.update(1280, 720, -1);
        const Matrix4x4& p = camera.projection;
        f32 circle[3];
        light_screen_circle(c.in_view, c.reach, state.near_range, p, circle);
        // Points spread over the sphere's surface.
        f32 farthest = 0;
        constexpr u32 samples = 4000;
        for (u32 i = 0; i < samples; ++i) {
            const f32 z = 1 - 2 * (i + 0.5f) / samples, ring = std::sqrt(1 - z * z), turn = 2.3999632f * i;
            const f32 point[3] = {c.in_view[0] + c.reach * ring * std::cos(turn), c.in_view[1] + c.reach * z,
                                  c.in_view[2] + c.reach * ring * std::sin(turn)};
            const f32 w = c.projection == camera_projection_perspective ? point[1] : 1.0f;
            const f32 x = (point[0] * p.m[0][0] + p.m[3][0]) / w, y = (point[2] * p.m[2][1] + p.m[3][1]) / w;
            farthest = std::max(farthest, std::hypot(x - circle[0], y - circle[1]));
        }
        EXPECT_LE(farthest, circle[2] * 1.0001f) << c.in_view[0] << ", " << c.in_view[1] << ", " << c.in_view[2];
        EXPECT_GE(farthest, circle[2] * 0.7f) << c.in_view[0] << ", " << c.in_view[1] << ", " << c.in_view[2];
    }

    // Reaching the near plane, containing the camera, or behind it.
    CameraState state;
    RenderCamera camera(state, matrix4x4_identity());
    camera.update(1280, 720, -1);
    for (const f32 depth : {5.1f, 2.0f, -3.0f}) {
        const f32 in_view[3] = {1, depth, 0};
        f32 circle[3];
        light_screen_circle(in_view, 5, state.near_range, camera.projection, circle);
        EXPECT_EQ(circle[0], 0.0f) << depth;
        EXPECT_EQ(circle[1], 0.0f) << depth;
        EXPECT_GE(circle[2], std::sqrt(2.0f)) << "a circle about the centre that holds the screen, " << depth;
    }
}

// Per slice, in the dispatched order: its group (viewport, eight unbound
// colour slots, its depth target, a clear of its own rectangle), then its
// casters; after every slice the main viewport again. (The slices of
// "cascades" leave a part of it uncovered: see
// SlicesThatCoverTheirOutputClearItWholeOnce for those that cover it.)
TEST_F(LightingTest, EachCascadeSliceDrawsItsCastersIntoItsOwnRectangle) {
    add_caster(0);
    add_caster(1.5f);
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0.2f, 0.1f, -1});
    RenderMaterial& mask = environment_material("mask_material", "mask");
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [
            {output = "cascades" depth_start = 0 depth_end = 10 cutter_material = "" mask_material = "mask_material"
             viewport = [0.0, 0.0, 0.5, 1.0]}
            {output = "cascades" depth_start = 10 depth_end = 40 cutter_material = "" mask_material = ""
             viewport = [0.5, 0.0, 0.5, 0.75]}
            {output = "more_cascades" depth_start = 40 depth_end = 100 cutter_material = "" mask_material = ""
             viewport = [0, 0, 1, 1]}
        ]})");
    ASSERT_NE(modifier, nullptr);
    const std::vector<DispatchRecord>& dispatched = run(*modifier);
    EXPECT_EQ(contexts.size(), 4u) << "one context per slice";

    // The log as (kind, slice of the context) pairs, compressed.
    std::string log;
    for (const DispatchRecord& record : dispatched) {
        const char* kind = record.kind == render_message_set_viewports            ? "V"
                           : record.kind == render_message_set_render_target        ? ""
                           : record.kind == render_message_set_depth_stencil_target ? "D"
                           : record.kind == render_message_clear                    ? "C"
                           : record.kind == render_message_draw                     ? "d"
                                                                                    : "?";
        log += kind;
        if (*kind)
            log += std::to_string(record.context);
    }
    EXPECT_EQ(log, "V1D1C1d1d1V2D2C2d2d2V3D3C3d3d3V1V2V3");
    std::vector<const RenderTarget*> depth_targets;
    for (const DispatchRecord& record : dispatched)
        if (record.kind == render_message_set_depth_stencil_target)
            depth_targets.push_back(read_payload<SetDepthStencilTargetMessage>(payload(record)).target);
    EXPECT_EQ(depth_targets, (std::vector<const RenderTarget*>{&cascades, &cascades, &second_cascades}));

    // Slice 0's depth target rectangle: the left half.
    const std::vector<f32> expected_rects[3] = {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 0.75f}, {0, 0, 1, 1}};
    u32 slice = 0;
    for (const DispatchRecord& record : dispatched) {
        if (record.kind != render_message_set_viewports || slice >= 3)
            continue;
        const u8* data = payload(record);
        const RectTableHeader header = read_payload<RectTableHeader>(data);
        const Viewport viewport = read_payload<Viewport>(data, header.table_offset);
        EXPECT_EQ(std::vector<f32>({viewport.x, viewport.y, viewport.width, viewport.height}), expected_rects[slice])
            << slice;
        ++slice;
    }

    // The mask material received the first slice's matrix (transposed).
    const auto& shadows = *static_cast<CascadedShadowMapping*>(modifier);
    const auto* mask_shader = static_cast<const ShaderResources*>(mask.context.binding(0).shader);
    const MaterialVariable* matrix = mask_shader->object_bindings.find_material_variable(id("world_to_shadow_map"));
    f32 stored[16];
    std::memcpy(stored, mask.context.binding(0).variables->data + matrix->offset, sizeof stored);
    EXPECT_FLOAT_EQ(stored[3 * 4 + 0], shadows.slices[0].world_to_shadow_map.m[0][3]);
    EXPECT_FLOAT_EQ(stored[0 * 4 + 3], shadows.slices[0].world_to_shadow_map.m[3][0]);
    destroy(modifier);
}

// A slice clears its own rectangle of the output alone (the clear's flag),
// where its casters draw and once more after a frame in which they drew (or
// the first time, when the rectangle may hold anything); a rectangle that
// nothing draws into is not cleared again, frame after frame. (The slices
// leave a part of the output uncovered, which keeps what it holds.)
TEST_F(LightingTest, ASliceClearsItsRectangleOnlyWhereItsCastersDraw) {
    add_caster(0);
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0.2f, 0.1f, -1});
    const char* const description = R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [
            {output = "cascades" depth_start = 0 depth_end = 4 cutter_material = "" mask_material = ""
             viewport = [0.0, 0.0, 0.5, 1.0]}
            {output = "cascades" depth_start = 10 depth_end = 40 cutter_material = "" mask_material = ""
             viewport = [0.5, 0.0, 0.5, 0.75]}
        ]})";
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, description);
    ASSERT_NE(modifier, nullptr);
    // Per run: the log as in EachCascadeSliceDrawsItsCastersIntoItsOwnRectangle,
    // and whether every clear is of depth within the viewport.
    auto frame = [&](bool& within_viewport) {
        const std::vector<DispatchRecord>& dispatched = run(*modifier);
        std::string log;
        within_viewport = true;
        for (const DispatchRecord& record : dispatched) {
            const char* kind = record.kind == render_message_set_viewports            ? "V"
                               : record.kind == render_message_set_depth_stencil_target ? "D"
                               : record.kind == render_message_clear                    ? "C"
                               : record.kind == render_message_draw                     ? "d"
                                                                                        : "";
            log += kind;
            if (*kind)
                log += std::to_string(record.context);
            if (record.kind == render_message_clear)
                within_viewport &=
                    read_payload<ClearMessage>(payload(record)).flags == (2 | clear_message_within_viewport);
        }
        return log;
    };
    bool within_viewport = false;
    EXPECT_EQ(frame(within_viewport), "V1D1C1V2D2C2d2V1V2") << "the first frame: both rectangles";
    EXPECT_TRUE(within_viewport);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(frame(within_viewport), "V1D1V2D2C2d2V1V2") << "the near slice draws nothing: no clear";
        EXPECT_TRUE(within_viewport);
    }

    // A caster in the near slice's box: it clears and draws again, and once
    // more after the caster is hidden.
    const u32 objects = static_cast<u32>(world.objects.size());
    add_caster(0, 2);
    EXPECT_EQ(frame(within_viewport), "V1D1C1d1V2D2C2d2d2V1V2") << "the far slice holds it too";
    world.shadow_set.set_visible(objects, false);
    EXPECT_EQ(frame(within_viewport), "V1D1C1V2D2C2d2V1V2") << "the rectangle still holds the caster";
    EXPECT_EQ(frame(within_viewport), "V1D1V2D2C2d2V1V2");
    destroy(modifier);
}

// Slices that cover their output whole, none overlapping another: the
// first that needs a clear in a frame clears the whole output (no
// rectangle: the clear's flag), and the later ones none, for their
// rectangles hold that clear; which slices need one follows their casters
// as in ASliceClearsItsRectangleOnlyWhereItsCastersDraw.
TEST_F(LightingTest, SlicesThatCoverTheirOutputClearItWholeOnce) {
    add_caster(0);
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0.2f, 0.1f, -1});
    // The slices' rectangles of "cascades" ("more_cascades" for slice 1
    // when other_output), and whether they cover it whole.
    struct Case {
        const char* name;
        const char* viewports[3];
        bool other_output;
        bool whole;
    };
    const Case cases[] = {
        {"thirds", {"[0.0, 0.0, 0.33333334, 1.0]", "[0.33333334, 0.0, 0.33333334, 1.0]",
                    "[0.6666667, 0.0, 0.33333334, 1.0]"}, false, true},
        {"halves and a slice without area", {"[0.0, 0.0, 0.5, 1.0]", "[0.5, 0.0, 0.5, 1.0]", "[0.0, 0.0, 0.0, 1.0]"},
         false, true},
        {"rows", {"[0.0, 0.0, 1.0, 0.25]", "[0.0, 0.25, 1.0, 0.5]", "[0.0, 0.75, 1.0, 0.25]"}, false, true},
        {"a gap", {"[0.0, 0.0, 0.33333334, 1.0]", "[0.33333334, 0.0, 0.33333334, 1.0]",
                   "[0.6666667, 0.0, 0.3, 1.0]"}, false, false},
        {"an overlap", {"[0.0, 0.0, 0.5, 1.0]", "[0.25, 0.0, 0.5, 1.0]", "[0.75, 0.0, 0.25, 1.0]"}, false, false},
        {"past the edge", {"[0.0, 0.0, 0.25, 1.0]", "[0.25, 0.0, 0.5, 1.0]", "[0.75, 0.0, 0.5, 1.0]"}, false, false},
        {"another output between", {"[0.0, 0.0, 0.5, 1.0]", "[0.0, 0.0, 1.0, 1.0]", "[0.5, 0.0, 0.5, 1.0]"}, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description = std::string(R"(m = {
            light_direction = "sun_material:sun_direction"
            slices = [
                {output = "cascades" depth_start = 0 depth_end = 4 cutter_material = "" mask_material = ""
                 viewport = )") + c.viewports[0] + R"(}
                {output = ")" + (c.other_output ? "more_cascades" : "cascades") +
                                        R"(" depth_start = 4 depth_end = 8 cutter_material = "" mask_material = ""
                 viewport = )" + c.viewports[1] + R"(}
                {output = "cascades" depth_start = 10 depth_end = 40 cutter_material = "" mask_material = ""
                 viewport = )" + c.viewports[2] + R"(}
            ]})";
        ModifierBase* modifier = read(&read_cascaded_shadow_mapping, description);
        ASSERT_NE(modifier, nullptr);
        // Per run: the slices that cleared (by context), and the flags of
        // every clear.
        auto frame = [&](std::vector<u32>& flags) {
            std::string cleared;
            flags.clear();
            for (const DispatchRecord& record : run(*modifier))
                if (record.kind == render_message_clear) {
                    cleared += std::to_string(record.context);
                    flags.push_back(read_payload<ClearMessage>(payload(record)).flags);
                }
            return cleared;
        };
        const auto& slices = static_cast<CascadedShadowMapping*>(modifier)->slices;
        const bool third_has_area = slices[2].viewport[2] > 0;
        const u32 rectangle = 2 | clear_message_within_viewport;
        std::vector<u32> flags;
        // The first frame: every slice may hold anything. The caster at
        // y = 20 lies in the far slice's box alone.
        const std::string first = frame(flags);
        if (!c.whole) {
            EXPECT_EQ(first, "123");
            EXPECT_EQ(flags, std::vector<u32>(3, rectangle));
        } else if (c.other_output) {
            EXPECT_EQ(first, "12") << "slice 1 clears the other output, which it covers alone";
            EXPECT_EQ(flags, (std::vector<u32>{2, 2}));
        } else {
            EXPECT_EQ(first, "1");
            EXPECT_EQ(flags, std::vector<u32>{2});
        }
        // Then only the far slice's casters draw (the slice without area
        // draws nothing and never clears).
        const std::string far = third_has_area ? "3" : "";
        EXPECT_EQ(frame(flags), far);
        EXPECT_EQ(flags, std::vector<u32>(far.size(), c.whole ? 2 : rectangle));
        destroy(modifier);
    }
}

// A mask material of several slices: one whose world_to_shadow_map is an
// array takes slice s's matrix in element s, and a slice past its end
// writes nothing; one with a single matrix keeps the last slice's.
TEST_F(LightingTest, AMaskMaterialOfSeveralSlicesTakesEachSlicesMatrixInItsElement) {
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0.2f, 0.1f, -1});
    RenderMaterial& masks = environment_material("masks_material", "masks");
    RenderMaterial& mask = environment_material("mask_material", "mask");
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [
            {output = "cascades" depth_start = 0 depth_end = 10 cutter_material = "" mask_material = "masks_material"
             viewport = [0, 0, 1, 1]}
            {output = "more_cascades" depth_start = 10 depth_end = 40 cutter_material = ""
             mask_material = "masks_material" viewport = [0, 0, 1, 1]}
            {output = "cascades" depth_start = 40 depth_end = 100 cutter_material = "" mask_material = "masks_material"
             viewport = [0, 0, 1, 1]}
        ]})");
    ASSERT_NE(modifier, nullptr);
    run(*modifier);
    const auto& shadows = *static_cast<CascadedShadowMapping*>(modifier);
    const auto* shader = static_cast<const ShaderResources*>(masks.context.binding(0).shader);
    ASSERT_NE(shader, nullptr);
    const MaterialVariable* matrices = shader->object_bindings.find_material_variable(id("world_to_shadow_map"));
    ASSERT_NE(matrices, nullptr);
    f32 stored[2][16];
    std::memcpy(stored, masks.context.binding(0).variables->data + matrices->offset, sizeof stored);
    // Transposed: row r, column c at [c * 4 + r].
    for (u32 s = 0; s < 2; ++s)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(stored[s][c * 4 + r], shadows.slices[s].world_to_shadow_map.m[r][c])
                    << "slice " << s << ", row " << r << ", column " << c;
    EXPECT_NE(std::memcmp(&shadows.slices[0].world_to_shadow_map, &shadows.slices[1].world_to_shadow_map,
                          sizeof(Matrix4x4)),
              0)
        << "the slices' matrices differ";

    // A single matrix takes whichever slice hands it one, as ever.
    ShaderContext& single = mask.context;
    single.set_matrix4x4_element(id("world_to_shadow_map"), 2, shadows.slices[2].world_to_shadow_map);
    const auto* mask_shader = static_cast<const ShaderResources*>(single.binding(0).shader);
    const MaterialVariable* matrix = mask_shader->object_bindings.find_material_variable(id("world_to_shadow_map"));
    f32 one[16];
    std::memcpy(one, single.binding(0).variables->data + matrix->offset, sizeof one);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(one[c * 4 + r], shadows.slices[2].world_to_shadow_map.m[r][c]);
    destroy(modifier);
}

// The matrices a mask material declares, as the engine sees them (they
// arrive transposed: row r, column c at [c * 4 + r]).
Matrix4x4 stored_matrix(const RenderMaterial& material, const char* name, u32 element) {
    const auto* shader = static_cast<const ShaderResources*>(material.context.binding(0).shader);
    const MaterialVariable* variable = shader ? shader->object_bindings.find_material_variable(id(name)) : nullptr;
    Matrix4x4 m{};
    if (!variable)
        return m;
    f32 stored[16];
    std::memcpy(stored, material.context.binding(0).variables->data + variable->offset + element * sizeof stored,
                sizeof stored);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = stored[c * 4 + r];
    return m;
}

// A point times a matrix (row vector).
Vector3 times(const Vector3& p, const Matrix4x4& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// A mask material may take the slices' matrices as factors: the light space
// every slice shares (world_to_light, whose columns are unit axes) and each
// slice's scale and offset from there (light_to_shadow_map[s], nothing off
// its diagonal but the offset row). A point taken through both lands where
// the slice's own matrix takes it, for suns from many directions (along the
// x axis too, where the light's up axis falls back) and cameras turned
// every way.
TEST_F(LightingTest, AMaskMaterialTakesTheLightSpaceItsSlicesShare) {
    struct Case {
        Vector3 sun;
        f32 camera_x, camera_y, camera_z, turn;
    };
    const Case cases[] = {
        {{0.3f, 0.4f, -1}, 0, 0, 0, 0},        {{0, 0, -1}, 5, -3, 2, 0.7f},     {{1, 0, 0}, -20, 40, 5, 2.5f},
        {{-0.6f, 0.2f, -0.3f}, 100, -250, 30, -1.2f}, {{0.2f, -0.9f, -0.1f}, 0, 0, 80, 3.1f},
    };
    RenderMaterial& sun = environment_material("sun_material", "sun");
    RenderMaterial& masks = environment_material("masks_material", "factored_masks");
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [
            {output = "cascades" depth_start = 0 depth_end = 8 cutter_material = "" mask_material = "masks_material"
             viewport = [0.0, 0.0, 0.33333334, 1.0]}
            {output = "cascades" depth_start = 8 depth_end = 22 cutter_material = ""
             mask_material = "masks_material" viewport = [0.33333334, 0.0, 0.33333334, 1.0]}
            {output = "cascades" depth_start = 22 depth_end = 60 cutter_material = ""
             mask_material = "masks_material" viewport = [0.6666667, 0.0, 0.33333334, 1.0]}
        ]})");
    ASSERT_NE(modifier, nullptr);
    const auto& shadows = *static_cast<CascadedShadowMapping*>(modifier);
    for (const Case& c : cases) {
        sun.context.set_vector3(id("sun_direction"), c.sun);
        // Turned about the world's z axis, then placed.
        Matrix4x4 pose = at(c.camera_x, c.camera_y, c.camera_z);
        pose.m[0][0] = std::cos(c.turn);
        pose.m[0][1] = std::sin(c.turn);
        pose.m[1][0] = -std::sin(c.turn);
        pose.m[1][1] = std::cos(c.turn);
        camera.pose = pose;
        camera.update(1280, 720, -1);
        run(*modifier);
        const Matrix4x4 to_light = stored_matrix(masks, "world_to_light", 0);
        for (int j = 0; j < 3; ++j) {
            const f32 length = std::sqrt(to_light.m[0][j] * to_light.m[0][j] + to_light.m[1][j] * to_light.m[1][j] +
                                         to_light.m[2][j] * to_light.m[2][j]);
            EXPECT_NEAR(length, 1, 1e-5f) << "axis " << j;
        }
        for (u32 s = 0; s < 3; ++s) {
            const Matrix4x4 scale = stored_matrix(masks, "light_to_shadow_map", s);
            const Matrix4x4& whole = shadows.slices[s].world_to_shadow_map;
            EXPECT_EQ(scale.m[3][3], 1) << "slice " << s;
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) {
                    if (r != k) {
                        EXPECT_EQ(scale.m[r][k], 0) << "slice " << s << ", row " << r << ", column " << k;
                    }
                }
            EXPECT_GT(scale.m[0][0], 0) << "slice " << s;
            // Points about the camera, near and far (some far outside the
            // slice's box); the map's coordinates agree to a ten-thousandth
            // of their size.
            for (const Vector3 offset : {Vector3{0, 0, 0}, Vector3{3, 10, -2}, Vector3{-30, 55, 4},
                                         Vector3{12, -40, 9}, Vector3{60, 60, -20}}) {
                const Vector3 p{c.camera_x + offset.x, c.camera_y + offset.y, c.camera_z + offset.z};
                const Vector3 expected = times(p, whole);
                const Vector3 factored = times(times(p, to_light), scale);
                const f32 tolerance = 1e-4f * (1 + std::fabs(expected.x) + std::fabs(expected.y) +
                                               std::fabs(expected.z));
                EXPECT_NEAR(factored.x, expected.x, tolerance) << "slice " << s;
                EXPECT_NEAR(factored.y, expected.y, tolerance) << "slice " << s;
                EXPECT_NEAR(factored.z, expected.z, tolerance) << "slice " << s;
            }
        }
    }
    destroy(modifier);
}

// A slice's cutter material gets, beside its light box, the depth after the
// camera's projection beyond which no point of the box lies: at or beyond
// every corner of the box before the camera, close to the farthest, and short
// of the far plane for a slice near the camera.
TEST_F(LightingTest, ACascadeCutterGetsTheDepthBeyondItsLightBox) {
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0.2f, 0.1f, -1});
    RenderMaterial& cutter = environment_material("cutter_material", "cutter");
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [{output = "cascades" depth_start = 0 depth_end = 10 cutter_material = "cutter_material"
                   mask_material = "" viewport = [0, 0, 1, 1]}]})");
    ASSERT_NE(modifier, nullptr);
    run(*modifier);
    const auto* shader = static_cast<const ShaderResources*>(cutter.context.binding(0).shader);
    ASSERT_NE(shader, nullptr);
    auto floats = [&](const char* name, f32* out, u32 count) {
        const MaterialVariable* v = shader->object_bindings.find_material_variable(id(name));
        ASSERT_NE(v, nullptr) << name;
        std::memcpy(out, cutter.context.binding(0).variables->data + v->offset, count * sizeof(f32));
    };
    f32 pose[16], scale[3], translation[3], limit = 0;
    floats("box_wtm", pose, 16);
    floats("box_scale", scale, 3);
    floats("box_translation", translation, 3);
    floats("box_depth_limit", &limit, 1);
    EXPECT_GT(limit, 0.0f);
    EXPECT_LT(limit, 1.0f) << "short of the far plane";
    // The material holds the pose transposed: row r, column c at c * 4 + r.
    auto row = [&](int r, int c) { return pose[c * 4 + r]; };
    const Matrix4x4& v = camera.view;
    const Matrix4x4& p = camera.projection;
    f32 farthest = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const f32 u[3] = {corner & 1 ? scale[0] : -scale[0], corner & 2 ? scale[1] : translation[1],
                          corner & 4 ? scale[2] : -scale[2]};
        f32 world[4] = {0, 0, 0, 1};
        for (int c = 0; c < 3; ++c)
            world[c] = row(3, c) + u[0] * row(0, c) + u[1] * row(1, c) + u[2] * row(2, c);
        f32 in_view[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                in_view[c] += world[k] * v.m[k][c];
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                clip[c] += in_view[k] * p.m[k][c];
        if (!(clip[3] > 0))
            continue;  // behind the camera: no pixel shows it
        const f32 depth = clip[2] / clip[3];
        EXPECT_LE(depth, limit) << "corner " << corner;
        farthest = std::max(farthest, depth);
    }
    EXPECT_LT(limit - farthest, 0.01f);
    destroy(modifier);
}

// A sun along the world x axis still gets a light camera (the fallback up
// axis), so its casters are drawn.
TEST_F(LightingTest, ASunAlongTheXAxisStillCastsShadows) {
    add_caster(0);
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{1, 0, 0});
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [{output = "cascades" depth_start = 0 depth_end = 40 cutter_material = "" mask_material = ""
                   viewport = [0, 0, 1, 1]}]})");
    ASSERT_NE(modifier, nullptr);
    u32 draws = 0;
    for (const DispatchRecord& record : run(*modifier))
        draws += record.kind == render_message_draw;
    EXPECT_EQ(draws, 1u);
    destroy(modifier);
}

// A slice spanning half of its 2048-texel-wide output has texels of 2r /
// 1024 across: a camera moved by less than one of them (but by more than
// one texel of the whole output) leaves the snapped light position where it
// was.
TEST_F(LightingTest, ASliceSnapsToItsOwnTexels) {
    // Straight down: the light's x axis is the world's -y, its up axis x.
    const Vector3 down{0, 0, -1};
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), down);
    ModifierBase* modifier = read(&read_cascaded_shadow_mapping, R"(m = {
        light_direction = "sun_material:sun_direction"
        slices = [{output = "cascades" depth_start = 0 depth_end = 10 cutter_material = "" mask_material = ""
                   viewport = [0.0, 0.0, 0.5, 1.0]}]})");
    ASSERT_NE(modifier, nullptr);
    const auto& slice = static_cast<CascadedShadowMapping*>(modifier)->slices[0];
    auto place_camera = [&](f32 y) {
        camera.pose = at(0, y, 0);
        camera.update(1280, 720, -1);
    };
    // Far down the world's -y, so that the light position's x coordinate
    // (along -y) is positive and snapping rounds it down.
    place_camera(-1000);
    const CascadeFit unsnapped = fit_cascade(camera, down, 0, 10, 0, 0);
    const f32 texel = 2 * unsnapped.radius / 1024;
    const f32 x = unsnapped.light_pose.m[3][0] * unsnapped.x_axis.x + unsnapped.light_pose.m[3][1] * unsnapped.x_axis.y;
    // Start a tenth of a texel into one, then move seven tenths along x.
    const f32 start_y = -1000 + (std::fmod(x, texel) - 0.1f * texel);
    place_camera(start_y);
    run(*modifier);
    const Matrix4x4 before = slice.light_pose;
    place_camera(start_y - 0.7f * texel);
    run(*modifier);
    EXPECT_NEAR(slice.light_pose.m[3][0], before.m[3][0], 1e-3f);
    EXPECT_NEAR(slice.light_pose.m[3][1], before.m[3][1], 1e-3f);
    EXPECT_NEAR(slice.light_pose.m[3][2], before.m[3][2], 1e-3f);
    // And the position sits on a whole texel of the slice.
    const f32 snapped = -before.m[3][1];
    EXPECT_NEAR(snapped - texel * std::round(snapped / texel), 0, 1e-3f);
    destroy(modifier);
}

// A loop over a four-element array of ranges, written by the content tool,
// runs its cascade four times, each with the range of its element: the
// casters at y = 1, 8, 30 and 100 fall one after another into the light
// boxes of the growing ranges (a slice's box reaches from the camera to
// about twice its range's end).
TEST_F(LightingTest, ALoopRunsOnceForEveryElementOfItsArray) {
    ModifierBase* loop = loop_of_cascades("ranges = [[0, 1], [0, 5], [0, 20], [0, 60]]", 1);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(draws_per_context(run(*loop)), (std::vector<u32>{0, 1, 2, 3, 4}))
        << "the generator's context, then one per iteration";
}

// A depth range must be two floats: read from a loop over scalars (four
// bytes an element, the last at the end of the environment's block) it is
// refused, once, and the slice keeps its own range.
TEST_F(LightingTest, ADepthRangeShorterThanTwoFloatsIsRefusedOnce) {
    ModifierBase* loop = loop_of_cascades("ranges = [20, 20, 20, 20]", 5);
    ASSERT_NE(loop, nullptr);
    LogCapture capture("ResourceGenerator");
    EXPECT_EQ(draws_per_context(run(*loop)), (std::vector<u32>{0, 2, 2, 2, 2}));
    run(*loop);
    ASSERT_EQ(LogCapture::lines().size(), 1u);
    EXPECT_NE(LogCapture::lines()[0].find("depth range"), std::string::npos) << LogCapture::lines()[0];
}

// What a loop or a cascade names and the shading environment lacks is named
// once, by the configuration's own text, when the generator first runs.
TEST_F(LightingTest, WhatTheShadingEnvironmentLacksIsNamedOnce) {
    generator.label = "lighting";
    add_caster(0, 8);
    environment_material("sun_material", "sun").context.set_vector3(id("sun_direction"), Vector3{0, 0, -1});
    const std::string slice = R"(slices = [{output = "cascades" depth_range = "range" depth_start = 0 depth_end = 5
                                             cutter_material = "" mask_material = "" viewport = [0, 0, 1, 1]}])";
    const std::string sun = R"({type = "cascaded_shadow_mapping" light_direction = "sun_material:sun_direction" )" +
                            slice + "}";
    struct Case {
        const char* variables;
        std::string modifier;
        const char* line;
    };
    const Case cases[] = {
        {"ranges = [[0, 1], [0, 5]]",
         R"(m = {type = "loop" count_variable = "no_such_array" modifiers = [)" + sun + "]}",
         "resource generator \"lighting\": a loop's \"count_variable\" \"no_such_array\" is not a variable of the "
         "shading environment: the loop runs nothing"},
        {"ranges = [[0, 1], [0, 5]]",
         R"(m = {type = "loop" count_variable = "ranges"
                 indexed_variables = [{source_array = "rangez" variable = "range"}] modifiers = [)" + sun + "]}",
         "resource generator \"lighting\": a loop's \"source_array\" \"rangez\" is not a variable of the shading "
         "environment: \"range\" is not set"},
        {"ranges = [[0, 1], [0, 5]]",
         R"(m = {type = "cascaded_shadow_mapping" light_direction = "moon:sun_direction" )" + slice + "}",
         "resource generator: cascaded shadow mapping's \"light_direction\" \"moon:sun_direction\": the shading "
         "environment has no material \"moon\"; the light casts no shadows"},
        {"ranges = [[0, 1], [0, 5]]",
         R"(m = {type = "cascaded_shadow_mapping" light_direction = "sun_material:sun_dir" )" + slice + "}",
         "resource generator: cascaded shadow mapping's \"light_direction\" \"sun_material:sun_dir\": material "
         "\"sun_material\" has no three-vector \"sun_dir\"; the light casts no shadows"},
        {"ranges = [20, 20, 20, 20]",
         R"(m = {type = "loop" count_variable = "ranges"
                 indexed_variables = [{source_array = "ranges" variable = "range"}] modifiers = [)" + sun + "]}",
         "resource generator: cascade slice 0: its depth range \"range\" holds 4 bytes, not two floats; the slice "
         "keeps depth_start and depth_end"},
    };
    for (const Case& c : cases) {
        use_variables(std::string("variables = { ") + c.variables + " }");
        ModifierBase* modifier = build(c.modifier);
        ASSERT_NE(modifier, nullptr) << c.modifier;
        LogCapture capture("ResourceGenerator");
        run(*modifier);
        run(*modifier);
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{c.line}) << c.modifier;
    }
}

TEST_F(LightingTest, MalformedDescriptionsAreRefused) {
    using Reader = ModifierBase* (*)(ConfigReader&, const BuildParameters&);
    struct Case {
        Reader reader;
        const char* text;
    };
    const Case cases[] = {
        {&read_cascaded_shadow_mapping, R"(m = {light_direction = "no_colon" slices = []})"},
        {&read_cascaded_shadow_mapping,
         R"(m = {light_direction = "a:b" slices = [{output = "cascades" viewport = [0, 0, 1]}]})"},
        {&read_cascaded_shadow_mapping, R"(m = {light_direction = "a:b"})"},
        {&read_tiled_deferred_shading, R"(m = {shader = "tiles"})"},
        {&read_deferred_shading, R"(m = {output = "hdr" light_types = []})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.reader, c.text), nullptr) << c.text;
}

}  // namespace
}  // namespace torven::test
