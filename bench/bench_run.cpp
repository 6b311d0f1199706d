#include "bench_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/namespace_cleanup.h"

namespace vornic_bench {
namespace {

constexpr char kSmokeVariable[] = "VORNIC_BENCH_SMOKE";
constexpr double kSmokeMinTime = 0.01;

// Shows what the command line asks for (the default display reporter) and
// notes whether a run reported that its work was not done.
class CheckingReporter final : public benchmark::BenchmarkReporter {
 public:
  CheckingReporter() : shown_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
    }
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }

  bool failed() const { return failed_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_;
  bool failed_ = false;
};

}  // namespace

bool SmokeRun() {
  static const bool smoke = [] {
    const char* value = std::getenv(kSmokeVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
  }();
  return smoke;
}

int64_t Iterations(int64_t full) { return SmokeRun() ? 1 : full; }

double MinTime(double seconds) { return SmokeRun() ? kSmokeMinTime : seconds; }

int RunBenchmarks(int* argc, char** argv) {
  // After main has returned, when the program's own work with its windows
  // and mappings is done (a program that ends a peer after its benchmarks
  // included).
  std::atexit(&vornic_test::RemoveOwnNamespace);
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return 1;
  CheckingReporter reporter;
  const size_t matched = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (matched == 0) return 1;  // Google Benchmark has said so on standard error
  if (reporter.failed()) {
    std::fprintf(stderr, "%s: a benchmark did not do its work (ERROR OCCURRED above)\n", argv[0]);
    return 1;
  }
  return 0;
}

}  // namespace vornic_bench
