// The whole self-test: five cases, each staged in memory, run, saved,
// submitted and compared, as `selftest` runs them from R (goal: at most 2 s).
// The counter "failed" counts the cases that did not pass; any is an error.
#include <benchmark/benchmark.h>

#include "facade/selftest/selftest.h"
#include "smoke.h"

namespace {

void BM_WholeSelftest(benchmark::State& state) {
  std::uint64_t failed = 0;
  for (auto _ : state) {
    const quelt::SelftestReport report = quelt::run_selftest(quelt::HostKind::R, "4.6.1");
    for (const quelt::CaseResult& result : report.results) {
      if (result.status != quelt::RunStatus::Succeeded) ++failed;
    }
    benchmark::DoNotOptimize(report.results.data());
  }
  if (failed > 0) state.SkipWithError("a self-test case did not pass");
  state.counters["failed"] = static_cast<double>(failed);
}
// A smoke run runs the self-test once.
BENCHMARK(BM_WholeSelftest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quelt::bench::smoke() ? 1 : 5);

}  // namespace
