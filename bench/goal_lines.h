#pragma once
// What the benchmark programs share for their goals: the quick or full mode,
// a console reporter that also keeps every run's time per name, and the goal
// line that scripts/bench.sh collects:
//   goal: <what> ratio <ours/baseline> target <= <t> met|NOT met
// or, for a ratio measured without a target, "goal: <what> ratio <r> measured".
//
//   bench::KeepingReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   bench::print_goal("x against y", reporter.median("x") / reporter.median("y"), 1.5);

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

// VANTOR_BENCH_FULL=1 keeps every size; the default run takes representative
// ones.
inline bool full_run() {
    const char* full = std::getenv("VANTOR_BENCH_FULL");
    return full && *full && std::string(full) != "0";
}

// Rounds of a program that interleaves its own: VANTOR_BENCH_ROUNDS when it
// is a number from 1 to 99, else fallback.
inline int rounds(int fallback) {
    const char* given = std::getenv("VANTOR_BENCH_ROUNDS");
    const int n = given ? std::atoi(given) : 0;
    return n >= 1 && n <= 99 ? n : fallback;
}

// Prints as the console reporter does and keeps the real and processor time
// per iteration (in nanoseconds) of every run that did not fail, under the name it was
// registered with and its thread count.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    KeepingReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            double unit = unit_in_nanoseconds(run.time_unit);
            times_[key(run.run_name.function_name, run.threads)].push_back(run.GetAdjustedRealTime() * unit);
            cpu_times_[key(run.run_name.function_name, run.threads)].push_back(run.GetAdjustedCPUTime() * unit);
        }
    }

    // The median real time of the runs named name on threads threads; 0 when
    // there were none.
    double median(const std::string& name, int threads = 1) const { return median_of(times_, name, threads); }
    // The same for the processor time of the calling thread (steadier on a
    // busy machine, for runs on one thread).
    double median_cpu(const std::string& name) const { return median_of(cpu_times_, name, 1); }

private:
    using Times = std::map<std::string, std::vector<double>>;

    static double median_of(const Times& times, const std::string& name, int threads) {
        auto found = times.find(key(name, threads));
        if (found == times.end() || found->second.empty())
            return 0;
        std::vector<double> t = found->second;
        std::sort(t.begin(), t.end());
        return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }

    static std::string key(const std::string& name, long long threads) {
        return name + "/threads:" + std::to_string(threads);
    }

    static double unit_in_nanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }

    Times times_;
    Times cpu_times_;
};

// One goal line. at_most: the ratio must not exceed target (else: reach it).
// A ratio that could not be measured (below 0) is reported as not met.
inline void print_goal(const std::string& what, double ratio, double target, bool at_most = true) {
    bool met = ratio >= 0 && (at_most ? ratio <= target : ratio >= target);
    std::printf("goal: %s ratio %.2f target %s %.2f %s\n", what.c_str(), ratio, at_most ? "<=" : ">=", target,
                met ? "met" : "NOT met");
    std::fflush(stdout);
}

// A ratio measured for the record, with no target to meet:
//   goal: <what> ratio <r> measured
inline void print_measurement(const std::string& what, double ratio) {
    std::printf("goal: %s ratio %.3f measured\n", what.c_str(), ratio);
    std::fflush(stdout);
}

}  // namespace bench
