#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "content/program_record_writer.h"
#include "content/shader_container_writer.h"
#include "counting_context.h"
#include "d3d11/standin.h"
#include "dispatch_scene.h"
#include "foundation/config/config_tree.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/sort_commands.h"
#include "support/counting_allocator.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "window/win32_window.h"

namespace torven::test {
namespace {

using Image = std::vector<std::uint8_t>;

std::string reference_path(const char* name) { return std::string(VANTOR_REFERENCE_DIR) + "/" + name; }

// Every channel of every pixel within tolerance of the reference image.
::testing::AssertionResult matches_reference(const char* name, u32 width, u32 height, const Image& rgba,
                                             int tolerance) {
    return matches_reference_image(reference_path(name), width, height, rgba, tolerance);
}

int channel(const Image& rgba, u32 width, u32 x, u32 y, u32 c) { return rgba[(std::size_t{y} * width + x) * 4 + c]; }

class DispatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("LP_NUM_THREADS", "0", 0);
        ::win32::init_window_system(::win32::Backend::headless);
    }
    void SetUp() override {
        pool.add_thread(current_thread_id());
        caps.make_object();
        device = std::make_unique<D3DRenderDevice>(default_allocator(), &jobs);
        const DeviceInitParams params = {0, 0, 1, 0, false, false, 0xA000};
        if (!device->initialize(params))
            VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
        device->set_render_caps(&caps);
        ASSERT_TRUE(window.create("dispatch", 0, 0, 64, 64));
        scene = std::make_unique<DispatchScene>(*device, window);
    }
    void TearDown() override {
        scene.reset();
        device.reset();
    }

    void set_deferred(bool on) {
        ConfigTree& value = caps[String("use_deferred_contexts")];
        value.type = ConfigTree::type_bool;
        value.bool_value = on;
    }

    // The scene's draws sorted and run by an executor of their own on
    // counting, which counts the calls.
    void execute_counted(u32 draws, CountingContext& counting) {
        D3DCommandExecutor executor(*device, device->resources(), default_allocator());
        executor.set_context(&counting);
        RenderContext* c = scene->record(draws);
        Array<SortItem> items(default_allocator());
        sort_commands(1, &c, items);
        executor.execute(&c, 1, items.data(), items.size());
        executor.end();
        device->release_render_context(c);
        items.free();
    }

    Image draw(u32 draws) {
        RenderContext* c = scene->record(draws);
        device->dispatch(1, &c);
        device->release_render_context(c);
        return scene->read_back();
    }

    CountingAllocator thread_allocator;
    CountingAllocator pool_parent;
    ThreadRegistry registry{thread_allocator, "main"};
    ThreadPool pool{pool_parent, 3, registry};
    JobSystem jobs{pool};
    ConfigTree caps{default_allocator()};
    Window window;
    std::unique_ptr<D3DRenderDevice> device;
    std::unique_ptr<DispatchScene> scene;
};

TEST_F(DispatchTest, LitTwoPassSceneMatchesItsReferenceBeforeAndAfterResize) {
    Image image = draw(4);
    ASSERT_EQ(scene->width(), 64u);
    // The clear colour (0.1, 0.2, 0.3) where nothing is drawn.
    EXPECT_NEAR(channel(image, 64, 63, 0, 0), 26, 1);
    EXPECT_NEAR(channel(image, 64, 63, 0, 2), 77, 1);
    // Quad 1 (green, nearest, light at an angle) over quad 0, plus the
    // second pass's 0.125 grey.
    EXPECT_NEAR(channel(image, 64, 38, 28, 1), 0.9 * 255 * 0.7 + 32, 24);
    EXPECT_TRUE(matches_reference("lit_scene_64x64.ppm", 64, 64, image, 2));

    // Present clears the back buffer to its clear colour for the next frame.
    device->present(scene->chain);
    const Image cleared = scene->read_back();
    EXPECT_NEAR(channel(cleared, 64, 38, 28, 1), 51, 1);

    device->resize_swap_chain(&window, 96, 48);
    ASSERT_EQ(scene->width(), 96u);
    auto* depth = static_cast<RenderTarget*>(device->find_render_target(&scene->depth, static_cast<i32>(scene->chain)));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->width, 96u);
    EXPECT_EQ(depth->height, 48u);
    image = draw(4);
    EXPECT_TRUE(matches_reference("lit_scene_96x48.ppm", 96, 48, image, 2));
}

