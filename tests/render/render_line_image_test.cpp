// Debug lines drawn as a game draws them, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shader library
// ("line_object" and "line_object:DEPTH_TEST_DISABLED") loaded from loose
// content, a world's per-frame debug lines, a line object of its own and its
// screen-space lines rendered through a camera unit, and the back buffer
// compared with reference/debug_lines_64x64.ppm (every channel within 3 of
// it) and read at the pixels each line must cover.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "lit_cube.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

namespace fs = std::filesystem;

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

// The sample's content (its render configuration and shader library) and a
// camera unit in a package "test/units", written as loose data.
bool write_content(const std::string& directory, std::string* why) {
    test::TempDirectory source;
    fs::copy(VANTOR_SAMPLE_CONTENT, source.path(), fs::copy_options::recursive);
    content::ContentProject project;
    if (!content::read_source_folder(source.path(), project, why,
                                     {{"shader_library", &content::encode_shader_library_source},
                                      {"shader_library_group", &content::encode_shader_library_group_source}}))
        return false;
    content::UnitSource camera = content::minimal_unit_source();
    camera.cameras.push_back(content::UnitCameraSource{0x77, 0, 0.1f, 50.0f, 0.9f, camera_projection_perspective});
    project.add("unit", "test/camera", content::write_unit_resource(camera));
    project.packages.push_back({"test/units", {{"unit", "test/camera"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

struct BackBufferRead {
    D3DRenderDevice* device;
    u32 chain;
    u32 render_thread;
    std::vector<std::uint8_t> image;
    bool done;
};

void read_on_render_thread(JobContext* context) {
    auto* read = static_cast<BackBufferRead*>(context->data);
    if (current_thread_id() == read->render_thread)
        read->done = test::read_back_buffer(*read->device, read->chain, image_size, image_size, read->image);
}

// The pixel (x, y) of the read-back image, counted from its first row.
const std::uint8_t* pixel(const std::vector<std::uint8_t>& image, u32 x, u32 y) {
    return &image[(std::size_t{y} * image_size + x) * 4];
}

// Whether a pixel of columns [x0, x1] and rows [y0, y1] is mostly the given
// channel (0 red, 1 green, 2 blue).
bool band_has(const std::vector<std::uint8_t>& image, u32 x0, u32 x1, u32 y0, u32 y1, int channel) {
    for (u32 y = y0; y <= y1; ++y)
        for (u32 x = x0; x <= x1; ++x) {
            const std::uint8_t* p = pixel(image, x, y);
            if (p[channel] > 200 && p[(channel + 1) % 3] < 60 && p[(channel + 2) % 3] < 60)
                return true;
        }
    return false;
}

TEST(RenderLineImage, DebugLinesDrawWhereTheReferenceHasThem) {
    setenv("LP_NUM_THREADS", "0", 0);
    ::win32::init_window_system(::win32::Backend::headless);
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(write_content(folder.path(), &why)) << why;

    test::ResourceSystem system(folder.path(), content::ContentMode::loose);
    ThreadPool pool(default_allocator(), 0, system.registry_);
    pool.add_thread(current_thread_id());
    JobSystem jobs(pool);
    u32 settings_size = 0;
    void* settings_blob = ValueBlob::build(ConfigTree(default_allocator()), settings_size, default_allocator());
    const ConfigView settings = ValueBlob::root(settings_blob);
    ConfigTree* user_settings = ConfigTree::create(default_allocator(), default_allocator());
    create_render_settings();
    auto* renderer = new RenderInterface(
        RenderInterfaceServices{&settings, user_settings, &system.registry_, &jobs, system.manager});
    pool.add_thread(renderer->render_thread_id());
    pool.clear_no_render_member();
    auto stop = [&] {
        delete renderer;
        destroy_render_settings();
        default_allocator().delete_object(user_settings);
        default_allocator().deallocate(settings_blob);
    };
    const DeviceInitParams params = {0, 0, 1, 0, false, false, 0xA000};
    renderer->initialize_device(params);
    auto& device = static_cast<D3DRenderDevice&>(renderer->device());
    if (!device.d3d_device()) {
        stop();
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    }
    Window window;
    ASSERT_TRUE(window.create("lines", 0, 0, image_size, image_size));
    const u32 chain = renderer->create_swap_chain(&window, false);
    renderer->wait_until_idle();
    const f32 clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    std::memcpy(device.swap_chain_entry(chain)->back_buffer->clear_color, clear, sizeof clear);

    ResourcePackage* render_package = system.load_package("core/render");
    renderer->load_render_config(test::id("core/render"), false);
    renderer->wait_until_idle();
    ResourcePackage* units = system.load_package("test/units");
    renderer->wait_until_idle();

    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    renderer->create_render_world(render_world, proxy);
    auto* world = new World(system.manager, &jobs, proxy, WorldNeighbourSet{}, nullptr);
    renderer->register_world(world, render_world);
    const ViewportTemplate* from = renderer->find_viewport_template(name_id("default"));
    ASSERT_NE(from, nullptr);
    GameViewport* viewport = world->create_viewport(from);
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* eye = world->spawn_unit(test::id("test/camera"), &origin);
    ASSERT_EQ(eye->cameras.size(), 1u);
    LineObject* overlay = world->create_line_object(true);

    // The camera looks along +y: a red line across the view 5 ahead, a
    // green one up through it (never hidden), and a blue screen-space line
    // 8 pixels above the bottom edge, refilled every frame like a game's.
    for (int frame = 0; frame < 2; ++frame) {
        world->debug_lines()->add_line(0xFFFF0000u, Vector3{-1, 5, 0.05f}, Vector3{1, 5, 0.05f});
        world->screen_lines()->add_line(0xFF0000FFu, Vector3{8.5f, 0, 8.5f}, Vector3{56.5f, 0, 8.5f});
        overlay->reset();
        overlay->add_line(0xFF00FF00u, Vector3{0.05f, 5, -1}, Vector3{0.05f, 5, 1});
        world->dispatch_line_object(overlay);
        world->update(1 / 60.0f);
        renderer->update_world(world, frame / 60.0f, 1 / 60.0f);
        renderer->render_world(world, &eye->cameras[0]->owner, &viewport->owner, nullptr, chain);
        if (frame == 0)
            renderer->present(chain);
    }
    renderer->wait_until_idle();
    BackBufferRead read{&device, chain, renderer->render_thread_id(), {}, false};
    pool.wait(pool.run_on_all_threads(JobDesc{&read_on_render_thread, &read, "read back", 0}));
    ASSERT_TRUE(read.done);
    const std::vector<std::uint8_t>& image = read.image;
    EXPECT_TRUE(test::matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/debug_lines_64x64.ppm",
                                              image_size, image_size, image, tolerance));
    // The red line spans columns 19 to 45 about the middle row, the green
    // one rows 19 to 45 about the middle column; the blue one lies near the
    // bottom edge; the corners keep the clear colour.
    EXPECT_TRUE(band_has(image, 24, 24, 29, 34, 0)) << "red line";
    EXPECT_TRUE(band_has(image, 29, 34, 24, 24, 1)) << "green line";
    EXPECT_TRUE(band_has(image, 20, 20, 52, 58, 2)) << "blue line (the image's first row is the top)";
    EXPECT_FALSE(band_has(image, 5, 5, 29, 34, 0)) << "the red line ends inside the view";
    const std::uint8_t* corner = pixel(image, 2, 2);
    EXPECT_NEAR(corner[0], 26, 2);
    EXPECT_NEAR(corner[2], 77, 2);

    world->destroy_line_object(overlay);
    world->destroy_unit(eye);
    world->destroy_viewport(viewport);
    delete world;
    renderer->unregister_world(world);
    renderer->wait_until_idle();
    system.release(units);
    renderer->unload_render_config();
    system.release(render_package);
    renderer->wait_until_idle();
    stop();
}

}  // namespace
}  // namespace torven
