// A screen gui drawn as a game draws it, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shaders, gui
// font, font texture and gui material loaded from loose content; a red
// rectangle on layer 0 and a yellow text above it on layer 1, rendered
// through the render interface and compared with
// reference/gui_rect_text_64x64.ppm (every channel within 3 of it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "lit_cube.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/gui.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    if (!content::read_source_folder(VANTOR_SAMPLE_CONTENT, project, why,
                                     {{"shader_library", &content::encode_shader_library_source},
                                      {"shader_library_group", &content::encode_shader_library_group_source}}))
        return false;
    project.packages.push_back({"test/gui",
                                {{"font", "sample/gui_font"}, {"texture", "sample/gui_font"}, {"material", "sample/gui"}}});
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

TEST(RenderGuiImage, RectangleAndTextDrawWhereTheReferenceHasThem) {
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
    ASSERT_TRUE(window.create("gui", 0, 0, image_size, image_size));
    const u32 chain = renderer->create_swap_chain(&window, false);
    renderer->wait_until_idle();
    const f32 clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    std::memcpy(device.swap_chain_entry(chain)->back_buffer->clear_color, clear, sizeof clear);

    ResourcePackage* render_package = system.load_package("core/render");
    renderer->load_render_config(test::id("core/render"), false);
    renderer->wait_until_idle();
    ResourcePackage* gui_package = system.load_package("test/gui");
    renderer->wait_until_idle();

    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    renderer->create_render_world(render_world, proxy);
    auto* world = new World(system.manager, &jobs, proxy, WorldNeighbourSet{}, nullptr);
    renderer->register_world(world, render_world);
    const ViewportTemplate* from = renderer->find_viewport_template(name_id("default"));
    ASSERT_NE(from, nullptr);
    GameViewport* viewport = world->create_viewport(from);

    GuiDescription description;
    description.kind = gui_kind_screen;
    description.width = image_size;
    description.height = image_size;
    const void* material = world->material_resource(test::id("sample/gui"));
    ASSERT_NE(material, nullptr);
    auto* gui = static_cast<Gui*>(world->services().create_gui(description, &material, 1));
    ASSERT_NE(gui, nullptr);
    GuiRect rect;
    rect.x = 8;
    rect.y = 8;
    rect.width = 48;
    rect.height = 20;
    rect.colour = 0xFFC02020u;
    gui->rect(gui->next_primitive_id++, rect);
    GuiTextParameters text;
    text.text = "Hi 42";
    text.font = test::id("sample/gui_font");
    text.size = 8;
    text.x = 4;
    text.y = 40;
    text.layer = 1;
    text.colour = 0xFFFFFF40u;
    text.material = name_id("glyphs");
    gui->text(gui->next_primitive_id++, text);

    for (int frame = 0; frame < 2; ++frame) {
        world->update(1 / 60.0f);
        renderer->update_world(world, frame / 60.0f, 1 / 60.0f);
        renderer->render_world(world, nullptr, &viewport->owner, nullptr, chain);
        if (frame == 0)
            renderer->present(chain);
    }
    renderer->wait_until_idle();
    BackBufferRead read{&device, chain, renderer->render_thread_id(), {}, false};
    pool.wait(pool.run_on_all_threads(JobDesc{&read_on_render_thread, &read, "read back", 0}));
    ASSERT_TRUE(read.done);
    EXPECT_TRUE(test::matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/gui_rect_text_64x64.ppm",
                                              image_size, image_size, read.image, tolerance));

    world->services().destroy_gui(gui);
    world->destroy_viewport(viewport);
    delete world;
    renderer->unregister_world(world);
    renderer->wait_until_idle();
    system.release(gui_package);
    renderer->unload_render_config();
    system.release(render_package);
    renderer->wait_until_idle();
    stop();
}

}  // namespace
}  // namespace torven
