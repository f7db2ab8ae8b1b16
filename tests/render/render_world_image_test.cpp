// A render world drawn on the real device (headless OpenGL 4.5 behind the
// Direct3D 11 stand-in): a textured cube lit by the sample's base shader
// library, seen by a camera, read back from the swap chain and compared with
// reference/lit_textured_cube_64x64.ppm (every channel within 3 of it).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "application/window.h"
#include "content/shader_library_writer.h"
#include "d3d11/standin.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/render_resource_context.h"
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
#include "render/texture_image.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "lit_cube.h"
#include "window/win32_window.h"

namespace torven {
namespace {

// The window, the read-back and the comparison share this side, so it can change only together
// with the reference picture, which is 64 x 64.
constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// The device is a raw pointer made in SetUp and deleted in TearDown. Members are destroyed after
// TearDown, so the jobs, the caps and the window given to the device are still there while it is
// deleted.
class RenderWorldImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument is 0, so a value already in the environment wins. LP_NUM_THREADS is
        // read by Mesa's software rasteriser, and 0 turns its worker threads off; it is set before
        // the window system comes up so that the driver finds it.
        setenv("LP_NUM_THREADS", "0", 0);
        ::win32::init_window_system(::win32::Backend::headless);
    }

    void SetUp() override {
        pool.add_thread(current_thread_id());
        // Makes the tree an object without entries, so the device gets a valid but empty set of
        // caps.
        caps.make_object();
        device = default_allocator().make_new<D3DRenderDevice>(default_allocator(), &jobs);
        const DeviceInitParams params = {0, 0, 1, 0, false, false, 0xA000};
        // A failure here is not a test failure: SetUp leaves early with available false, and the
        // test body then reports the missing display. Nothing below this point has been created in
        // that case.
        if (!device->initialize(params)) {
            available = false;
            return;
        }
        device->set_render_caps(&caps);
        ASSERT_TRUE(window.create("drawing", 0, 0, image_size, image_size));
        chain = device->create_swap_chain(&window, false);
        BackBufferWrapper* back = device->swap_chain_entry(chain)->back_buffer;
        const f32 clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
        // Copies four floats, 16 bytes. Pixels the cube does not cover keep this colour, so the
        // reference picture depends on it.
        std::memcpy(back->clear_color, clear, sizeof clear);
        create_render_settings();
        texture_channels().push_back(name_id("diffuse_map"));
    }

    void TearDown() override {
        // The render settings are created only after the device has initialised, so they are
        // destroyed only in that case. The device itself is deleted either way.
        if (device && available)
            destroy_render_settings();
        default_allocator().delete_object(device);
    }

    bool available = true;
    // The next three members depend on each other in this order: the pool takes the registry and
    // the job system takes the pool. C++ builds members in the order of declaration and destroys
    // them in reverse.
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 1, registry};
    JobSystem jobs{pool};
    ConfigTree caps{default_allocator()};
    Window window;
    D3DRenderDevice* device = nullptr;
    u32 chain = 0;
};

