// The renderer's part of start-up (the renderer, then the render
// configuration and the swap chain), two frames and shutdown, as the
// application runs them, over the recording device.

#include <gtest/gtest.h>

#include "application/window.h"
#include "foundation/containers/murmur_hash.h"
#include "render/d3d11/device_init_params.h"
#include "render/window_event_router.h"
#include "render_test_system.h"

namespace torven {
namespace {

using test::LogCapture;
using test::RenderTestSystem;
using test::set;

TEST(RenderStartup, StartUpTwoFramesAndShutdown) {
    ASSERT_EQ(::win32::init_window_system(::win32::Backend::headless), ::win32::Backend::headless);
    Window window;
    ASSERT_TRUE(window.create("game", -1, -1, 1280, 720));

    RenderTestSystem system;
    ConfigTree settings(default_allocator());
    settings["render_config"].set_string("core/rendering/renderer");
    ConfigTree& renderer_settings = settings["win32"]["renderer"];
    set(renderer_settings["render_settings"]["quality"], 3);
    set(renderer_settings["render_settings"]["unknown"], 1);
    set(renderer_settings["win_caps"]["use_deferred_contexts"], true);
    system.set_settings(settings);
    set(system.user_settings->operator[](String("render_settings"))["shadows"], false);

    ConfigTree config(default_allocator());
    set(config["render_settings"]["shadows"], true);
    set(config["render_settings"]["quality"], 2);
    config["win_caps"]["feature_level"].set_string("");
    set(config["win_caps"]["nv_stereo"], true);
    set(config["win_caps"]["use_deferred_contexts"], false);
    config["texture_channels"].element(0).set_string("albedo");
    config["texture_channels"].element(1).set_string("normal_map");
    system.add_render_config("core/rendering/renderer", config);
    const u32 threads_before = system.registry.thread_count();

    // Step 12: the stores, the render interface and its thread in the pool,
    // then the device.
    system.start();
    RenderInterface& renderer = *system.renderer;
    EXPECT_EQ(system.registry.thread_count(), threads_before + 1);
    ASSERT_EQ(renderer.display_modes().size(), 1u);
    EXPECT_EQ(renderer.display_modes()[0].modes.size(), 2u);
    const DeviceInitParams params{0, 0, 1, 0, false, true, 0xA000};
    renderer.initialize_device(params);

    // Step 13: the render configuration, then the swap chain.
    LogCapture capture("RenderInterface");
    renderer.load_render_config(Id64(String("core/rendering/renderer")), false);
    const u32 swap_chain = renderer.create_swap_chain(&window, false);
    EXPECT_EQ(swap_chain, 0u);

    EXPECT_FALSE(render_settings()[String("shadows")].bool_value);  // the user's value
    EXPECT_EQ(render_settings()[String("quality")].int_value, 3);   // the settings file's
    EXPECT_FALSE(render_settings().object.contains(String("unknown")));
    EXPECT_STREQ(render_caps()[String("feature_level")].string.c_str(), "DX11_0");
    EXPECT_FALSE(render_caps()[String("nv_stereo")].bool_value);
    EXPECT_TRUE(render_caps()[String("use_deferred_contexts")].bool_value);
    ASSERT_EQ(texture_channels().size(), 2u);
    EXPECT_EQ(texture_channels()[1], Id64(String("normal_map")).id32());
    const std::vector<std::string> messages = {"Could not find variable: unknown in RenderSettings"};
    EXPECT_EQ(LogCapture::lines(), messages);
    // The user settings received the renderer's keys (step 5 runs after the
    // settings file's values are in the store).
    ConfigTree& user = *system.user_settings;
    EXPECT_EQ(user[String("render_settings")][String("quality")].int_value, 3);
    EXPECT_FALSE(user[String("render_settings")][String("shadows")].bool_value);
    EXPECT_EQ(user[String("screen_resolution")].array.size(), 2u);

    // Two frames: the first waits for no fence; each presents, then fences.
    renderer.present(swap_chain);
    u32 frame_fence = renderer.insert_fence();
    renderer.wait_for_fence(frame_fence);
    const std::vector<std::string> after_first = {"initialize", "create_swap_chain 0", "present 0"};
    EXPECT_EQ(system.device->log, after_first);
    renderer.present(swap_chain);
    frame_fence = renderer.insert_fence();
    renderer.wait_for_fence(frame_fence);
    const std::vector<std::string> after_second = {"initialize", "create_swap_chain 0", "present 0", "present 0"};
    EXPECT_EQ(system.device->log, after_second);

    // Shutdown: the configuration, its package, then the render interface,
    // which stops and joins the render thread.
    renderer.unload_render_config();
    system.remove_render_config("core/rendering/renderer");
    system.stop();
    EXPECT_EQ(system.registry.thread_count(), threads_before);
}

// Every later command needs the device, so a device that cannot start ends
// the program.
void start_with_failing_device() {
    RenderTestSystem system;
    system.start();
    system.device->initialize_result = false;
    const DeviceInitParams params{0, 0, 1, 0, false, false, 0xA000};
    system.renderer->initialize_device(params);
}

TEST(RenderStartupDeathTest, FailedDeviceInitializationIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_with_failing_device(), ::testing::ExitedWithCode(255),
                "The render device could not be initialised");
}

}  // namespace
}  // namespace torven