TEST_F(DispatchTest, EqualPassProgramsSetTheirStatesOnce) {
    CountingContext counting(device->immediate());
    execute_counted(5, counting);
    // Two pass programs, each with five draws in a row. They share the
    // rasterizer and depth-stencil states and the vertex shader, which are
    // set once; their blend states and pixel shaders differ.
    EXPECT_EQ(counting.count("DrawIndexed"), 10);
    EXPECT_EQ(counting.count("RSSetState"), 1);
    EXPECT_EQ(counting.count("OMSetBlendState"), 2);
    EXPECT_EQ(counting.count("OMSetDepthStencilState"), 1);
    EXPECT_EQ(counting.count("VSSetShader"), 1);
    EXPECT_EQ(counting.count("PSSetShader"), 2);
    // One input layout per pass program's vertex stage.
    EXPECT_EQ(counting.count("IASetInputLayout"), 2);
    EXPECT_EQ(counting.count("IASetVertexBuffers"), 1);
    EXPECT_EQ(counting.count("IASetIndexBuffer"), 1);
    EXPECT_EQ(counting.count("IASetPrimitiveTopology"), 1);
    EXPECT_EQ(counting.count("OMSetRenderTargets"), 1);
    // A discard map per draw for each stage's constants: two stages in the
    // first pass, one in the second.
    EXPECT_EQ(counting.count("Map"), 15);
}

// Draws that take three shaders in turn change pass program at every draw;
// the programs' first passes differ only in their depth bias, so each change
// sets the rasterizer state alone, and the image is the one-shader image.
TEST_F(DispatchTest, PassProgramChangesSetOnlyTheStatesThatDiffer) {
    scene.reset();
    scene = std::make_unique<DispatchScene>(*device, window, 3);
    CountingContext counting(device->immediate());
    execute_counted(6, counting);
    EXPECT_EQ(counting.count("DrawIndexed"), 12);
    EXPECT_GE(counting.count("RSSetState"), 3);
    EXPECT_LE(counting.count("OMSetDepthStencilState"), 2);
    EXPECT_LE(counting.count("OMSetBlendState"), 2);
    EXPECT_EQ(counting.count("VSSetShader"), 1);
    EXPECT_EQ(counting.count("PSSetShader"), 2);
    EXPECT_TRUE(matches_reference("lit_scene_64x64.ppm", 64, 64, draw(4), 2));
}

TEST_F(DispatchTest, DeferredContextsDrawTheImageOfTheImmediatePath) {
    struct Case {
        u32 items;
        u32 jobs;
    };
    // Two group items and two items per draw. Jobs of 20 items up to 399
    // items, then about 20 jobs: 410 items still take jobs of 20 (21 jobs),
    // 440 the first larger share (22 items, 20 jobs).
    for (const Case& k : {Case{30, 2}, Case{410, 21}, Case{440, 20}}) {
        set_deferred(false);
        const Image immediate = draw((k.items - 2) / 2);
        EXPECT_EQ(device->last_dispatch_jobs(), 0u);
        set_deferred(true);
        const Image parallel = draw((k.items - 2) / 2);
        EXPECT_EQ(device->last_dispatch_jobs(), k.jobs) << k.items;
        EXPECT_TRUE(immediate == parallel) << k.items << " items";
        // The immediate path after a parallel one starts from a clean shadow.
        set_deferred(false);
        EXPECT_TRUE(draw((k.items - 2) / 2) == immediate) << k.items << " items";
    }
    EXPECT_EQ(device->pooled_executor_count(), 21u);
}

TEST_F(DispatchTest, DynamicGeometryThroughTheRingsDrawsTheSameImage) {
    scene.reset();
    scene = std::make_unique<DispatchScene>(*device, window, 1, true);
    // Every draw appends its four vertices and six indices to the rings and
    // is bound at its own offsets there.
    EXPECT_TRUE(matches_reference("lit_scene_64x64.ppm", 64, 64, draw(4), 2));
    device->present(scene->chain);
    EXPECT_TRUE(matches_reference("lit_scene_64x64.ppm", 64, 64, draw(4), 2));
    set_deferred(true);
    EXPECT_TRUE(matches_reference("lit_scene_64x64.ppm", 64, 64, draw(4), 2));
}

