// The lighting and shadow passes as the render thread records them, on a
// device that counts what it is handed instead of drawing:
// - 1,024 visible lights at 1280 x 720: the tiled deferred compute pass (the
//   light arrays and one dispatch) against the plain deferred path (one proxy
//   draw per light);
// - 5,000 shadow casters: render_shadow_casters for one cascade slice against
//   the main view's culling and recording of the same objects.
// Both sides run on the same pool; times are the best of several frames.
// No targets were set for these: the goal lines report the ratios against
// an even 1.0.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/engine_bench_main.h"
#include "content/shader_library_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "counting_render_device.h"
#include "goal_lines.h"
#include "job_corvel/cull_kernel.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/generators/lighting_modifiers.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_culling.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"
#include "render/shadow_casters.h"

namespace torven {
namespace {

using namespace resource_generator;

// Builds a complete small render world in memory, with shader library, layer, node graphs, lights
// and meshes, then times how long the CPU takes to record passes over it. Scene owns everything,
// and its light, shadow_slice and main_view methods share one pattern: acquire a context, record
// into it, dispatch, read the clock, release. The benchmarks and print_goals run these methods on
// a Pool, after putting the culling kernel in the registry. print_goals compares tiled with
// deferred lighting, and a shadow slice with the main view, within a single Scene.
constexpr u32 light_count = 1024;
constexpr u32 caster_count = 5000;
// The 1,024 + 5,000 nodes fill twelve graphs of 500 and a last one of 24. Global node i lives in
// graph i / 500 at local index i % 500, so the first caster, node 1024, is node 24 of graph 2.
constexpr u32 nodes_per_graph = 500;

content::ShaderVariableDesc vector3(const char* name) {
    return {name, content::ShaderValueType::vector3, 0};
}

std::vector<std::uint8_t> library_bytes() {
    using content::ShaderValueType;
    content::ShaderLibraryDesc desc;
    // Each template gets one buffer called "object" and one pass on the "lighting" layer, the only
    // layer that Scene configures.
    auto add = [&](const char* name, std::vector<content::ShaderVariableDesc> variables) {
        content::TemplateDesc shader;
        shader.name = name;
        shader.buffers = {content::ConstantBufferDesc{"object", false, std::move(variables)}};
        content::PassDesc pass;
        pass.layer = "lighting";
        shader.passes.push_back(pass);
        desc.templates.push_back(shader);
    };
    // These are per-light constants, each a single value, as the deferred path draws one proxy per
    // light. The tiles template below takes all the lights at once in arrays.
    add("light", {{"world", ShaderValueType::matrix, 0},
                  {"world_view_proj", ShaderValueType::matrix, 0},
                  vector3("light_position"),
                  vector3("light_color"),
                  vector3("light_falloff"),
                  vector3("light_proxy_scale"),
                  {"light_spot_falloff", ShaderValueType::vector2, 0}});
    // Four 16-byte light slots per matrix.
    add("tiles", {{"n_lights", ShaderValueType::scalar, 0},
                  {"light_positions", ShaderValueType::matrix, light_count / 4},
                  {"light_screen_spheres", ShaderValueType::matrix, light_count / 4},
                  {"light_colors", ShaderValueType::matrix, light_count / 4}});
    add("mesh_colour", {{"world", ShaderValueType::matrix, 0}, {"world_view_proj", ShaderValueType::matrix, 0}});
    add("mesh_depth", {{"world", ShaderValueType::matrix, 0}, {"world_view_proj", ShaderValueType::matrix, 0}});
    for (const char* name : {"light", "tiles"})
        desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
    // The mesh selector offers two contexts, "default" at position 0 and "shadow" at position 1;
    // shadow_slice sets shader_context_index to 1.
    desc.selectors.push_back(content::SelectorDesc{"mesh", {{"default", {"mesh_colour"}}, {"shadow", {"mesh_depth"}}}});
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!content::write_shader_library(desc, bytes, &why))
        std::fprintf(stderr, "library: %s\n", why.c_str());
    return bytes;
}

// A pure translation, stored in the last row as row vectors need; this matches the
// view-times-projection order in main_view.
Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

struct Scene {
    Scene() {
        // The settings are created before anything else in the scene and destroyed as the last
        // step of the destructor.
        create_render_settings();
        const std::vector<std::uint8_t> bytes = library_bytes();
        MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
        StreamReader reader(SharedBuffer::view(input));
        library = static_cast<ShaderLibrary*>(
            load_shader_library_callback(nullptr, nullptr, reader, default_allocator(), 0));
        LayerRecord layer{};
        layer.name = name_id("lighting");
        // The single layer's key has one bit set at layer_key_shift; light() hands the upper 32
        // bits of this key to execute_modifier.
        layer.key = u64(1) << layer_key_shift;
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(layer);
        layer_configs.add(name_id("main"), layers);
        layers.free();
        config = layer_configs.find(name_id("main"));
        bind_shader_passes(*library, *config);
        shaders.add_libraries(*library);
        shaders.add_selectors(library->selectors);
        // Both lighting modifiers name "hdr" as their output, so this entry has to exist before
        // either of them runs.
        resources.add(name_id("hdr"), &device.back_buffer);
        camera.update(1280, 720, -1);

        // Lights and casters spread over a 100 x 100 field ahead of the
        // camera; a node per object, graphs of at most 500 nodes.
        std::vector<Matrix4x4> nodes;
        // Places node i on a grid 100 wide: i = 1234 lands at x = 34 - 50 = -16, y = 60 + 12 = 72,
        // z = 2 - 3 = -1. With 6,024 nodes y runs from 60 to 120. Lights take the first 1,024
        // places and casters the rest.
        for (u32 i = 0; i < light_count + caster_count; ++i)
            nodes.push_back(at(static_cast<f32>(i % 100) - 50.0f, 60.0f + static_cast<f32>(i / 100 % 100),
                               static_cast<f32>(i % 7) - 3.0f));
        // The node vector is complete by now, so the addresses taken from it stay valid while the
        // graphs are built. The min shortens the last graph to the 24 nodes left over.
        for (u32 first = 0; first < nodes.size(); first += nodes_per_graph)
            graphs.push_back(new RenderSceneGraph(
                default_allocator(), std::min<u32>(nodes_per_graph, static_cast<u32>(nodes.size()) - first),
                &nodes[first]));

        for (u32 i = 0; i < light_count; ++i) {
            LightState state;
            state.falloff_end = 6.0f;
            auto* light = world.object_allocator().make_new<RenderLight>(0, i % nodes_per_graph, state);
            light->graph = graphs[i / nodes_per_graph];
            // The visible-light list is filled by hand, without a culling run, so all 1,024 lights
            // reach the lighting passes.
            CullObject result{};
            result.type_id = render_object_type_light;
            // Read before the push_back below, so the size is the index this light is about to
            // get. Swapping the two would make each result point one past its object.
            result.object_index = world.objects.size();
            world.objects.push_back(light);
            world.light_results.push_back(result);
        }

        // The shader name must be in place before the RenderMaterial is built from this material,
        // and the selectors have already been added to the manager it is given.
        material.shader = name_id("mesh");
        render_material = new RenderMaterial(default_allocator(), material, &shaders);
        const MeshBatchDescription batch{0, 0, 100, 0};
        for (u32 i = 0; i < caster_count; ++i) {
            const u32 node = light_count + i;
            // The mesh takes part in both the main and the shadow set, with a cube of half-size
            // 0.5 that the culling record below repeats.
            MeshDescription description{0, node % nodes_per_graph, culling_main_set | culling_shadow_set, {-0.5f, -0.5f, -0.5f},
                                        {0.5f, 0.5f, 0.5f}};
            description.geometry = &geometry;
            description.batches = &batch;
            description.batch_count = 1;
            const u32 handle = 0;
            auto* mesh = world.object_allocator().make_new<RenderMeshObject>(world.object_allocator(), description,
                                                                             &handle, 1);
            // Mesh and graph are linked by the same split as the lights, with node offset by
            // light_count.
            mesh->graph = graphs[node / nodes_per_graph];
            // One material is shared by all the casters. It has to be in the list before
            // bind_materials, which takes no arguments and so works on what the mesh already
            // holds.
            mesh->materials.push_back(render_material);
            mesh->bind_materials();
            CullObject record{};
            // The culling record carries its own copy of the node's world matrix, so moving a node
            // later would mean updating the record too.
            std::memcpy(record.world, &nodes[node], sizeof record.world);
            for (int j = 0; j < 3; ++j) {
                record.box_min[j] = -0.5f;
                record.box_max[j] = 0.5f;
            }
            record.type_id = render_object_type_mesh_object;
            // Taken before the push_back, as for lights. main_view uses this index to get back
            // from a culling result to its mesh.
            record.object_index = world.objects.size();
            record.flags = cull_flag_visible;
            world.objects.push_back(mesh);
            // The same record goes into both sets, so the shadow slice and the main view start
            // from identical casters.
            world.main_set.insert(record, CullingSet::Source{nullptr, 0});
            world.shadow_set.insert(record, CullingSet::Source{nullptr, 0});
        }

        // Both modifiers are constructed in the table's memory, which is why the destructor calls
        // ~ModifierBase itself and then gives the memory back to the table.
        tiled = table.make_new<CSTiledDeferredShading>(table);
        shaders.find_template(name_id("tiles"), tiled->context);
        tiled->output = name_id("hdr");
        tiled->batch.instance_count = 1;
        deferred = table.make_new<DeferredShading>(table);
        deferred->output = name_id("hdr");
        // The deferred path gets a single light type, whose 80-primitive proxy mesh stands for
        // every light.
        auto* omni = table.make_new<DeferredShading::LightType>(table);
        omni->has_mesh = true;
        omni->batch.primitive_count = 80;
        omni->batch.instance_count = 1;
        omni->batch.copy_constants = true;
        shaders.find_template(name_id("light"), omni->holders[0].context);
        deferred->light_types.push_back(omni);
    }
    ~Scene() {
        // Teardown goes from users to what they use: modifiers, objects, the material they share,
        // graphs, and then the shader data.
        for (ModifierBase* modifier : {static_cast<ModifierBase*>(tiled), static_cast<ModifierBase*>(deferred)}) {
            modifier->~ModifierBase();
            table.deallocate(modifier);
        }
        world.light_results.free();
        // Iterates by reference so that each slot is nulled after its object is deleted. The world
        // member is destroyed only after this body and must not find stale pointers.
        for (RenderObject*& object : world.objects) {
            world.object_allocator().delete_object(object);
            object = nullptr;
        }
        delete render_material;
        for (RenderSceneGraph* graph : graphs)
            delete graph;
        // Selectors and library are taken out of the manager while the library still exists, since
        // the first call reads library->selectors.
        shaders.remove_selectors(library->selectors);
        shaders.remove_libraries(*library);
        destroy_shader_library(library, default_allocator());
        destroy_render_settings();
    }

