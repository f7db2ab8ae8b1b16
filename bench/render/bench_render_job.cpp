// The drawing of one view of a render world: 10,000 meshes of two batches
// (two materials) each, 1,000 of them skinned with 60 bones, all in view,
// through RenderWorld::render on one thread and on the full pool. The device
// dispatches nothing: it counts the draw items and the bytes the contexts
// recorded. Reported: draws per millisecond and bytes per draw; the goal
// line is the full pool's time against one thread's.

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
#include "render/d3d11/render_device.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"
#include "render/state_reflection_frame.h"

namespace torven {
namespace {

// Builds a complete scene through the render world proxy and times RenderWorld::render on it with
// thread pools of different sizes. library_bytes makes the shader library in memory, and Scene
// loads it, binds its passes to a one-layer configuration and creates graphs, materials and
// meshes. Those creations are collected in a reflection frame and take effect when the world
// updates from it. Scene::draw then times one view; the benchmark calls it on a pool without
// workers, while print_goals compares the best views of two pools. The draw and byte counts come
// from the CountingDevice's last dispatch.
constexpr u32 mesh_count = 10000;
constexpr u32 skinned_count = 1000;
constexpr u32 bone_count = 60;
constexpr u32 nodes_per_graph = 100;

std::vector<std::uint8_t> library_bytes() {
    using content::ShaderValueType;
    content::ShaderLibraryDesc desc;
    for (const char* name : {"mesh", "skinned"}) {
        content::TemplateDesc shader;
        shader.name = name;
        std::vector<content::ShaderVariableDesc> variables = {{"world", ShaderValueType::matrix, 0},
                                                              {"world_view_proj", ShaderValueType::matrix, 0},
                                                              {"tint", ShaderValueType::vector3, 0}};
        // The skinned template differs by one variable, an array of 60 matrices, so its object
        // buffer is far larger than that of the plain one.
        if (std::strcmp(name, "skinned") == 0)
            variables.push_back({"bones", ShaderValueType::matrix, bone_count});
        shader.buffers = {content::ConstantBufferDesc{"object", false, variables}};
        content::PassDesc pass;
        pass.layer = "opaque";
        shader.passes.push_back(pass);
        desc.templates.push_back(shader);
        // The selector carries the template's own name, and that is the name the materials below
        // ask for.
        desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!content::write_shader_library(desc, bytes, &why))
        std::fprintf(stderr, "library: %s\n", why.c_str());
    return bytes;
}

// A world of meshes in front of the default camera, its view set up as the
// render interface sets one up.
struct Scene {
    Scene() {
        create_render_settings();
        const std::vector<std::uint8_t> bytes = library_bytes();
        MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
        StreamReader reader(SharedBuffer::view(input));
        library = static_cast<ShaderLibrary*>(
            load_shader_library_callback(nullptr, nullptr, reader, default_allocator(), 0));

        LayerRecord opaque{};
        // Names tie the setup together: this one matches the layer of the library's passes,
        // \"main\" is the configuration the viewport template asks for, and \"back_buffer\" is the
        // target added to global_resources below.
        opaque.name = name_id("opaque");
        opaque.sort = sort_front_back;
        opaque.key = u64(1) << layer_key_shift;
        opaque.render_targets[0] = name_id("back_buffer");
        opaque.max_resolve_count = -1;
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(opaque);
        layer_configs.add(name_id("main"), layers);
        layers.free();
        bind_shader_passes(*library, *layer_configs.find(name_id("main")));
        shaders.add_libraries(*library);
        shaders.add_selectors(library->selectors);
        global_resources.add(name_id("back_buffer"), &device.placeholder());

        // The proxy needs a frame to write into before anything is created through it. It held
        // none so far, so the returned value is of no interest.
        proxy.exchange_frame(world.take_frame());
        viewport_template = new ViewportTemplate(default_allocator(), ViewportRect{}, name_id("main"),
                                                 name_id("back_buffer"), 0);
        viewport = new GameViewport(*viewport_template);
        create_render_viewport(proxy, *viewport);

        // Meshes on a grid 20 to 120 units ahead, spread across the view.
        graphs.resize(mesh_count / nodes_per_graph);
        std::vector<Matrix4x4> nodes(nodes_per_graph);
        // Graph g lies at y = 20 + g, and its 100 nodes form a 10 by 10 grid in x and z. Node 37
        // of graph 5 gets x = (7 - 4.5) * 2 = 5, y = 25 and z = 3 - 4.5 = -1.5. The translation is
        // in row 3 of the matrix.
        for (u32 g = 0; g < graphs.size(); ++g) {
            for (u32 n = 0; n < nodes_per_graph; ++n) {
                nodes[n] = matrix4x4_identity();
                nodes[n].m[3][0] = (static_cast<f32>(n % 10) - 4.5f) * 2.0f;
                nodes[n].m[3][1] = 20.0f + static_cast<f32>(g);
                nodes[n].m[3][2] = (static_cast<f32>(n / 10) - 4.5f) * 1.0f;
            }
            proxy.create_scene_graph(graphs[g], nodes_per_graph, nodes.data());
        }
        inverse_bind.assign(bone_count, matrix4x4_identity());
        // Bone b is node b of the mesh's own graph, so bone_count must not exceed nodes_per_graph.
        // All skinned meshes share these arrays.
        for (u32 b = 0; b < bone_count; ++b) {
            bone_nodes.push_back(b);
            bone_set_indices.push_back(b);
        }
        const BoneSetDescription bone_set{bone_set_indices.data(), bone_count};
        const MeshBatchDescription batches[2] = {{0, 0, 100, 0}, {1, 100, 100, 0}};
        meshes.resize(mesh_count);
        materials.reserve(mesh_count * 2);
        for (u32 i = 0; i < mesh_count; ++i) {
            const bool skinned = i < skinned_count;
            // Mesh i hangs on node i % 100 of graph i / 100: mesh 1234 uses node 34 of graph 12.
            // The handle is readable before the world has seen the graph, since the proxy assigns
            // it on creation. The 1,000 skinned meshes fill graphs 0 to 9, the nearest ones.
            MeshDescription description{graphs[i / nodes_per_graph].render_handle, i % nodes_per_graph,
                                        culling_main_set, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
            description.geometry = &geometry;
            description.batches = batches;
            description.batch_count = 2;
            if (skinned) {
                description.bone_count = bone_count;
                description.bone_nodes = bone_nodes.data();
                description.inverse_bind = inverse_bind.data();
                description.palette_size = bone_count;
                description.bone_sets = &bone_set;
                description.bone_set_count = 1;
            }
            RenderObjectOwner* owners[2];
            // Mesh i owns materials 2 * i and 2 * i + 1; the destructor relies on this order to
            // find them again.
            for (u32 m = 0; m < 2; ++m) {
                materials.push_back(new Material(default_allocator()));
                materials.back()->shader = name_id(skinned ? "skinned" : "mesh");
                create_render_material(proxy, *materials.back());
                owners[m] = &materials.back()->owner;
            }
            proxy.create_mesh_object(meshes[i], description, owners, 2);
        }
        // The proxy gets an empty frame in exchange for the filled one. The world applies the
        // filled frame and only then takes it back for reuse.
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        world.update(*filled, nullptr);
        world.return_frame(filled);
    }
    // Destruction goes through the proxy as creation did: the viewport, the meshes with their
    // materials, then the graphs the meshes hang on. Exchanging with nullptr collects these
    // messages without giving the proxy a new frame, and the update applies them. The Material and
    // viewport objects hold the owners used until then, so they are deleted afterwards. The
    // library leaves the shader manager before it is destroyed.
    ~Scene() {
        proxy.destroy_object(viewport->owner);
        for (u32 i = 0; i < mesh_count; ++i) {
            RenderObjectOwner* owners[2] = {&materials[2 * i]->owner, &materials[2 * i + 1]->owner};
            proxy.destroy_mesh(meshes[i], owners, 2);
        }
        for (RenderObjectOwner& graph : graphs)
            proxy.destroy_object(graph);
        StateReflectionFrame* filled = proxy.exchange_frame(nullptr);
        world.update(*filled, nullptr);
        world.return_frame(filled);
        for (Material* material : materials)
            delete material;
        delete viewport;
        delete viewport_template;
        shaders.remove_selectors(library->selectors);
        shaders.remove_libraries(*library);
        destroy_shader_library(library, default_allocator());
        global_resources.remove_owned();
        destroy_render_settings();
    }

    // Seconds of one view drawn through jobs.
    double draw(JobSystem& jobs) {
        // Set for every view, because each caller has a job system of its own that lives shorter
        // than the scene. It is set before the clock starts, so the time covers the render call
        // alone.
        world.job_system = &jobs;
        const auto start = std::chrono::steady_clock::now();
        world.render(device, no_render_handle, viewport->owner.render_handle, no_render_handle, global_resources,
                     layer_configs, nullptr, &shaders, -1.0f);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Declaration order matters: shaders takes the address of device and proxy that of shaders.
    // Members are destroyed in reverse, so each goes before what it points to.
    CountingDevice device;
    ShaderManager shaders{&device, default_allocator()};
    ShaderLibrary* library = nullptr;
    LayerConfigTable layer_configs{default_allocator()};
    RenderResourceSet global_resources{default_allocator()};
    RenderWorld world{default_allocator()};
    RenderWorldProxy proxy{default_allocator(), &shaders};
    ViewportTemplate* viewport_template = nullptr;
    GameViewport* viewport = nullptr;
    MeshGeometry geometry{};
    std::vector<RenderObjectOwner> graphs;
    std::vector<RenderObjectOwner> meshes;
    std::vector<Material*> materials;
    std::vector<Matrix4x4> inverse_bind;
    std::vector<u32> bone_nodes;
    std::vector<u32> bone_set_indices;
};

// The best of a few views drawn on threads pool members (the caller one).
double best_view(Scene& scene, u32 threads) {
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), threads - 1, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    double best = 1e30;
    for (int i = 0; i < 8; ++i)
        best = std::min(best, scene.draw(jobs));
    // jobs dies on return, so the world must not keep its address.
    scene.world.job_system = nullptr;
    return best;
}

void BM_RenderJobOneThread(benchmark::State& state) {
    kernel_registry().find_or_add("job_corvel", &cull_records);
    Scene scene;
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 0, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    for (auto _ : state)
        scene.draw(jobs);
    // The device restarts its count at each dispatch, so draws is the figure of the last one and
    // is multiplied by the iterations.
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(scene.device.draws));
    scene.world.job_system = nullptr;
}
BENCHMARK(BM_RenderJobOneThread)->Unit(benchmark::kMillisecond);

void print_goals() {
    kernel_registry().find_or_add("job_corvel", &cull_records);
    Scene scene;
    // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
    const u32 full = std::max(1u, std::thread::hardware_concurrency());
    const double one = best_view(scene, 1);
    const u64 draws = scene.device.draws;
    // Read before the pooled run, whose dispatches overwrite the counts; a view without draws
    // reports 0 instead of dividing by zero.
    const double bytes_per_draw = draws ? static_cast<double>(scene.device.bytes) / static_cast<double>(draws) : 0;
    const double pooled = best_view(scene, full);
    std::printf("render job: %llu draws; one thread %.2f ms (%.0f draws/ms), %u threads %.2f ms (%.0f draws/ms); "
                "%.0f bytes per draw\n",
                static_cast<unsigned long long>(draws), one * 1e3, static_cast<double>(draws) / (one * 1e3), full,
                pooled * 1e3, static_cast<double>(draws) / (pooled * 1e3), bytes_per_draw);
    // Below 1 the pool is faster: 4 ms against 10 ms gives 0.4, within the target of 0.6.
    bench::print_goal("render job of 10k meshes on the full pool vs one thread", pooled / one, 0.6);
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