TEST_F(DispatchTest, ComputeOnlyDrawDispatchesAndBindsNoGeometry) {
    content::ShaderContainerDesc desc;
    desc.stage = d3d11_gl::ShaderStage::compute;
    desc.source = "#version 450 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    content::ProgramRecordSource pass;
    std::string why;
    ASSERT_TRUE(content::write_shader_container(desc, pass.stages[5].bytecode, &why)) << why;
    const std::vector<std::uint8_t> data = content::write_program_records({pass});
    ShaderProgramSource program{};
    program.type = render_resource_kind_shader;
    program.handle = invalid_render_resource_handle;
    program.device_data = data.data();
    program.device_data_size = static_cast<u32>(data.size());
    RenderResourceContext* rc = device->new_resource_context();
    rc->create(program);
    device->execute_resource_contexts(1, &rc);
    device->free_resource_context(rc);

    ShaderPassKeys keys[1] = {};
    keys[0].layers[0] = {sort_mode_nothing, 1};
    ShaderPassTable table{};
    table.type = render_resource_kind_shader;
    table.handle = program.handle;
    table.pass_count = 1;
    table.passes = keys;
    DrawBatch batch{};
    batch.resource_count = 3;
    batch.resources = scene->entries;  // present, but a dispatch binds none
    batch.thread_groups[0] = 2;
    batch.thread_groups[1] = 1;
    batch.thread_groups[2] = 1;
    RenderContext* c = device->acquire_render_context();
    c->set_layer(&scene->layer, nullptr);
    c->render(batch, ShaderBinding{&table, nullptr}, 0);

    CountingContext counting(device->immediate());
    D3DCommandExecutor executor(*device, device->resources(), default_allocator());
    executor.set_context(&counting);
    Array<SortItem> items(default_allocator());
    sort_commands(1, &c, items);
    executor.execute(&c, 1, items.data(), items.size());
    executor.end();
    EXPECT_EQ(counting.count("CSSetShader"), 1);
    EXPECT_EQ(counting.count("Dispatch"), 1);
    EXPECT_EQ(counting.count("IASetVertexBuffers"), 0);
    EXPECT_EQ(counting.count("IASetIndexBuffer"), 0);
    EXPECT_EQ(counting.count("DrawIndexed") + counting.count("Draw"), 0);
    device->immediate()->ClearState();
    device->release_render_context(c);
    items.free();
    rc = device->new_resource_context();
    rc->release(program);
    device->execute_resource_contexts(1, &rc);
    device->free_resource_context(rc);
}

TEST_F(DispatchTest, ViewportsAndScissorsTruncateFractionsOfTheTargetSize) {
    D3DCommandExecutor executor(*device, device->resources(), default_allocator());
    executor.set_context(device->immediate());
    RenderTarget wide(render_resource_kind_render_target);
    wide.width = 1279;
    wide.height = 720;
    executor.target_binder().set_target(executor, 0, &wide, 0);
    const Viewport right_half = {0.5f, 0, 0.5f, 1, 0, 1};
    executor.set_viewports(1, &right_half);
    EXPECT_EQ(executor.pixel_viewport(0).TopLeftX, 639.0f);
    EXPECT_EQ(executor.pixel_viewport(0).Width, 639.0f);
    EXPECT_EQ(executor.pixel_viewport(0).Height, 720.0f);
    const ScissorRect box = {0.25f, 0.5f, 0.5f, 0.25f};
    executor.set_scissors(1, &box);
    EXPECT_EQ(executor.pixel_scissor(0).left, 319);
    EXPECT_EQ(executor.pixel_scissor(0).right, 319 + 639);
    EXPECT_EQ(executor.pixel_scissor(0).top, 360);
    EXPECT_EQ(executor.pixel_scissor(0).bottom, 360 + 180);
    executor.reset();
    device->immediate()->ClearState();
}

TEST(DispatchPasses, KeyPicksAPassAndRefusesNumbersOutsideThePasses) {
    struct Case {
        u64 key;
        u32 layout, passes, expected;
    };
    const Case cases[] = {
        {2, 0, 3, 1},                        // low bits 2: the second pass
        {u64{3} << 52 | 1, 1, 3, 2},         // layout 1 reads bits 52-54
        {u64{3} << 52 | 1, 0, 3, 0},         // layout 0 reads bits 0-2
        {0, 0, 3, no_pass},                  // program 0 names no pass
        {4, 0, 3, no_pass},                  // one past the passes
        {7, 0, 0, no_pass},                  // a shader without passes
    };
    for (const Case& c : cases)
        EXPECT_EQ(pass_index(c.key, c.layout, c.passes), c.expected) << c.key;
}