    // Seconds of one lighting modifier run and its dispatch.
    double light(ModifierBase& modifier, JobSystem& jobs) {
        // The clock covers acquiring the context, recording and dispatching; releasing comes after
        // the final reading. The other two timed methods draw the same boundary, which keeps their
        // ratios fair.
        const auto start = std::chrono::steady_clock::now();
        RenderContext* context = device.acquire_render_context();
        context->set_layer(config, &resources);
        contexts.push_back(context);
        // The record passes contexts by address, and the dispatch below reads its size afterwards,
        // so contexts added while the modifier runs are dispatched as well.
        ExecutionRecord record{&device, &jobs, &contexts, &resources, config, &camera, &world, nullptr, nullptr,
                               nullptr};
        u32 n = 1;
        execute_modifier(modifier, *context, 0, static_cast<u32>(config->layers[0].key >> 32), n, record);
        device.dispatch(contexts.size(), contexts.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        release_contexts();
        return seconds;
    }
    // Seconds of the casters drawn for one slice seen from above.
    double shadow_slice(JobSystem& jobs) {
        // A 240 x 240 orthographic view centred at x = 0, y = 60. Casters span x from -50 to 49
        // and y from 70 to 120, so the slice holds all of them sideways.
        CameraState state;
        state.projection_type = camera_projection_orthographic;
        state.left = state.bottom = -120;
        state.right = state.top = 120;
        state.far_range = 400;
        Matrix4x4 pose = at(0, 60, 200);  // looking down
        // Turns the camera's y axis to point along -z and its z axis along +y, a rotation without
        // mirroring. From z = 200 the caster centres lie 197 to 203 units away, inside the far
        // range of 400.
        pose.m[1][1] = 0;
        pose.m[1][2] = -1;
        pose.m[2][1] = 1;
        pose.m[2][2] = 0;
        RenderCamera light_camera(state, pose);
        light_camera.update(1, 1, 1);
        // Building the light camera is left out of the time, as the matrix product is in
        // main_view.
        const auto start = std::chrono::steady_clock::now();
        RenderContext* context = device.acquire_render_context();
        context->set_layer(config, &resources);
        context->shader_context_index = 1;
        contexts.push_back(context);
        render_shadow_casters(*context, 0, 1u << 14, camera, light_camera,
                              ShadowCasterScene{&world, &device, &jobs, &resources, nullptr}, nullptr);
        device.dispatch(contexts.size(), contexts.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        release_contexts();
        return seconds;
    }
    // Seconds of the main view's culling and recording of the same casters.
    double main_view(JobSystem& jobs) {
        alignas(16) Matrix4x4 view_projection = matrix_product(camera.view, camera.projection);
        const auto start = std::chrono::steady_clock::now();
        // Culling is inside the timed part, and its results drive the recording loop below.
        cull_render_world(world, &view_projection.m[0][0], jobs, main_results, light_scratch);
        RenderContext* context = device.acquire_render_context();
        context->set_layer(config, &resources);
        contexts.push_back(context);
        // The cast has no type check. It relies on the constructor inserting only mesh records
        // into main_set; a light there would be treated as a mesh.
        for (const CullObject& record : main_results)
            static_cast<RenderMeshObject*>(world.objects[record.object_index])
                ->render(*context, camera, device, resources, nullptr, 0, 1u << 14);
        device.dispatch(contexts.size(), contexts.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        release_contexts();
        return seconds;
    }
    void release_contexts() {
        // Contexts go back to the device and the list is emptied, or the next run would dispatch
        // the released ones again.
        for (RenderContext* context : contexts)
            device.release_render_context(context);
        contexts.resize(0);
    }

    // Declared first because shaders takes its address; members are built in this order and
    // destroyed in reverse, so the device outlives its users here.
    CountingDevice device;
    ShaderManager shaders{&device, default_allocator()};
    ShaderLibrary* library = nullptr;
    LayerConfigTable layer_configs{default_allocator()};
    const LayerConfig* config = nullptr;
    RenderResourceSet resources{default_allocator()};
    RenderWorld world{default_allocator()};
    // The graphs are owned through these raw pointers and deleted in the destructor, after the
    // objects that refer to them.
    std::vector<RenderSceneGraph*> graphs;
    RenderCamera camera{CameraState{}, matrix4x4_identity()};
    Material material{default_allocator()};
    RenderMaterial* render_material = nullptr;
    MeshGeometry geometry{};
    ResourceGeneratorTable table{default_allocator()};
    CSTiledDeferredShading* tiled = nullptr;
    DeferredShading* deferred = nullptr;
    Array<RenderContext*> contexts{default_allocator()};
    Array<CullObject> main_results{default_allocator()};
    Array<CullObject> light_scratch{default_allocator()};
};

// The callable returns its own measured seconds, so its untimed setup and cleanup stay out of the
// result. Of runs at 90, 70 and 85 us, 70 would be reported.
template <class F>
double best_of(F run) {
    double best = 1e30;
    for (int i = 0; i < 10; ++i)
        best = std::min(best, run());
    return best;
}

struct Pool {
    // Runs after all members are built, so the pool already exists when the calling thread joins
    // it.
    Pool() { pool.add_thread(current_thread_id()); }
    ThreadRegistry registry{default_allocator(), "main"};
    // hardware_concurrency may return 0, and the max keeps the subtraction from wrapping. With 8
    // hardware threads this gives 7 workers plus the calling thread; with 0 or 1 it gives no
    // workers.
    ThreadPool pool{default_allocator(), std::max(1u, std::thread::hardware_concurrency()) - 1, registry};
    JobSystem jobs{pool};
};

void BM_TiledLighting(benchmark::State& state) {
    kernel_registry().find_or_add("job_corvel", &cull_records);
    // The library may call this function several times while it settles the iteration count.
    // Building the scene is repeated each time but stays outside the timed loop.
    Scene scene;
    Pool pool;
    for (auto _ : state)
        scene.light(*scene.tiled, pool.jobs);
}
BENCHMARK(BM_TiledLighting)->Unit(benchmark::kMicrosecond);

void BM_ShadowSlice(benchmark::State& state) {
    kernel_registry().find_or_add("job_corvel", &cull_records);
    Scene scene;
    Pool pool;
    // The returned seconds are ignored here: the library times the whole call, including camera
    // setup and context release, so its figure is wider than the one in print_goals.
    for (auto _ : state)
        scene.shadow_slice(pool.jobs);
}
BENCHMARK(BM_ShadowSlice)->Unit(benchmark::kMicrosecond);

void print_goals() {
    kernel_registry().find_or_add("job_corvel", &cull_records);
    Scene scene;
    Pool pool;
    const double tiled = best_of([&] { return scene.light(*scene.tiled, pool.jobs); });
    // Copied straight after its own measurement, before the next one runs on the same device.
    const u64 tiled_draws = scene.device.draws;
    const double deferred = best_of([&] { return scene.light(*scene.deferred, pool.jobs); });
    const u64 deferred_draws = scene.device.draws;
    std::printf("lighting of %u lights at 1280x720: tiled %.1f us (%llu dispatch), deferred %.1f us (%llu draws)\n",
                light_count, tiled * 1e6, static_cast<unsigned long long>(tiled_draws), deferred * 1e6,
                static_cast<unsigned long long>(deferred_draws));
    // The ratio is tiled time over deferred time, so below 1 the tiled pass was quicker to record.
    bench::print_goal("tiled light culling pass vs plain deferred, 1024 lights, render-thread recording", tiled / deferred,
                      1.0);

    const double slice = best_of([&] { return scene.shadow_slice(pool.jobs); });
    const u64 slice_draws = scene.device.draws;
    const double main = best_of([&] { return scene.main_view(pool.jobs); });
    const u64 main_draws = scene.device.draws;
    std::printf("%u casters: one shadow slice %.1f us (%llu draws), main view %.1f us (%llu draws)\n", caster_count,
                slice * 1e6, static_cast<unsigned long long>(slice_draws), main * 1e6,
                static_cast<unsigned long long>(main_draws));
    bench::print_goal("render_shadow_casters per cascade slice vs main view culling and recording, 5k casters",
                      slice / main, 1.0);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
