// Cost of binding an expression that reads many distinct names: one IN list
// of n different identifiers, bound as a predicate. The time should grow in
// proportion to n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/expression/binder.h"

namespace {

std::string distinct_names_predicate(std::int64_t count) {
  std::string text = "x IN (";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += "name_" + std::to_string(i);
  }
  text += ")";
  return text;
}

void BM_BindDistinctNames(benchmark::State& state) {
  const std::string text = distinct_names_predicate(state.range(0));
  for (auto _ : state) {
    auto bound = quelt::bind_expression(text, quelt::BindingMode::Predicate, "bench");
    if (!bound || bound->identifiers.size() != static_cast<std::size_t>(state.range(0)) + 1) {
      state.SkipWithError("the expression did not bind as expected");
      break;
    }
    benchmark::DoNotOptimize(bound);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BindDistinctNames)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