TEST(DispatchSplit, JobsOfTwentyUpToTwentyOneJobs) {
    struct Case {
        u32 count, per_job, jobs;
    };
    for (const Case& k : {Case{30, 20, 2}, Case{410, 20, 21}, Case{2000, 100, 20}, Case{1, 20, 1}}) {
        u32 per_job = 0, jobs = 0;
        dispatch_job_split(k.count, &per_job, &jobs);
        EXPECT_EQ(per_job, k.per_job) << k.count;
        EXPECT_EQ(jobs, k.jobs) << k.count;
    }
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

TEST_F(DispatchTest, SecondWindowGetsSwapChainOneAndSwitchesFullscreen) {
    Window second;
    ASSERT_TRUE(second.create("second", 0, 0, 32, 24));
    const u32 index = device->create_swap_chain(&second, false);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(device->swap_chain_count(), 2u);
    IDXGISwapChain* chain = device->find_swap_chain(&second);
    ASSERT_NE(chain, nullptr);
    BOOL fullscreen = TRUE;
    chain->GetFullscreenState(&fullscreen, nullptr);
    EXPECT_FALSE(fullscreen);
    device->set_fullscreen(&second, true, 0);
    chain->GetFullscreenState(&fullscreen, nullptr);
    EXPECT_TRUE(fullscreen);
    device->set_fullscreen(&second, false, 0);
    chain->GetFullscreenState(&fullscreen, nullptr);
    EXPECT_FALSE(fullscreen);
    // The scene's dependent depth target has a copy in each swap chain.
    auto* copy = static_cast<RenderTarget*>(device->find_render_target(&scene->depth, static_cast<i32>(index)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 32u);
    EXPECT_EQ(copy->height, 24u);
}

// Swap chains are removed last first: each index still names its own row
// of copies, so none is left behind (the leak checker sees the rest).
TEST_F(DispatchTest, DeviceWithTwoSwapChainsAndDependentCopiesShutsDownCleanly) {
    Window second;
    ASSERT_TRUE(second.create("second", 0, 0, 32, 24));
    device->create_swap_chain(&second, false);
    const u32 depths = device->resources().render_target_table_size();
    EXPECT_GE(depths, 4u);  // two back buffers and two depth copies
    scene.reset();
    EXPECT_EQ(device->dependent_target_count(), 0u);
    device.reset();
}

TEST(DeviceStartUp, FeatureLevelBelowTheMinimumIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LP_NUM_THREADS", "0", 0);
            ::win32::init_window_system(::win32::Backend::headless);
            d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_9_3);
            D3DRenderDevice device(default_allocator());
            device.initialize({0, 0, 1, 0, false, false, 0xA000});
        },
        ::testing::ExitedWithCode(255), "Requires a graphics card that supports at least feature level: DX10_0");
}

TEST(DeviceStartUp, DisplayModesDropConsecutiveRepeatsWithoutSorting) {
    ::win32::init_window_system(::win32::Backend::headless);
    const d3d11_gl::OutputSettings first = {{0, 0, 1920, 1080},
                                            {{1024, 768, 60}, {1024, 768, 75}, {1280, 720, 60}, {1024, 768, 60}}};
    const d3d11_gl::OutputSettings second = {{1920, 0, 2720, 600}, {{800, 600, 60}}};
    d3d11_gl::set_adapters({{"Adaptateur \xc3\xa9", {first, second}}});
    {
        D3DRenderDevice device(default_allocator());
        Array<DisplayModeList> lists(default_allocator());
        device.enum_display_modes(lists);
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_STREQ(lists[0].adapter_description.c_str(), "Adaptateur \xc3\xa9");
        EXPECT_EQ(lists[1].output_index, 1u);
        ASSERT_EQ(lists[0].modes.size(), 3u);
        const u32 expected[3][2] = {{1024, 768}, {1280, 720}, {1024, 768}};
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(lists[0].modes[i].width, expected[i][0]);
            EXPECT_EQ(lists[0].modes[i].height, expected[i][1]);
        }
        ASSERT_EQ(lists[1].modes.size(), 1u);
        EXPECT_EQ(lists[1].modes[0].width, 800u);
        lists.free();
    }
    d3d11_gl::set_adapters({});
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

TEST(DeviceWindowed, PresentShowsTheFrameUnderXvfbAndAfterAResize) {
    const int code = run_probe_under_xvfb(PROBE_PATH, 120);
    if (code == -1)
        VANTOR_DISPLAY_UNAVAILABLE("xvfb-run is not installed");
    ASSERT_NE(code, -2) << "the probe did not finish";
    if (code == 2)
        VANTOR_DISPLAY_UNAVAILABLE("no SDL window or GL context under Xvfb");
    EXPECT_EQ(code, 0) << "a screenshot does not show the presented frame";
}

}  // namespace
}  // namespace torven::test
