#pragma once
// Drawing on the real device as the game draws, for the image tests: loose
// content through the resource manager, the pool of the main and render
// threads, the render interface over the Direct3D 11 stand-in (headless
// OpenGL 4.5), a window of the image's size with its swap chain, the
// configuration "core/render" and a world with the "default" viewport.
//
//   ASSERT_NO_FATAL_FAILURE(start(folder.path(), 64, 64, "unit",
//   {"test/units"})); if (IsSkipped()) return; Unit* eye =
//   world->spawn_unit(...); draw_frames(2, eye, nullptr);
//   std::vector<std::uint8_t> image;
//   ASSERT_TRUE(read_back(image));
//
// Without a GL 4.5 context start() fails the test (or skips it where the
// developer allows). TearDown takes everything down in reverse order; what a
// test spawned in the world goes with the world.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "foundation/config/value_blob.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "lit_cube.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/shading_environment.h"
#include "support/display_required.h"
#include "support/reference_image.h"
#include "window/win32_window.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven::test {

class DeviceImageTest : public ::testing::Test {
protected:
    // The device flags the image tests create their device with.
    static constexpr u32 default_device_flags = 0xA000;

    void start(const std::string& content, u32 image_width, u32 image_height, const char* window_name,
               std::initializer_list<const char*> packages, u32 device_flags = default_device_flags) {
        setenv("LP_NUM_THREADS", "0", 0);
        ::win32::init_window_system(::win32::Backend::headless);
        window_system = true;
        frame_width = image_width;
        frame_height = image_height;
        system = std::make_unique<ResourceSystem>(content, content::ContentMode::loose);
        pool = std::make_unique<ThreadPool>(default_allocator(), 0, system->registry_);
        pool->add_thread(current_thread_id());
        jobs = std::make_unique<JobSystem>(*pool);
        user_settings = ConfigTree::create(default_allocator(), default_allocator());
        create_render_settings();
        renderer = new RenderInterface(
            RenderInterfaceServices{&settings, user_settings, &system->registry_, jobs.get(), system->manager});
        pool->add_thread(renderer->render_thread_id());
        pool->clear_no_render_member();
        const DeviceInitParams params = {0, 0, 1, 0, false, false, device_flags};
        renderer->initialize_device(params);
        device = static_cast<D3DRenderDevice*>(&renderer->device());
        if (!device->d3d_device())
            VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
        window = std::make_unique<Window>();
        ASSERT_TRUE(window->create(window_name, 0, 0, frame_width, frame_height));
        chain = renderer->create_swap_chain(window.get(), false);
        renderer->wait_until_idle();
        const f32 clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
        std::memcpy(device->swap_chain_entry(chain)->back_buffer->clear_color, clear, sizeof clear);

        // The configuration first (its libraries and texture channels), then
        // the scene's resources.
        loaded.push_back(system->load_package("core/render"));
        renderer->load_render_config(id("core/render"), false);
        config_loaded = true;
        renderer->wait_until_idle();
        for (const char* package : packages)
            loaded.push_back(system->load_package(package));
        renderer->wait_until_idle();

        RenderWorldProxy* proxy = nullptr;
        renderer->create_render_world(render_world, proxy);
        world = new World(system->manager, jobs.get(), proxy, WorldSubsystems{}, nullptr);
        renderer->register_world(world, render_world);
        const ViewportTemplate* from = renderer->find_viewport_template(name_id("default"));
        ASSERT_NE(from, nullptr);
        viewport = world->create_viewport(from);
    }

    // Frames as the game loop draws them, through eye's first camera (none:
    // screen-space only) and environment (may be null). The present after
    // each frame but the last clears the targets for the next; the last is
    // left in the back buffer for read_back. before_frame(frame) runs first
    // in each frame.
    template <class BeforeFrame>
    void draw_frames(int frames, Unit* eye, ShadingEnvironment* environment, BeforeFrame before_frame) {
        for (int frame = 0; frame < frames; ++frame) {
            before_frame(frame);
            world->update(1 / 60.0f);
            if (environment) {
                environment->update();
                environment->write_state();
            }
            renderer->update_world(world, frame / 60.0f, 1 / 60.0f);
            renderer->render_world(world, eye ? &eye->cameras[0]->owner : nullptr, &viewport->owner,
                                   environment ? &environment->owner : nullptr, chain);
            if (frame + 1 < frames)
                renderer->present(chain);
        }
        renderer->wait_until_idle();
    }
    void draw_frames(int frames, Unit* eye, ShadingEnvironment* environment) {
        draw_frames(frames, eye, environment, [](int) {});
    }

    // The back buffer, RGBA rows from the top.
    bool read_back(std::vector<std::uint8_t>& image) {
        return read_back_buffer_on_render_thread(*pool, renderer->render_thread_id(), *device, chain, frame_width,
                                                 frame_height, image);
    }

    bool matches_reference(const char* file, const std::vector<std::uint8_t>& image, int tolerance) const {
        return matches_reference_image(std::string(VANTOR_REFERENCE_DIR) + "/" + file, frame_width, frame_height, image,
                                       tolerance);
    }

    void TearDown() override { stop(); }

    // Ends what start began, so that start may run again.
    void stop() {
        if (world) {
            if (viewport)
                world->destroy_viewport(viewport);
            // The world's last messages go to its proxy, which unregistering
            // sends and then destroys; the world's address is only the
            // table's key.
            delete world;
            renderer->unregister_world(world);
            renderer->wait_until_idle();
        }
        for (size_t i = loaded.size(); i-- > 1;)
            system->release(loaded[i]);
        if (config_loaded)
            renderer->unload_render_config();
        if (!loaded.empty())
            system->release(loaded[0]);
        if (renderer) {
            renderer->wait_until_idle();
            delete renderer;
            destroy_render_settings();
        }
        window.reset();
        if (user_settings)
            default_allocator().delete_object(user_settings);
        jobs.reset();
        pool.reset();
        system.reset();
        if (window_system)
            ::win32::shutdown_window_system();
        world = nullptr;
        viewport = nullptr;
        render_world = nullptr;
        renderer = nullptr;
        device = nullptr;
        user_settings = nullptr;
        window_system = false;
        config_loaded = false;
        loaded.clear();
    }

    u32 frame_width = 0, frame_height = 0;
    std::unique_ptr<ResourceSystem> system;
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<JobSystem> jobs;
    RenderInterface* renderer = nullptr;
    D3DRenderDevice* device = nullptr;
    std::unique_ptr<Window> window;
    u32 chain = 0;
    World* world = nullptr;
    // The world's render side; only the render thread touches it while a
    // command runs.
    RenderWorld* render_world = nullptr;
    GameViewport* viewport = nullptr;

private:
    bool window_system = false;
    bool config_loaded = false;
    RendererSettings settings;
    ConfigTree* user_settings = nullptr;
    std::vector<ResourcePackage*> loaded;
};

}  // namespace torven::test
