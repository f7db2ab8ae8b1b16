// Recording and sorting of render-context items.
//
// sort_commands gathers the items of 8 contexts and sorts them by signed key;
// the baseline gathers the same 24-byte items into a reserved std::vector and
// std::sorts them. Keys are clustered as a frame's are: a few layers, three
// pass numbers, depths from a narrow range, so many keys share their high
// bits. Recording 5k draws (two drawing passes each) through
// RenderContext::render is compared with appending the same message bytes
// and items to pre-reserved std::vectors. Last, the allocations of a warm
// frame are counted on the context's parent allocator.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/sort_commands.h"
#include "render/draw_batch.h"
#include "render/layer_config.h"
#include "render/shader_binding.h"

namespace {

using namespace torven;

// Times sorting and recording against plain std::vector code fed with the same data, then counts
// what a warm context still allocates. Fixed random seeds give both sides of a pair equal input:
// SortInput serves the two sorts, DrawInput the recording and its hand-written twin. main runs the
// benchmarks with a TimeCollector, which keeps one time per benchmark name; print_ratio then
// divides pairs of those times, so it has to come after the run. The allocation count comes last,
// on a context of its own.
constexpr u32 context_count = 8;
constexpr u32 draw_count = 5000;

// Counts every allocation on the way to the C heap.
class CountingAllocator final : public Allocator {
public:
    CountingAllocator() : Allocator(nullptr) {}
    void* allocate(u32 size, u32 alignment) override {
        ++allocations;
        // aligned_alloc takes a size that is a multiple of the alignment, so at 16-byte alignment
        // the size is rounded up to the next 16: 24 bytes become (24 + 15) / 16 * 16 = 32.
        return std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) / 16 * 16);
    }
    void deallocate(void* block) override { std::free(block); }
    u64 allocations = 0;
};

// The layer (1 to 6) sits at bit 55, the pass (1 to 3) in the lowest two bits and the depth, in
// 1/65536 steps, from bit 3. Depths run from 10 to 59.95, so they stay below bit 25: 10.0 gives
// 655360, shifted to 5242880. Bit 63 stays clear, so no key is negative. At most 6 * 3 * 1000 =
// 18,000 keys exist, so 100,000 items must hold duplicates.
u64 clustered_key(std::mt19937& random) {
    const u64 layer = (random() % 6 + 1) << 55;
    const u64 pass = random() % 3 + 1;
    const u32 depth = static_cast<u32>((10.0f + static_cast<f32>(random() % 1000) * 0.05f) * 65536.0f);
    return layer | pass | static_cast<u64>(depth) << 3;
}

// Contexts holding count items in total.
struct SortInput {
    explicit SortInput(u32 count) {
        std::mt19937 random(1234);
        for (u32 c = 0; c < context_count; ++c)
            contexts.push_back(new RenderContext(default_allocator()));
        for (u32 i = 0; i < count; ++i) {
            RenderContext* context = contexts[i % context_count];
            // Item i goes to context i % 8, so item 10 lands in context 2. The second field stays
            // 0 here; the source context is known only when the items are gathered.
            context->items.push_back(SortItem{clustered_key(random), 0, i * 16, 16, static_cast<u8>(i % 97 == 0)});
        }
    }
    ~SortInput() {
        for (RenderContext* context : contexts)
            delete context;
    }
    std::vector<RenderContext*> contexts;
};

void BM_SortCommands(benchmark::State& state) {
    SortInput input(static_cast<u32>(state.range(0)));
    Array<SortItem> items(default_allocator());
    // Both arrays live outside the loop, so storage grown in one iteration can serve the next, as
    // the reserved vector does in the baseline.
    Array<SortItem> scratch(default_allocator());
    for (auto _ : state) {
        sort_commands(context_count, input.contexts.data(), items, scratch);
        benchmark::DoNotOptimize(items.data());
    }
}

void BM_StdSort(benchmark::State& state) {
    SortInput input(static_cast<u32>(state.range(0)));
    std::vector<SortItem> items;
    items.reserve(state.range(0));
    for (auto _ : state) {
        items.clear();
        for (u32 c = 0; c < context_count; ++c) {
            for (const SortItem& item : input.contexts[c]->items) {
                items.push_back(item);
                // Offsets are relative to one context's stream, so after sorting an item needs its
                // context index to find its message. Gathering is timed because sort_commands does
                // it too.
                items.back().context = c;
            }
        }
        std::sort(items.begin(), items.end(),
                  [](const SortItem& a, const SortItem& b) { return sort_key_less(a.key, b.key); });
        benchmark::DoNotOptimize(items.data());
    }
}

// A three-pass shader of which two passes draw in slot 0.
struct DrawInput {
    // shader, block and batch point at arrays inside this same object, so a DrawInput must stay
    // where it was built: a copy would still refer to the first one's arrays. Passes 0 and 2 get a
    // key in slot 0; pass 1 keeps the zero key, which the hand-written baseline skips.
    DrawInput() : config(default_allocator()) {
        passes[0].layers[0] = {sort_mode_front_back, 1};
        passes[2].layers[0] = {sort_mode_back_front, 3};
        shader.type = render_resource_kind_shader;
        shader.handle = 0x09000001;
        shader.pass_count = 3;
        shader.variable_block_size = 64;
        shader.passes = passes;
        block.data = block_data;
        batch.resource_count = 3;
        batch.resources = entries;
        batch.primitive_count = 100;
        batch.instance_count = 1;
        std::mt19937 random(99);
        for (f32& depth : depths)
            depth = static_cast<f32>(random() % 10000) * 0.01f;
    }

