// The content tool's build (read the source folder, check its references,
// write the bundles) of a generated project as large as a big game's:
// 8,000 units of two meshes each, one material resource, and a level of
// 64,000 placements of them, with the sample's render configuration and
// shader libraries. The goal: the build with the check takes at most 1.3
// times the build without it. The two builds run as interleaved repetitions
// (random interleaving), and the goal is the median of the per-repetition
// ratios, printed with their spread; a build before them reads the sources
// into the file cache. Bundles rather than loose data: a few large files, so
// that the file system's cost of making 8,000 small ones does not drown the
// check's. The project and the outputs live in a temporary folder of their
// own (under TMPDIR), removed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../goal_lines.h"
#include "content/content_references.h"
#include "content/content_source.h"
#include "content/engine_source_encoders.h"

namespace {

namespace fs = std::filesystem;
using namespace torven::content;

constexpr int unit_count = 8000;
constexpr int placement_count = 64000;

fs::path g_folder;

int repetitions() { return bench::full_run() ? 11 : 5; }

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The project: the sample's core folder, a boot package of everything, the
// units, their material resource and the level.
void write_project_sources(const fs::path& source) {
    fs::create_directories(source);
    fs::copy(fs::path(VANTOR_SOURCE_DIR) / "sample/content/core", source / "core", fs::copy_options::recursive);
    write_text(source / "settings.ini",
               "boot_package = \"boot\"\nboot_script = \"main\"\nrender_config = \"core/render\"\n");
    write_text(source / "main.lua", "function init() end\n");
    write_text(source / "game/look.material",
               "paint = { shader = \"mesh\" variables = { gloss = 0.5 } }\ntrim = { shader = \"mesh\" }\n");
    std::string package = "main.lua\ngame/look.material\n";
    for (int i = 0; i < unit_count; ++i) {
        const std::string name = "game/units/u" + std::to_string(i);
        write_text(source / (name + ".unit"),
                   "meshes = [ { name = \"body\" box = [0.5 0.5 0.5] material = \"paint\" }\n"
                   "           { name = \"top\" box = [0.2 0.2 0.2] material = \"trim\" } ]\n");
        package += name + ".unit\n";
    }
    std::string level = "units = [\n";
    for (int i = 0; i < placement_count; ++i)
        level += "{ unit = \"game/units/u" + std::to_string(i % unit_count) +
                 "\" material = \"game/look\" position = [" + std::to_string(i % 100) + " " +
                 std::to_string(i / 100) + " 0] }\n";
    write_text(source / "game/big.level", level + "]\n");
    write_text(source / "boot.package", package + "game/big.level\n");
}

// What vantor_content build does, with or without the reference check.
bool build(const fs::path& source, const fs::path& output, bool check, std::string* why) {
    ContentProject project;
    SourceIndex sources;
    return read_source_folder(source.string(), project, why, engine_source_encoders(), &sources) &&
           (!check || check_source_references(sources, why)) &&
           write_project(project, output.string(), ContentMode::bundle, {}, why);
}

void BM_Build(benchmark::State& state, bool check) {
    const fs::path output = g_folder / (check ? "with_check" : "without_check");
    for (auto _ : state) {
        std::string why;
        if (!build(g_folder / "source", output, check, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(output);
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_Build, without_check, false)
    ->Iterations(1)
    ->Repetitions(repetitions())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, with_check, true)
    ->Iterations(1)
    ->Repetitions(repetitions())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints as the console reporter does and keeps every repetition's real time
// per benchmark, in the order they ran.
class RunTimes : public benchmark::ConsoleReporter {
public:
    RunTimes() : benchmark::ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    std::map<std::string, std::vector<double>> times;
};

void print_goal(const RunTimes& runs) {
    const auto without = runs.times.find("BM_Build/without_check");
    const auto with = runs.times.find("BM_Build/with_check");
    std::vector<double> ratios;
    if (without != runs.times.end() && with != runs.times.end())
        for (std::size_t i = 0; i < without->second.size() && i < with->second.size(); ++i)
            ratios.push_back(with->second[i] / without->second[i]);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? -1.0
                          : ratios.size() % 2 ? ratios[ratios.size() / 2]
                                              : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    if (!ratios.empty())
        std::printf("with/without check per repetition: median %.3f, %.3f-%.3f over %zu\n", median, ratios.front(),
                    ratios.back(), ratios.size());
    bench::print_goal("content build of 8000 units and 64000 placements with the reference check vs without",
                      median, 1.3);
}

}  // namespace

int main(int argc, char** argv) {
    const char* temp = std::getenv("TMPDIR");
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/vantor_content_build.XXXXXX", temp && *temp ? temp : "/tmp");
    if (!mkdtemp(pattern))
        return 1;
    g_folder = pattern;
    write_project_sources(g_folder / "source");
    std::string why;
    if (!build(g_folder / "source", g_folder / "warm_up", true, &why)) {
        std::fprintf(stderr, "bench_content_build: the project does not build: %s\n", why.c_str());
        return 1;
    }

    // Repetitions of the two builds alternate, so that a busy moment of the
    // machine falls on both.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RunTimes runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    print_goal(runs);
    benchmark::Shutdown();
    fs::remove_all(g_folder);
    return 0;
}
