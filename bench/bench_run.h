// What every benchmark program shares: how it runs, so that its exit status
// says whether every benchmark it ran did its work, and the smoke run that
// CI makes of it.
//
// Guarantees: RunBenchmarks returns non-zero when a benchmark reported that
// its work was not done (State::SkipWithError, which Google Benchmark itself
// only prints), when the command line holds an argument Google Benchmark
// does not know, or when the filter selects no benchmark; 0 otherwise. The
// output is the one the command line asks for (--benchmark_format), and
// --benchmark_out still writes its file.
//
// At exit, the program's inter-process namespace (VORNIC_TEST_NAMESPACE,
// which CTest sets) is removed, so that a run leaves no socket folder or
// shared-memory object behind (support/namespace_cleanup.h).
//
// A smoke run (VORNIC_BENCH_SMOKE set to anything but "" or "0", as CTest
// sets it: bench/CMakeLists.txt) runs each benchmark once at its smallest
// size: the program asks SmokeRun() while it registers its cases, and counts
// its iterations and minimum times through Iterations() and MinTime(). A
// smoke run checks the work; its figures mean nothing.
//
// Threads: SmokeRun, Iterations and MinTime from any thread, static
// registration included; RunBenchmarks once, from the main thread.
// Not guaranteed: anything about time.
#pragma once

#include <cstdint>

namespace vornic_bench {

// True in a smoke run (read once, at the first call).
bool SmokeRun();

// `full` iterations, or 1 in a smoke run.
int64_t Iterations(int64_t full);

// `seconds` as a benchmark's minimum time, or a hundredth of a second in a
// smoke run (the work then runs a few times at most).
double MinTime(double seconds);

// Initialises Google Benchmark from the command line, runs what it selects
// and returns the program's exit status (above).
int RunBenchmarks(int* argc, char** argv);

}  // namespace vornic_bench

// A benchmark program's main, when it needs nothing before or after its
// benchmarks: in place of BENCHMARK_MAIN(), whose exit status is 0 whatever
// the benchmarks report.
#define VORNIC_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return vornic_bench::RunBenchmarks(&argc, argv); }
