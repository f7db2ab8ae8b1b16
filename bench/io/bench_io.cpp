// Segment-compressed streams against zlib's own compress2 and uncompress on
// the same data cut into 64 KiB blocks (the same work without the buffers).
// Three kinds of data, 8 MiB each: text-like (settings and scripts), mesh-like
// (interleaved vertex floats and u16 indices) and random (incompressible, so
// stored raw). Throughput is of uncompressed bytes; "ratio" is stored bytes
// over uncompressed bytes. Both sides draw from the C heap.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../goal_lines.h"
#include "foundation/core/allocator.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/segment_compressed_output_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"

namespace {

using namespace torven;

// Times writing and reading segment-compressed streams beside plain zlib on the same three inputs.
// Each benchmark picks its input by the kind in its argument, prepares its buffers before the
// timed loop and labels the run with the kind's name. Three of the four also compare bytes after
// the loop and mark the run as failed on a difference. main registers all four for each kind and
// round, runs them through a reporter that gathers times by name, and turns the medians of the
// random-data reads into one goal line.
constexpr size_t data_size = 8u << 20;
// The zlib loops hand over whole blocks without a shorter last one, so data_size must stay a
// multiple of this: 8 MiB / 64 KiB = 128 blocks.
constexpr size_t block = 65536;

// Made on the first call and shared by every stream here. main does not call memory_init, so the
// buffers are given this allocator explicitly.
SystemAllocator& heap() {
    static SystemAllocator allocator(nullptr);
    return allocator;
}

std::vector<u8> text_like() {
    static const char* words[] = {"unit",  "level", "material", "=",     "{",     "}",      "\n\t",   "0.5",
                                  "true",  "false", "render",   "layer", "name",  "\"boot\"", "local", "function",
                                  "end",   "if",    "then",     "self",  "world", "camera", "123",    "[ 1 2 ]"};
    // The fixed seed gives the same text in every process, so ratios can be compared between runs.
    std::mt19937 random(1);
    std::vector<u8> out;
    out.reserve(data_size);
    while (out.size() < data_size) {
        // 24 is the number of entries in words and must change with the list.
        const char* w = words[random() % 24];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
    }
    // The last word may run past the end; this cuts it off.
    out.resize(data_size);
    return out;
}

std::vector<u8> mesh_like() {
    std::vector<u8> out;
    out.reserve(data_size);
    // A wavy grid: position, normal and uv per vertex, then triangle indices.
    const int side = 300;
    // The grid ends before the size limit does: 300 * 300 vertices of 32 bytes are 2,880,000
    // bytes, under the 4 MiB half. The indices fill all the rest.
    for (int y = 0; y < side && out.size() < data_size / 2; ++y) {
        for (int x = 0; x < side; ++x) {
            float h = std::sin(x * 0.1f) * std::cos(y * 0.07f);
            float v[8] = {x * 0.25f, y * 0.25f, h, -0.1f * h, 0.05f * h, 1.0f, x / float(side), y / float(side)};
            out.insert(out.end(), reinterpret_cast<u8*>(v), reinterpret_cast<u8*>(v) + sizeof v);
        }
    }
    for (u32 i = 0; out.size() < data_size; ++i) {
        // Two triangles per grid cell. The casts wrap, as i runs far past 65535: at i = 65535 the
        // first index is 65535 and the second 0. The data only has to look like indices to the
        // compressor, not describe a drawable mesh.
        u16 quad[6] = {u16(i), u16(i + 1), u16(i + side), u16(i + 1), u16(i + side + 1), u16(i + side)};
        out.insert(out.end(), reinterpret_cast<u8*>(quad), reinterpret_cast<u8*>(quad) + sizeof quad);
    }
    out.resize(data_size);
    return out;
}

std::vector<u8> random_bytes() {
    std::mt19937 random(2);
    std::vector<u8> out(data_size);
    for (u8& b : out)
        b = static_cast<u8>(random());
    return out;
}

// The first call builds all three sets, so the benchmarks call it before their timed loops. kind
// must be 0 to 2; it is not checked.
const std::vector<u8>& data(int kind) {
    static const std::vector<u8> sets[] = {text_like(), mesh_like(), random_bytes()};
    return sets[kind];
}

// In the order of the sets in data(), since one kind indexes both.
const char* const kind_names[] = {"text", "mesh", "random"};

// An output buffer over a block made once, as the zlib baseline writes into
// one: the comparison is of the compression layers, not of growing a sink.
class FixedMemoryOutput final : public OutputBuffer {
public:
    // The block is borrowed and must outlive this object. It must also hold the whole stream,
    // because the window never grows or moves to other memory.
    explicit FixedMemoryOutput(std::vector<u8>& block) : block_(block) { seek(0); }
    // The bytes already lie in their final place, so only the window moves on past them. With a
    // block of 100 bytes and 30 written from the start, window_position becomes 30 and
    // window_length 70, and begin + window_length still marks the block's end.
    void flush() override {
        window_position += static_cast<u64>(cursor - begin);
        window_length -= static_cast<u32>(cursor - begin);
        begin = cursor;
    }
    // position must not exceed the block's size, or the unsigned subtraction for window_length
    // would wrap.
    void seek(u64 position) override {
        window_position = position;
        begin = cursor = block_.data() + position;
        window_length = static_cast<u32>(block_.size() - position);
    }

private:
    std::vector<u8>& block_;
};

// Compresses input into block; returns the stream's size.
size_t segment_compress_into(const std::vector<u8>& input, std::vector<u8>& block) {
    FixedMemoryOutput sink(block);
    {
        StreamWriter under(SharedBuffer::view(sink));
        SegmentCompressedFileOutputBuffer packed(under, heap());
        StreamWriter writer(SharedBuffer::view(packed));
        writer.write(input.data(), static_cast<u32>(input.size()));
    }
    return static_cast<size_t>(sink.position());
}

// The same layers over a sink that grows by itself: it supplies the stream for the read benchmark
// and the reference for the write benchmark.
std::vector<u8> segment_compress(const std::vector<u8>& input) {
    MemoryOutputBuffer memory(heap());
    {
        StreamWriter under(SharedBuffer::view(memory));
        SegmentCompressedFileOutputBuffer packed(under, heap());
        StreamWriter writer(SharedBuffer::view(packed));
        writer.write(input.data(), static_cast<u32>(input.size()));
    }
    std::vector<u8> out(memory.size());
    memory.copy_to(out.data());
    return out;
}

void BM_SegmentWrite(benchmark::State& state) {
    const std::vector<u8>& input = data(static_cast<int>(state.range(0)));
    // An eighth more than the input plus 64 bytes, 9,437,248 in all, leaves room for a stream that
    // ends up larger than its data, as incompressible input can make it.
    std::vector<u8> block(input.size() + input.size() / 8 + 64);
    size_t stored = 0;
    for (auto _ : state) {
        stored = segment_compress_into(input, block);
        benchmark::DoNotOptimize(block.data());
    }
    // Outside the timed loop: the fixed sink must yield the same bytes as the growing one.
    // KeepingReporter leaves failed runs out of its medians.
    if (std::vector<u8>(block.begin(), block.begin() + stored) != segment_compress(input))
        state.SkipWithError("the streams differ");
    state.SetLabel(kind_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = double(stored) / double(input.size());
}

void BM_SegmentRead(benchmark::State& state) {
    const std::vector<u8>& input = data(static_cast<int>(state.range(0)));
    const std::vector<u8> stream = segment_compress(input);
    std::vector<u8> out(input.size());
    for (auto _ : state) {
        // The whole chain is built anew in each iteration, since a stream is read once from its
        // start; its setup is therefore part of the measured time.
        MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
        StreamReader under(SharedBuffer::view(memory));
        SegmentCompressedFileInputBuffer unpacked(under, heap());
        StreamReader reader(SharedBuffer::view(unpacked));
        for (size_t at = 0; at < out.size(); at += block)
            reader.read(out.data() + at, static_cast<u32>(std::min(block, out.size() - at)));
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input)
        state.SkipWithError("read back differs");
    state.SetLabel(kind_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// zlib alone: compress2 per 64 KiB block at the default level, raw when it
// does not shrink (what the stream format stores).
void BM_ZlibCompress2Blocks(benchmark::State& state) {
    const std::vector<u8>& input = data(static_cast<int>(state.range(0)));
    // Room for the worst case of every block, as compress2 needs compressBound(block) bytes free
    // even where the result is then replaced by the raw block.
    std::vector<u8> out(compressBound(block) * (input.size() / block + 1));
    size_t stored = 0;
    for (auto _ : state) {
        // Reset per iteration, so that the ratio describes one pass over the input and not the sum
        // of them.
        stored = 0;
        for (size_t at = 0; at < input.size(); at += block) {
            // Goes in as the room available and comes out as the compressed size.
            uLongf length = compressBound(block);
            compress2(out.data() + stored, &length, input.data() + at, block, Z_DEFAULT_COMPRESSION);
            // The raw copy overwrites the compressed attempt. Random data takes this path, so its
            // 128 blocks store 8,388,608 bytes, a ratio of 1.
            if (length >= block) {
                std::memcpy(out.data() + stored, input.data() + at, block);
                length = block;
            }
            stored += length;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kind_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = double(stored) / double(input.size());
}

void BM_ZlibUncompressBlocks(benchmark::State& state) {
    const std::vector<u8>& input = data(static_cast<int>(state.range(0)));
    std::vector<std::vector<u8>> blocks;
    for (size_t at = 0; at < input.size(); at += block) {
        std::vector<u8> packed(compressBound(block));
        uLongf length = packed.size();
        compress2(packed.data(), &length, input.data() + at, block, Z_DEFAULT_COMPRESSION);
        packed.resize(length);
        // Afterwards a size of exactly block means raw, because a compressed block is kept only
        // when it is shorter. The timed loop tells the two apart by size alone.
        if (length >= block)
            packed.assign(input.begin() + at, input.begin() + at + block);
        blocks.push_back(std::move(packed));
    }
    std::vector<u8> out(input.size());
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].size() == block) {
                std::memcpy(out.data() + i * block, blocks[i].data(), block);
                continue;
            }
            uLongf length = block;
            uncompress(out.data() + i * block, &length, blocks[i].data(), blocks[i].size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input)
        state.SkipWithError("uncompressed data differs");
    state.SetLabel(kind_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

// Rounds of interleaved runs (ours, then zlib's, for every kind); the goal
// compares the medians of the processor time of reading the incompressible
// data. The quick run
// takes three short rounds, VANTOR_BENCH_FULL=1 five longer ones.
int main(int argc, char** argv) {
    const bool full = bench::full_run();
    const int rounds = full ? 5 : 3;
    const double min_time = full ? 0.5 : 0.1;
    struct Named {
        const char* name;
        void (*function)(benchmark::State&);
    };
    const Named pairs[] = {{"segment_write", BM_SegmentWrite},
                           {"zlib_compress2_blocks", BM_ZlibCompress2Blocks},
                           {"segment_read", BM_SegmentRead},
                           {"zlib_uncompress_blocks", BM_ZlibUncompressBlocks}};
    // Benchmarks run in the order registered, so each round passes over every kind and slow drift
    // of the machine falls on both sides. A quick run registers 3 * 3 * 4 = 36 of them.
    for (int round = 0; round < rounds; ++round) {
        for (int kind = 0; kind < 3; ++kind) {
            for (const Named& n : pairs) {
                // Each round registers the same names again. The reporter files times under this
                // name without the argument, so the rounds of one pair collect in one list for the
                // median.
                benchmark::RegisterBenchmark((std::string(n.name) + "/" + kind_names[kind]).c_str(), n.function)
                    ->Arg(kind)
                    ->MinTime(min_time)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double ours = reporter.median_cpu("segment_read/random");
    double zlib = reporter.median_cpu("zlib_uncompress_blocks/random");
    // A median is 0 when no run of that name succeeded, for instance when a filter on the command
    // line left it out; then no goal line is printed. Otherwise 1.03 ms against 1.00 ms gives 1.03
    // and meets the target.
    if (ours > 0 && zlib > 0)
        bench::print_goal("segment read of incompressible data over zlib", ours / zlib, 1.05);
    return 0;
}