    LayerConfig config;
    ShaderPassKeys passes[3] = {};
    ShaderPassTable shader{};
    alignas(16) u8 block_data[64] = {};
    VariableBlock block{};
    DrawResourceEntry entries[3] = {{8, 0x08000001}, {5, 0x05000002}, {6, 0x06000003}};
    DrawBatch batch{};
    f32 depths[draw_count];
};

void record_frame(RenderContext& context, DrawInput& input) {
    // Without the reset each frame would be recorded behind the previous one and the stream would
    // keep growing.
    context.reset();
    const ShaderBinding binding{&input.shader, &input.block};
    for (u32 i = 0; i < draw_count; ++i) {
        input.batch.depth = input.depths[i];
        context.render(input.batch, binding, 1ull << 55);
    }
}

void BM_RecordDraws(benchmark::State& state) {
    DrawInput input;
    RenderContext context(default_allocator());
    context.set_layer(&input.config, nullptr);
    // One untimed frame grows the stream and item storage first, to match the baseline's reserved
    // vectors.
    record_frame(context, input);
    for (auto _ : state) {
        record_frame(context, input);
        benchmark::DoNotOptimize(context.stream.data());
    }
}

// The same bytes and items appended by hand.
void BM_AppendToVectors(benchmark::State& state) {
    DrawInput input;
    std::vector<u8> bytes;
    std::vector<SortItem> items;
    const u32 payload = sizeof(DrawMessage) + 3 * sizeof(DrawResourceEntry);
    const u32 message = CommandStream::header_size + payload;
    bytes.reserve(draw_count * message);
    // Two of the three passes have a key, so 5,000 draws give 10,000 items.
    items.reserve(2 * draw_count);
    for (auto _ : state) {
        bytes.clear();
        items.clear();
        for (u32 i = 0; i < draw_count; ++i) {
            const f32 depth = input.depths[i];
            const u32 offset = static_cast<u32>(bytes.size());
            // The reserve above covers every message of the frame, so this never reallocates; it
            // does zero the new bytes before they are overwritten.
            bytes.resize(offset + message);
            u8* out = bytes.data() + offset;
            const u32 header[3] = {render_message_draw, message, CommandStream::header_size};
            std::memcpy(out, header, sizeof header);
            DrawMessage draw{};
            draw.shader = input.shader.handle;
            draw.resource_count = 3;
            draw.resources_offset = sizeof(DrawMessage);
            draw.depth = depth;
            draw.primitive_count = input.batch.primitive_count;
            draw.instance_count = 1;
            draw.variables = &input.block;
            // 12 is the size of the three-word header written above. The struct and its entries
            // fill the rest of the message exactly as long as CommandStream::header_size is 12 as
            // well.
            std::memcpy(out + 12, &draw, sizeof draw);
            std::memcpy(out + 12 + sizeof draw, input.entries, sizeof input.entries);
            for (const ShaderPassKeys& pass : input.passes) {
                // Both items of a draw share one message, with the same offset and size; just the
                // key differs by pass.
                if (pass.layers[0].key != 0)
                    items.push_back(SortItem{RenderContext::pass_sort_key(1ull << 55, pass.layers[0], depth), 0,
                                             offset, message, 0});
            }
        }
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(items.data());
    }
}

BENCHMARK(BM_SortCommands)->Arg(1000)->Arg(20000)->Arg(100000);
BENCHMARK(BM_StdSort)->Arg(1000)->Arg(20000)->Arg(100000);
BENCHMARK(BM_RecordDraws);
BENCHMARK(BM_AppendToVectors);

// Keeps the median (or the single run) of each benchmark's real time.
class TimeCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            // With repetitions the first single run is stored, then replaced when the median
            // arrives: runs of 7, 4 and 5 store 7 first and end at 5. Without repetitions the
            // single run stays. run_name lacks the aggregate suffix, so both use the same key.
            if (run.aggregate_name == "median" || (run.aggregate_name.empty() && !times.count(name)))
                times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void print_ratio(const TimeCollector& collector, const char* what, const std::string& ours,
                 const std::string& baseline) {
    auto a = collector.times.find(ours);
    auto b = collector.times.find(baseline);
    // A benchmark left out by a command-line filter has no entry, and its ratio is then not
    // printed.
    if (a == collector.times.end() || b == collector.times.end() || b->second <= 0)
        return;
    // No target: the ratios are for information.
    std::printf("goal: %s ratio %.3f measured\n", what, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    memory_init();
    benchmark::Initialize(&argc, argv);
    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    print_ratio(collector, "sort_commands / std::sort, 1k clustered items", "BM_SortCommands/1000", "BM_StdSort/1000");
    print_ratio(collector, "sort_commands / std::sort, 20k clustered items", "BM_SortCommands/20000",
                "BM_StdSort/20000");
    print_ratio(collector, "sort_commands / std::sort, 100k clustered items", "BM_SortCommands/100000",
                "BM_StdSort/100000");
    print_ratio(collector, "recording 5k draws / appending to reserved std::vectors", "BM_RecordDraws",
                "BM_AppendToVectors");

    {
        // The block destroys these objects before memory_shutdown. counting is declared first, so
        // it outlives the context that frees through it.
        CountingAllocator counting;
        DrawInput input;
        RenderContext context(counting);
        context.set_layer(&input.config, nullptr);
        record_frame(context, input);
        const u64 warm = counting.allocations;
        for (int frame = 0; frame < 10; ++frame)
            record_frame(context, input);
        // Subtracting the first frame's count leaves the total over the ten later frames; a single
        // allocation among them misses the goal.
        const u64 allocations = counting.allocations - warm;
        std::printf("goal: allocations in 10 warm frames of 5k draws (count) ratio %.2f target <= 0.00 %s\n",
                    static_cast<double>(allocations), allocations == 0 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    memory_shutdown();
    return 0;
}
