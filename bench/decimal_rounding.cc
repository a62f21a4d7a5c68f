// Cost of exact decimal rounding per cell: typical two-place rounding, the
// long expansions of tiny values, and fixed-digit text as the CSV writer asks
// for it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/numeric/decimal_rounding.h"

namespace {

// The benchmarks draw their inputs here before timing starts. The fixed seed gives the same 1024
// values in every run, so times from different runs compare.
std::vector<double> sample_values(double low, double high) {
  std::mt19937_64 engine(20240601);
  std::uniform_real_distribution<double> distribution(low, high);
  std::vector<double> values(1024);
  for (double& value : values) value = distribution(engine);
  return values;
}

void BM_RoundToTwoPlaces(benchmark::State& state) {
  const std::vector<double> values = sample_values(-1e4, 1e4);
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps around, so call 1025 takes the first value again. DoNotOptimize keeps the
    // compiler from dropping a call whose result is unused.
    benchmark::DoNotOptimize(quelt::round_float_to_decimals(values[i++ % values.size()], 2));
  }
}
BENCHMARK(BM_RoundToTwoPlaces);

void BM_RoundToPlaces(benchmark::State& state) {
  const std::vector<double> values = sample_values(-1.0, 1.0);
  const std::int64_t places = state.range(0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelt::round_float_to_decimals(values[i++ % values.size()], places));
  }
}
BENCHMARK(BM_RoundToPlaces)->Arg(-2)->Arg(0)->Arg(6)->Arg(17)->Arg(340);

void BM_RoundSubnormal(benchmark::State& state) {
  for (auto _ : state) {
    // The smallest positive double has its first nonzero digit at decimal place 324, so 340 places
    // keep 17 significant digits, from place 324 to place 340.
    benchmark::DoNotOptimize(quelt::round_float_to_decimals(4.9406564584124654e-324, 340));
  }
}
BENCHMARK(BM_RoundSubnormal);

void BM_FixedDigits(benchmark::State& state) {
  const std::vector<double> values = sample_values(-1e6, 1e6);
  const auto digits = static_cast<std::uint64_t>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quelt::format_float_fixed_digits(values[i++ % values.size()], digits, 4096));
  }
}
// No double has more than 1074 decimal places in its exact expansion, so 1100 asks for digits
// beyond the end of every value.
BENCHMARK(BM_FixedDigits)->Arg(0)->Arg(2)->Arg(10)->Arg(1100);

}  // namespace
