// Reading a settings file: the file is read from disk into scratch memory and
// parsed into a tree, as the application reads its settings. Two shapes: many
// keys (sections of string entries, about 62 bytes of text per key) and one
// large array of numbers. Each size runs in a child process of its own, so
// that its peak memory (the child's high-water mark less the one it had
// before reading) is its own. The goals: ten times the text takes at most 12
// times as long, and the peak stays under 5 times the file's size. The quick
// run compares 4 MB with 40 MB; VANTOR_BENCH_FULL=1 compares 10 MB with 100 MB.
// Files go to a temporary folder of their own (under TMPDIR), removed at the
// end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../goal_lines.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/containers/string.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

namespace {

using namespace torven;

std::string g_folder;

std::string file_name(const char* shape, u64 megabytes) {
    return std::string(shape) + "_" + std::to_string(megabytes) + ".txt";
}

// Writes a file of about megabytes MB of the given shape.
void write_file(const char* shape, u64 megabytes) {
    std::string path = g_folder + "/" + file_name(shape, megabytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    u64 target = megabytes * 1000000;
    u64 written = 0;
    char line[160];
    if (std::string(shape) == "keys") {
        // Sections of 100 string entries, about 62 bytes of text per key.
        for (u64 i = 0; written < target; ++i) {
            int n = i % 100 == 0 ? std::snprintf(line, sizeof line, "%ssection_%llu = {\n", i == 0 ? "" : "}\n",
                                                 static_cast<unsigned long long>(i / 100))
                                 : 0;
            n += std::snprintf(line + n, sizeof line - n, "    entry_%llu = \"a text value of %llu characters\"\n",
                               static_cast<unsigned long long>(i), static_cast<unsigned long long>(i % 977 + 30));
            std::fwrite(line, 1, n, f);
            written += n;
        }
        std::fwrite("}\n", 1, 2, f);
    } else {
        written += std::fwrite("values = [", 1, 10, f);
        for (u64 i = 0; written < target; ++i) {
            int n = std::snprintf(line, sizeof line, "%llu %llu.25 ", static_cast<unsigned long long>(i),
                                  static_cast<unsigned long long>(i % 1000));
            std::fwrite(line, 1, n, f);
            written += n;
        }
        std::fwrite("]\n", 1, 2, f);
    }
    std::fclose(f);
}

// Reads and parses the file; returns the number of top-level entries.
u32 read_settings(const DiskFileSystem& fs, const char* name) {
    TempAllocator scratch;
    String text(scratch);
    SharedBuffer buffer = fs.open_read(String(name), scratch, false);
    StreamReader reader(buffer);
    if (!reader.read_all(text))
        std::abort();
    ConfigTree tree(default_allocator());
    ValueTextReader::parse(text.c_str(), text.c_str() + text.length(), tree);
    return tree.object.size();
}

struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the reading process
    double peak_bytes = 0;
};

double cpu_seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Reads the file in a child process; its time and peak memory.
Measure measure(const char* shape, u64 megabytes) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        std::abort();
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        memory_init();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        Measure m;
        {
            DiskFileSystem fs(g_folder.c_str(), default_allocator());
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(read_settings(fs, file_name(shape, megabytes).c_str()));
            m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        m.peak_bytes = double(after.ru_maxrss - before.ru_maxrss) * 1024.0;
        m.cpu_seconds = cpu_seconds(after) - cpu_seconds(before);
        if (write(pipe_ends[1], &m, sizeof m) != sizeof m)
            _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    Measure m;
    bool got = read(pipe_ends[0], &m, sizeof m) == sizeof m;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "reading %s failed\n", file_name(shape, megabytes).c_str());
        m.seconds = m.cpu_seconds = 1e9;
        m.peak_bytes = 1e18;
    }
    return m;
}

void BM_ReadSettings(benchmark::State& state, const char* shape, u64 megabytes) {
    Measure last;
    for (auto _ : state) {
        last = measure(shape, megabytes);
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_over_size"] = last.peak_bytes / (double(megabytes) * 1e6);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * megabytes * 1000000));
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = bench::full_run();
    const u64 small = full ? 10 : 4;
    const u64 large = small * 10;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor_bench_settings_XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = folder.data();
    const char* shapes[] = {"keys", "array"};
    for (const char* shape : shapes) {
        write_file(shape, small);
        write_file(shape, large);
        for (u64 mb : {small, large}) {
            benchmark::RegisterBenchmark((std::string("read/") + shape + "/" + std::to_string(mb) + "MB").c_str(),
                                         BM_ReadSettings, shape, mb)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The goals, from medians of three interleaved runs of each size (the
    // processor time of the reading process: steadier on a busy machine).
    for (const char* shape : shapes) {
        std::vector<double> small_times, large_times;
        double peak = 0;
        for (int round = 0; round < 3; ++round) {
            small_times.push_back(measure(shape, small).cpu_seconds);
            Measure m = measure(shape, large);
            large_times.push_back(m.cpu_seconds);
            peak = std::max(peak, m.peak_bytes / (double(large) * 1e6));
        }
        std::sort(small_times.begin(), small_times.end());
        std::sort(large_times.begin(), large_times.end());
        char what[160];
        std::snprintf(what, sizeof what, "settings %s %llu MB time over %llu MB time", shape,
                      static_cast<unsigned long long>(large), static_cast<unsigned long long>(small));
        bench::print_goal(what, large_times[1] / small_times[1], 12.0);
        std::snprintf(what, sizeof what, "settings %s %llu MB peak memory over file size", shape,
                      static_cast<unsigned long long>(large));
        bench::print_goal(what, peak, 5.0);
    }
    for (const char* shape : shapes) {
        std::remove((g_folder + "/" + file_name(shape, small)).c_str());
        std::remove((g_folder + "/" + file_name(shape, large)).c_str());
    }
    rmdir(folder.data());
    return 0;
}
