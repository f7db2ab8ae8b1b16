// Loading a bundle of about 50 MB of mixed resources through the loader
// thread (open the package, queue every resource, wait until all are stored),
// against reading and inflating the same file with plain zlib in one loop
// into one buffer allocated up front. Throughput is of uncompressed bytes.
//
// The bundle holds 320 raw resources of three kinds: small text-like blocks
// (scripts, strings), medium mesh-like blocks (vertex floats and indices) and
// large blocks (about 450 KB) of which half are incompressible (textures, sound), so some
// segments are stored raw.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "content/content_ids.h"
#include "content/content_project.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"

namespace {

using namespace torven;

// Writes one generated bundle into the temporary folder and times two ways of getting its bytes
// into memory. fixture() builds the bundle on its first call and returns the same path and byte
// counts afterwards, so both benchmarks read one file. One goes through package, manager and
// loader thread, the other walks the file's segments itself. Both report speed from the same
// uncompressed total, which keeps their figures comparable.
struct Fixture {
    std::string folder;
    std::string bundle_path;
    std::uint64_t uncompressed = 0;
    std::uint64_t stored = 0;
};

// Appends whole random words until size is reached, then cuts the last one so that the block has
// exactly size bytes.
std::vector<std::uint8_t> text_like(std::mt19937& random, size_t size) {
    static const char* const words[] = {"local ", "function ", "return ", "end\n", "unit", "self.", "= ", "0.5, ",
                                        "if ", "then\n", "\"texture\" ", "for i = 1, n do\n"};
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        const char* word = words[random() % 12];
        out.insert(out.end(), word, word + std::strlen(word));
    }
    out.resize(size);
    return out;
}

// Fills 16-byte records of three floats and two 16-bit indices; a shorter tail stays zero. The
// largest block asked for, 450000 bytes, has 28125 records, so the indices fit in 16 bits.
std::vector<std::uint8_t> mesh_like(std::mt19937& random, size_t size) {
    std::vector<std::uint8_t> out(size);
    for (size_t i = 0; i + 16 <= size; i += 16) {
        const float v[3] = {std::sin(i * 0.001f), std::cos(i * 0.002f), static_cast<float>(random() % 64) / 64.0f};
        const std::uint16_t index[2] = {static_cast<std::uint16_t>(i / 16), static_cast<std::uint16_t>(i / 16 + 1)};
        std::memcpy(&out[i], v, 12);
        std::memcpy(&out[i + 12], index, 4);
    }
    return out;
}

std::vector<std::uint8_t> noise(std::mt19937& random, size_t size) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(random());
    return out;
}

// The lambda runs once, on the first call from either benchmark. The fixed seed repeats the same
// sizes and contents in every run, as long as the order of draws is kept.
const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        f.folder = (std::filesystem::temp_directory_path() / "vantor_bench_resources").string();
        std::filesystem::create_directories(f.folder);
        std::mt19937 random(1234);
        content::ContentProject project;
        content::ProjectPackage package{"bench", {}};
        const char* const types[] = {"lua", "data", "texture"};
        for (int i = 0; i < 320; ++i) {
            // Of every ten resources four are text, four mesh and two large. The large ones are
            // noise when i % 20 is 8 or 9 and mesh when it is 18 or 19, so 320 resources split
            // into 128, 128, 32 and 32.
            const int kind = i % 10 < 4 ? 0 : i % 10 < 8 ? 1 : 2;
            std::vector<std::uint8_t> data;
            if (kind == 0)
                data = text_like(random, 1024 + random() % 15360);
            else if (kind == 1)
                data = mesh_like(random, 65536 + random() % 196608);
            else
                data = i % 20 < 10 ? noise(random, 400000 + random() % 100000) : mesh_like(random, 450000);
            // Counted before data is moved into the project, after which its size can no longer be
            // relied on.
            f.uncompressed += data.size();
            char name[16];
            std::snprintf(name, sizeof name, "r%d", i);
            project.add(types[kind], name, std::move(data));
            package.resources.push_back({types[kind], name});
        }
        project.packages.push_back(package);
        std::string why;
        if (!content::write_project(project, f.folder, content::ContentMode::bundle, {}, &why))
            std::fprintf(stderr, "cannot write the bundle: %s\n", why.c_str());
        f.bundle_path = f.folder + "/" + content::bundle_file_name(content::content_id("bench"));
        f.stored = std::filesystem::file_size(f.bundle_path);
        return f;
    }();
    return made;
}

void BM_LoadBundleThroughLoaderThread(benchmark::State& state) {
    const Fixture& f = fixture();
    memory_init();
    {
        // The inner block destroys everything built here, from the manager back to the registry,
        // before memory_shutdown runs.
        ThreadRegistry registry(default_allocator(), "main");
        DiskFileSystem files(f.folder.c_str(), default_allocator());
        ResourceLoader loader(registry, nullptr);
        ResourceManager manager(&loader);
        register_resource_types(manager, nullptr);
        Array<Id64> order(default_allocator());
        std::uint64_t loaded_bytes = 0;
        for (auto _ : state) {
            ResourcePackage package(default_allocator(), &manager);
            package.open_bundle(files, Id64(content::content_id("bench")), order);
            package.load();
            package.flush();
            state.PauseTiming();
            // Read before unload, while the package still holds its resources; the counter shows
            // the last iteration's value.
            loaded_bytes = manager.live_bytes();
            package.unload();
            state.ResumeTiming();
        }
        state.counters["resident_MB"] = static_cast<double>(loaded_bytes) / 1e6;
    }
    memory_shutdown();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.uncompressed));
    state.counters["stored_over_uncompressed"] = double(f.stored) / double(f.uncompressed);
}

void BM_PlainZlibReadAndInflate(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> segment(65536);
    for (auto _ : state) {
        FILE* file = std::fopen(f.bundle_path.c_str(), "rb");
        std::uint32_t lead = 0;
        std::uint64_t size = 0;
        std::fread(&lead, 4, 1, file);
        std::fread(&size, 8, 1, file);
        state.PauseTiming();
        // Rounded up to whole 65536-byte segments, because each inflate is offered that much room:
        // a size of 100000 gives 131072. Later iterations find the buffer already large enough.
        out.resize((size + 65535) / 65536 * 65536);
        state.ResumeTiming();
        for (std::uint64_t at = 0; at < size; at += 65536) {
            std::uint32_t length = 0;
            std::fread(&length, 4, 1, file);
            // A length of exactly 65536 marks a segment stored raw, which is read straight into
            // its place; the others are inflated from the segment buffer.
            if (length == 65536) {
                std::fread(out.data() + at, 1, length, file);
                continue;
            }
            std::fread(segment.data(), 1, length, file);
            // uncompress takes this as the room available and overwrites it with the bytes
            // produced, so it is set anew for each segment.
            uLongf produced = 65536;
            uncompress(out.data() + at, &produced, segment.data(), length);
        }
        std::fclose(file);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.uncompressed));
}

// Real time, because the main thread's processor time would leave out the work done on the loader
// thread.
BENCHMARK(BM_LoadBundleThroughLoaderThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainZlibReadAndInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
