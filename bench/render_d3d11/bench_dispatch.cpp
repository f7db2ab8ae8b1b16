// A frame of 5,000 draws over 50 pass programs through the Direct3D device:
// immediate against parallel dispatch, and the device's calls per draw (its
// state shadowing) against the same draws issued straight to the stand-in
// with every state set per draw. llvmpipe's wall time is information only;
// the call count is exact.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "counting_context.h"
#include "dispatch_scene.h"
#include "foundation/config/config_tree.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "goal_lines.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/sort_commands.h"
#include "window/win32_window.h"

using namespace torven;

namespace {

constexpr u32 frame_draws = 2500;  // two passes each: 5,000 draw items
constexpr u32 shader_count = 25;   // two pass programs each: 50

struct Frame {
    Frame()
        : pool(default_allocator(), 3, registry), jobs(pool), caps(default_allocator()) {
        pool.add_thread(current_thread_id());
        caps.make_object();
        device = std::make_unique<D3DRenderDevice>(default_allocator(), &jobs);
        ready = device->initialize({0, 0, 1, 0, false, false, 0xA000}) && window.create("bench", 0, 0, 256, 256);
        if (!ready)
            return;
        device->set_render_caps(&caps);
        scene = std::make_unique<test::DispatchScene>(*device, window, shader_count);
    }
    ~Frame() {
        scene.reset();
        device.reset();
    }
    void set_deferred(bool on) {
        ConfigTree& value = caps[String("use_deferred_contexts")];
        value.type = ConfigTree::type_bool;
        value.bool_value = on;
    }
    void draw() {
        RenderContext* c = scene->record(frame_draws);
        device->dispatch(1, &c);
        device->release_render_context(c);
        device->present(scene->chain);
    }

    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool;
    JobSystem jobs;
    ConfigTree caps;
    Window window;
    std::unique_ptr<D3DRenderDevice> device;
    std::unique_ptr<test::DispatchScene> scene;
    bool ready = false;
};

Frame* g_frame = nullptr;

void run_frames(benchmark::State& state, bool deferred) {
    if (!g_frame->ready) {
        state.SkipWithError("no OpenGL 4.5 core context");
        return;
    }
    g_frame->set_deferred(deferred);
    for (auto _ : state)
        g_frame->draw();
}

void BM_ImmediateDispatch(benchmark::State& state) { run_frames(state, false); }
void BM_ParallelDispatch(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_ImmediateDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The calls of one frame through the executor, and of the same draws with
// every state, shader, buffer and layout set before each one.
struct CallCounts {
    double executor_per_draw = -1;
    double direct_per_draw = -1;
};

CallCounts count_calls() {
    CallCounts out;
    if (!g_frame->ready)
        return out;
    D3DRenderDevice& device = *g_frame->device;
    test::CountingContext counting(device.immediate());
    D3DCommandExecutor executor(device, device.resources(), default_allocator());
    executor.set_context(&counting);
    RenderContext* c = g_frame->scene->record(frame_draws);
    Array<SortItem> items(default_allocator());
    sort_commands(1, &c, items);
    executor.execute(&c, 1, items.data(), items.size());
    executor.end();
    device.release_render_context(c);
    items.free();
    const double draws = 2.0 * frame_draws;
    const char* state_calls[] = {"RSSetState", "OMSetDepthStencilState", "OMSetBlendState", "VSSetShader",
                                 "PSSetShader", "IASetInputLayout", "IASetVertexBuffers", "IASetIndexBuffer",
                                 "IASetPrimitiveTopology", "VSSetSamplers", "PSSetSamplers"};
    int executor_calls = 0;
    for (const char* name : state_calls)
        executor_calls += counting.count(name);
    out.executor_per_draw = executor_calls / draws;
    // Issued straight: each of those calls once per draw (samplers only where
    // a stage has them: none here).
    out.direct_per_draw = static_cast<double>(std::size(state_calls) - 2);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    memory_init();
    setenv("LP_NUM_THREADS", "0", 0);
    ::win32::init_window_system(::win32::Backend::headless);
    int status = 0;
    {
        Frame frame;
        g_frame = &frame;
        benchmark::Initialize(&argc, argv);
        bench::KeepingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double immediate = reporter.median("BM_ImmediateDispatch");
        const double parallel = reporter.median("BM_ParallelDispatch");
        bench::print_goal("parallel dispatch against immediate, 5000 draws over 50 pass programs",
                          immediate > 0 ? parallel / immediate : -1, 1.0);
        const CallCounts calls = count_calls();
        bench::print_goal("device state calls per draw against every state set per draw",
                          calls.executor_per_draw >= 0 ? calls.executor_per_draw / calls.direct_per_draw : -1, 0.5);
        benchmark::Shutdown();
        g_frame = nullptr;
        status = frame.ready ? 0 : 1;
    }
    memory_shutdown();
    return status;
}
