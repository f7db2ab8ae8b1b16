#pragma once
// Runs the registered benchmarks through a console reporter that also keeps
// each benchmark's real time (the median when repetitions are asked for), so
// that a program can print its goals afterwards in the one form the bench
// script collects:
//
//   goal: <what is compared> ratio <ours/baseline> target <= <t> met
//
//   GoalReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.print_goal("HashMap hit, u32, 100k / absl", "hit/u32/ours/100000", "hit/u32/absl/100000", 2.0);

#include "goal_lines.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Without colours: their escape codes would run into the goal lines.
    GoalReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            std::string name = name_without_min_time(run.run_name.str());
            if (median || !has_median_[name])
                seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median)
                has_median_[name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds of the named run, or a negative value when it did not run.
    double seconds(const std::string& name) const {
        auto found = seconds_.find(name);
        return found == seconds_.end() ? -1.0 : found->second;
    }

    // ratio = ours / baseline (times), met when ratio <= target.
    void print_goal(const char* what, const std::string& ours, const std::string& baseline, double target) const {
        print(what, ours, baseline, target, false);
    }
    // ratio = baseline / ours (speed-ups over one serial time), met when
    // ratio >= target.
    void print_speedup_goal(const char* what, const std::string& ours, const std::string& baseline,
                            double target) const {
        print(what, ours, baseline, target, true);
    }

private:
    // Quick runs shorten the minimum time, which shows in the name.
    static std::string name_without_min_time(std::string name) {
        size_t at = name.find("/min_time:");
        if (at != std::string::npos) {
            size_t end = name.find('/', at + 1);
            name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        return name;
    }

    void print(const char* what, const std::string& ours, const std::string& baseline, double target,
               bool at_least) const {
        double a = seconds(ours);
        double b = seconds(baseline);
        if (a <= 0.0 || b <= 0.0) {
            std::printf("%s did not run\n", a <= 0.0 ? ours.c_str() : baseline.c_str());
            bench::print_goal(what, -1.0, target, !at_least);
            return;
        }
        bench::print_goal(what, at_least ? b / a : a / b, target, !at_least);
    }

    std::map<std::string, double> seconds_;
    std::map<std::string, bool> has_median_;
};

}  // namespace bench
