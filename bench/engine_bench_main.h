#pragma once
// The main of a benchmark program that runs engine code: memory and the
// calling thread's allocator are set up around the runs, and the program's
// goal lines are printed after them.
//
//   int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &print_goals); }

#include <benchmark/benchmark.h>

#include "foundation/memory/memory.h"
#include "foundation/threads/thread_allocator.h"

namespace bench {

inline int run_engine_benchmarks(int argc, char** argv, void (*print_goals)()) {
    torven::memory_init();
    torven::create_thread_allocator(torven::application_static_allocator());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_goals();
    benchmark::Shutdown();
    torven::destroy_thread_allocator(torven::application_static_allocator());
    torven::memory_shutdown();
    return 0;
}

}  // namespace bench
