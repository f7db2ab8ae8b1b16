// 2,000 gui texts of 32 characters updated every frame, through the game
// side (layout into primitive messages) and the render side (messages
// applied to the RenderGui, its batch compacted for drawing), at the same
// length (in-place updates) and at changing lengths (each update moves its
// text to the end of the batch), against laying the same texts out into a
// batch rebuilt from scratch every frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../goal_report.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_load_request.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "content/font_writer.h"
#include "foundation/containers/string.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_gui.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "world/font.h"
#include "world/gui.h"

namespace torven {
namespace {

constexpr u32 text_count = 2000;
constexpr u32 text_length = 32;

class NoObjects final : public RenderObjectLookup {
public:
    RenderObject* get(u32) override { return nullptr; }
    u32 index(u32) override { return 0; }
};

// Text i of frame f: 32 characters, or 31 on odd frames when lengths change.
void make_text(char* out, u32 i, u32 frame, bool changing) {
    const u32 length = changing && (frame + i) % 2 ? text_length - 1 : text_length;
    for (u32 k = 0; k < length; ++k)
        out[k] = static_cast<char>('!' + (i * 7 + k * 13 + frame) % 90);
    out[length] = 0;
}

struct GuiBench {
    GuiBench() {
        register_resource_types(manager, nullptr);
        const std::vector<std::uint8_t> font = content::write_font_resource(content::builtin_font());
        ResourceLoadRequest request;
        request.type = Id64(String("font"));
        request.name = Id64(String("bench/font"));
        request.allocator = &manager;
        void* block = manager.allocate(static_cast<u32>(font.size()), 4);
        std::memcpy(block, font.data(), font.size());
        request.result = block;
        request.result_size = static_cast<u32>(font.size());
        manager.complete(request);
        proxy.exchange_frame(&frame);
        GuiDescription description;
        description.kind = gui_kind_screen;
        description.width = 1280;
        description.height = 720;
        gui = guis.create_gui(&description, nullptr, 0);
        render_gui = objects.make_new<RenderGui>(objects, description, nullptr);
    }
    ~GuiBench() {
        objects.delete_object(render_gui);
        // The RenderGui that create_gui made in the first stream.
        CommandStream::Message m;
        for (u32 at = first_objects_start; at < frame.first_stream.end();) {
            at = frame.first_stream.read_message(at, m);
            RenderObject* object;
            std::memcpy(&object, static_cast<u8*>(m.payload) + 12, sizeof object);
            objects.delete_object(object);
        }
        frame.reset();
        manager.unload(Id64(String("font")), Id64(String("bench/font")), manager);
    }

    // One frame of updates through the messages and the render side.
    void update(u32 frame_number, bool changing) {
        char text[text_length + 1];
        GuiTextParameters parameters;
        parameters.font = Id64(String("bench/font"));
        parameters.size = 16;
        parameters.text = text;
        for (u32 i = 0; i < text_count; ++i) {
            make_text(text, i, frame_number, changing);
            parameters.y = static_cast<f32>(i % 40) * 18;
            gui->text(i, parameters);
        }
        CommandStream& block = frame.block(0);
        CommandStream::Message m;
        for (u32 at = block.start(); at < block.end();) {
            at = block.read_message(at, m);
            render_gui->apply_message(m.kind, m.payload, m.payload_size, lookup);
        }
        render_gui->compact();
        block.reset();
    }

    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ThreadRegistry registry{default_allocator(), "main"};
    ResourceLoader loader{registry, nullptr};
    ResourceManager manager{&loader};
    GuiWorld guis{&proxy, &manager};
    Gui* gui = nullptr;
    RenderGui* render_gui = nullptr;
    NoObjects lookup;
    u32 first_objects_start = 0;
};

// The baseline: every frame, one batch of vertices laid out afresh.
void rebuild_batch(std::vector<GuiVertex>& batch, const Font& font, u32 frame_number, bool changing) {
    char text[text_length + 1];
    batch.clear();
    Array<u32> code_points(default_allocator());
    for (u32 i = 0; i < text_count; ++i) {
        make_text(text, i, frame_number, changing);
        code_points.resize(0);
        decode_utf8_text(text, code_points);
        f32 pen = 0;
        const f32 base = static_cast<f32>(i % 40) * 18;
        for (u32 code_point : code_points) {
            Vector3 lo, hi;
            f32 a[2], b[2];
            font.glyph_quad(code_point, pen, base, 16, lo, a, hi, b);
            const GuiVertex quad[6] = {{{lo.x, 0, lo.z}, {0, -1, 0}, 0xFFFFFFFFu, a[0], b[1]},
                                       {{lo.x, 0, hi.z}, {0, -1, 0}, 0xFFFFFFFFu, a[0], a[1]},
                                       {{hi.x, 0, lo.z}, {0, -1, 0}, 0xFFFFFFFFu, b[0], b[1]},
                                       {{hi.x, 0, lo.z}, {0, -1, 0}, 0xFFFFFFFFu, b[0], b[1]},
                                       {{lo.x, 0, hi.z}, {0, -1, 0}, 0xFFFFFFFFu, a[0], a[1]},
                                       {{hi.x, 0, hi.z}, {0, -1, 0}, 0xFFFFFFFFu, b[0], a[1]}};
            batch.insert(batch.end(), quad, quad + 6);
        }
    }
    code_points.free();
}

// The first frame makes the texts, and the next ones grow the batch to the
// room that updates at changing lengths take (each moves its text to the
// end of the batch before the batch is compacted); only the frames after
// those are timed.
constexpr u32 warm_up_frames = 4;

void BM_GuiTextsSameLength(benchmark::State& state) {
    GuiBench b;
    u32 frame_number = 0;
    while (frame_number < warm_up_frames)
        b.update(frame_number++, false);
    for (auto _ : state)
        b.update(frame_number++, false);
}

void BM_GuiTextsChangingLength(benchmark::State& state) {
    GuiBench b;
    u32 frame_number = 0;
    while (frame_number < warm_up_frames)
        b.update(frame_number++, true);
    for (auto _ : state)
        b.update(frame_number++, true);
}

template <bool Changing>
void BM_RebuildBatch(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = content::write_font_resource(content::builtin_font());
    const Font font = Font::from_block(bytes.data(), static_cast<u32>(bytes.size()));
    std::vector<GuiVertex> batch;
    u32 frame_number = 0;
    while (frame_number < warm_up_frames)
        rebuild_batch(batch, font, frame_number++, Changing);
    for (auto _ : state) {
        rebuild_batch(batch, font, frame_number++, Changing);
        benchmark::DoNotOptimize(batch.data());
    }
}

BENCHMARK(BM_GuiTextsSameLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiTextsChangingLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildBatch<false>)->Name("BM_RebuildBatchSameLength")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildBatch<true>)->Name("BM_RebuildBatchChangingLength")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goal("2000 gui texts of 32 characters updated at the same length vs a batch rebuilt from scratch",
                        "BM_GuiTextsSameLength", "BM_RebuildBatchSameLength", 3.0);
    reporter.print_goal("2000 gui texts updated at changing lengths vs a batch rebuilt from scratch",
                        "BM_GuiTextsChangingLength", "BM_RebuildBatchChangingLength", 3.0);
    std::fflush(stdout);
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
