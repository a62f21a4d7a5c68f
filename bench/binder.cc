// Cost of binding an expression that reads many distinct names: one IN list
// of n different identifiers, bound as a predicate. The time should grow in
// proportion to n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/specification/binder/row_intermediates.h"
#include "core/specification/finding_cause.h"
#include "smoke.h"

namespace {

// The smallest size; a smoke run measures only it, cut to the smoke rows.
const std::int64_t kSmallest = quelt::bench::smoke() ? quelt::bench::kSmokeRows : 25'000;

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
    ->Arg(kSmallest)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

// Cost of a row read of a named intermediate whose n key values each read a
// field the row builds later: the read is bound twice, so that each of the
// n phase boundaries is appended once and met again. Equal findings are
// found through an index, so the time should grow in proportion to n.
namespace {

quelt::binder::DerivationBindingContext phase_boundary_context(std::int64_t count) {
  using namespace quelt::binder;
  DerivationBindingContext context;
  context.mode = ReaderMode::TemplateReader;
  context.row_id = "R1";
  context.available_names = std::vector<std::uint64_t>{};
  context.declared_sources.push_back(DeclaredSource{"LB1", 0});
  BoundSource source;
  source.base = SourceBase::Named;
  source.name = "LB";
  source.columns = {ColumnEntry{"AVAL", 2}};
  IntermediateLookup lookup;
  lookup.id = "LB1";
  lookup.path = "intermediates[0]";
  for (std::int64_t i = 0; i < count; ++i) {
    MatchValueBinding key;
    key.form = MatchValueForm::Reference;
    key.path = lookup.path + ".key[" + std::to_string(i) + "]";
    key.reads = {ValueRead{ValueReadForm::RowField, "F" + std::to_string(i),
                           static_cast<std::uint64_t>(i)}};
    lookup.keys.push_back(std::move(key));
  }
  source.lookup = std::move(lookup);
  context.bound_sources.push_back(std::move(source));
  return context;
}

void BM_RepeatedPhaseBoundaryReads(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    quelt::binder::DerivationBindingContext context = phase_boundary_context(count);
    state.ResumeTiming();
    for (int round = 0; round < 2; ++round) {
      auto read = quelt::binder::bind_row_intermediate_reference(context, "LB1.AVAL", "columns.X");
      benchmark::DoNotOptimize(read);
    }
    if (context.findings.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("each phase boundary should be reported once");
      break;
    }
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_RepeatedPhaseBoundaryReads)
    ->Arg(kSmallest)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