TEST_F(RenderWorldImageTest, LitTexturedCubeMatchesItsReference) {
    if (!available)
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    // Gathers the creation of the depth target, the geometry and the texture. They are carried out
    // together when the context is executed below, which comes before the first world update.
    RenderResourceContext* context = device->new_resource_context();

    // The sample's base shader library, bound to a configuration whose one
    // layer "opaque" draws into the back buffer with a depth target.
    std::vector<std::uint8_t> library_bytes;
    std::string why;
    ASSERT_TRUE(content::encode_shader_library_source(
        test::read_text(std::string(VANTOR_SAMPLE_CONTENT) + "/core/base.shader_library"), library_bytes, &why))
        << why;
    MemoryInputBuffer input(library_bytes.data(), static_cast<u32>(library_bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    // The resource loader's callback is called by hand and returns an untyped pointer, hence the
    // cast. No resource manager owns the result, so the test destroys it at the end with the same
    // allocator.
    auto* library = static_cast<ShaderLibrary*>(
        load_shader_library_callback(nullptr, nullptr, reader, default_allocator(), 0));
    ASSERT_NE(library, nullptr);

    DependentRenderTarget depth;
    depth.format = texture_format_depth_stencil;
    depth.faces = 1;
    depth.mip_levels = 1;
    // The depth target follows the same placeholder that is registered below as "back_buffer". The
    // device is given the address of this local, which is why remove_dependent_target is called
    // before the test ends.
    depth.depends_on = &device->placeholder();
    device->add_dependent_target(&depth, context);
    RenderResourceSet global_resources(default_allocator());
    global_resources.add(name_id("back_buffer"), &device->placeholder());
    global_resources.add(name_id("depth"), &depth);

    LayerRecord opaque{};
    opaque.name = name_id("opaque");
    opaque.sort = sort_front_back;
    // The layer's number, 1, moved up to the layer bits of the sort key.
    opaque.key = u64(1) << layer_key_shift;
    opaque.render_targets[0] = name_id("back_buffer");
    opaque.depth_stencil_target = name_id("depth");
    opaque.max_resolve_count = -1;
    LayerConfigTable layer_configs(default_allocator());
    Array<LayerRecord> layers(default_allocator());
    layers.push_back(opaque);
    layer_configs.add(name_id("main"), layers);
    // The local array is freed at once while the table is used until the end, so the table's entry
    // must not rest on this array's storage.
    layers.free();
    // Needs the finished layer configuration, as the library's passes are bound to its layers; the
    // table is therefore filled first.
    bind_shader_passes(*library, *layer_configs.find(name_id("main")));
    ShaderManager shaders(device, default_allocator());
    shaders.add_libraries(*library);
    shaders.add_selectors(library->selectors);

    // The cube's geometry and a 4 x 4 checkerboard texture.
    Array<u8> vertex_bytes(default_allocator()), index_bytes(default_allocator());
    u32 triangles = 0;
    test::cube(vertex_bytes, index_bytes, triangles);
    MeshGeometry geometry{};
    geometry.vertex_buffer.type = render_resource_kind_vertex_buffer;
    // The count follows from the bytes, so it stays right if the cube gets more vertices. The
    // index count comes from the triangles instead: 12 triangles would give 36.
    geometry.vertex_buffer.count = vertex_bytes.size() / sizeof(test::Vertex);
    geometry.vertex_buffer.stride = sizeof(test::Vertex);
    geometry.vertex_buffer.data_from_owner = 1;
    geometry.index_buffer.type = render_resource_kind_index_buffer;
    geometry.index_buffer.count = triangles * 3;
    geometry.index_buffer.data_from_owner = 1;
    geometry.vertex_declaration.type = render_resource_kind_vertex_declaration;
    geometry.vertex_declaration.elements[0] = {0, 2, 0, 0, 0};  // POSITION, three floats
    geometry.vertex_declaration.elements[1] = {1, 2, 0, 0, 0};  // NORMAL
    geometry.vertex_declaration.elements[2] = {4, 1, 0, 0, 0};  // TEXCOORD, two floats
    geometry.vertex_declaration.element_count = 3;
    // The geometry only points at the two byte arrays. They are freed at the very end, after
    // release_mesh_geometry.
    geometry.vertex_data = &vertex_bytes;
    geometry.index_data = &index_bytes;
    create_mesh_geometry(geometry, *context);

    TextureImage texture(default_allocator());
    texture.format = texture_format_r8g8b8a8;
    texture.width = texture.height = 4;
    texture.faces = texture.mip_levels = 1;
    u8 texels[4 * 4 * 4];
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) {
            // Texels whose x + y is even are light: (0, 0) and (1, 1) are light, (1, 0) is dark.
            const bool light = ((x + y) & 1) == 0;
            // Blue, green, red, alpha in memory.
            const u8 rgba[4] = {static_cast<u8>(light ? 80 : 40), static_cast<u8>(light ? 200 : 60),
                                static_cast<u8>(light ? 240 : 200), 255};
            // Rows of four texels with four bytes each: texel x = 1, y = 2 starts at byte (2 * 4 +
            // 1) * 4 = 36.
            std::memcpy(texels + (y * 4 + x) * 4, rgba, 4);
        }
    // One face with one mip level needs exactly one surface.
    texture.surfaces.push_back(texels);
    context->create(texture);
    device->execute_resource_contexts(1, &context);
    device->free_resource_context(context);

    // The world: a graph with the cube's node and the camera's, a viewport,
    // the material and the mesh.
    RenderWorld world(default_allocator(), &jobs);
    RenderWorldProxy proxy(default_allocator(), &shaders);
    // The proxy needs a frame before the create calls below can write messages, so it gets its
    // first one here.
    proxy.exchange_frame(world.take_frame());
    ViewportTemplate viewport_template(default_allocator(), ViewportRect{}, name_id("main"), name_id("back_buffer"), 0);
    GameViewport viewport(viewport_template);
    create_render_viewport(proxy, viewport);
    const f32 ahead[3] = {0, 5, 0};
    // Node 0 is the cube, turned about two axes and moved 5 along y, which is forward. Node 1 is
    // the camera, unrotated at the origin, so it looks straight at the cube.
    const Matrix4x4 nodes[2] = {test::rotation_z_then_x(0.6f, 0.45f, ahead), matrix4x4_identity()};
    RenderObjectOwner graph;
    // The owner has its render handle as soon as this returns, so the mesh and the camera can name
    // the graph before the world has seen it.
    proxy.create_scene_graph(graph, 2, nodes);
    Material material(default_allocator());
    material.shader = name_id("mesh");
    material.textures.push_back(&texture);
    create_render_material(proxy, material);
    MeshDescription description{graph.render_handle, 0, culling_main_set, {-1, -1, -1}, {1, 1, 1}};
    const MeshBatchDescription batch{0, 0, triangles, 0};
    description.geometry = &geometry;
    description.batches = &batch;
    description.batch_count = 1;
    RenderObjectOwner mesh;
    // create_mesh_object takes an array of pointers to owners; the address of this one pointer
    // serves as an array of length 1.
    RenderObjectOwner* material_owner = &material.owner;
    proxy.create_mesh_object(mesh, description, &material_owner, 1);
    RenderObjectOwner camera;
    CameraState lens;
    // In radians, about 52 degrees. The cube at distance 5 lies well inside the far range of 50;
    // the other lens values keep their defaults.
    lens.vertical_fov = 0.9f;
    lens.far_range = 50.0f;
    proxy.create_camera(camera, graph.render_handle, 1, lens);
    auto apply = [&] {
        RenderResourceContext* c = device->new_resource_context();
        // The proxy gets an empty frame in the same step as it gives up the filled one, so it is
        // never without a frame to write to. The filled frame goes back to the world only after
        // update has read it, and the context is executed after update has recorded into it.
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        world.update(*filled, c);
        world.return_frame(filled);
        device->execute_resource_contexts(1, &c);
        device->free_resource_context(c);
    };
    apply();

    // The sun and the ambient light, as a shading environment would give them.
    auto* drawn = static_cast<RenderMaterial*>(world.object(material.owner.render_handle));
    ASSERT_NE(drawn, nullptr);
    ASSERT_TRUE(drawn->context.valid) << "the material found the base library's \"mesh\" selector";
    drawn->context.set_vector3(name_id("sun_direction"), Vector3{0.4f, 0.8f, -0.6f});
    drawn->context.set_vector3(name_id("sun_color"), Vector3{1.0f, 0.95f, 0.85f});
    drawn->context.set_vector3(name_id("ambient_color"), Vector3{0.25f, 0.25f, 0.3f});
    Vector3 sun{};
    // The results of the set calls are not looked at, so reading one value back shows that the
    // context knows the variable and holds what was given.
    ASSERT_TRUE(drawn->context.get_vector3(name_id("sun_color"), sun));
    EXPECT_FLOAT_EQ(sun.y, 0.95f);

    // Two frames as the game loop draws them: the present after the first
    // clears the targets for the second.
    for (int frame = 0; frame < 2; ++frame) {
        if (frame == 1)
            device->present(chain);
        device->set_active_swap_chain(chain);
        world.render(*device, camera.render_handle, viewport.owner.render_handle, no_render_handle, global_resources,
                     layer_configs, nullptr, &shaders, -1.0f);
    }

    std::vector<std::uint8_t> image;
    // The second frame is not presented: a present clears the targets, so the picture has to be
    // read before one.
    ASSERT_TRUE(test::read_back_buffer(*device, chain, image_size, image_size, image));
    EXPECT_TRUE(test::matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/lit_textured_cube_64x64.ppm",
                                              image_size, image_size, image, tolerance));

    // Everything goes as a unit's objects go.
    proxy.destroy_object(camera);
    RenderObjectOwner* owners[1] = {&material.owner};
    // The mesh and the owners of its materials go in one call, with the same list length as at
    // creation.
    proxy.destroy_mesh(mesh, owners, 1);
    proxy.destroy_object(viewport.owner);
    proxy.destroy_object(graph);
    apply();
    // Exchanging against null leaves the proxy without a frame and gives its last one back to the
    // world, which must have all its frames before it is destroyed.
    world.return_frame(proxy.exchange_frame(nullptr));
    // The game's loop frees destroyed objects once the update's resource
    // context has run; this test drives the world by hand.
    world.free_destroyed_objects();
    // The first context was freed after the creations, so the releases need one of their own. It
    // runs before the local geometry, texture and depth target go out of scope.
    context = device->new_resource_context();
    release_mesh_geometry(geometry, *context);
    context->release(texture);
    device->remove_dependent_target(&depth, context);
    device->execute_resource_contexts(1, &context);
    device->free_resource_context(context);
    // The reverse of how they were added: selectors, then libraries, and only then the library
    // object that the manager was given.
    shaders.remove_selectors(library->selectors);
    shaders.remove_libraries(*library);
    destroy_shader_library(library, default_allocator());
    texture.surfaces.free();
    vertex_bytes.free();
    index_bytes.free();
}

}  // namespace
}  // namespace torven
