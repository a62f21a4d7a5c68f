// The where-clause validation of one column's value-level entries: 50,000
// entries, each selecting one value of one where column (PARAMCD = Pn), the
// usual shape of a parameter-level dataset. The indexed overlap test finds
// each entry's earlier overlap among the accepted entries without comparing
// it with every one of them; the pairwise scan beside it compares each
// entry with all earlier ones, at a tenth of the entries.
//
// QUELT_BENCH_ROWS sets another entry count.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/submission_values/where_clauses.h"
#include "smoke.h"

namespace {

struct WhereEntries {
  std::vector<std::string> ids;
  std::vector<std::string> values;
  std::vector<quelt::WhereClauseEntry> entries;
};

WhereEntries where_entries(std::uint64_t count) {
  WhereEntries made;
  made.ids.reserve(count);
  made.values.reserve(count);
  for (std::uint64_t index = 0; index < count; ++index) {
    made.ids.push_back("E" + std::to_string(index));
    made.values.push_back("P" + std::to_string(index));
  }
  for (std::uint64_t index = 0; index < count; ++index) {
    made.entries.push_back(quelt::WhereClauseEntry{
        made.ids[index], {{"PARAMCD", {made.values[index]}, quelt::WhereComparator::None}}});
  }
  return made;
}

void BM_IndexedValidation(benchmark::State& state) {
  const WhereEntries data = where_entries(quelt::bench::rows(50'000));
  const std::vector<quelt::WhereColumn> columns = {{"AVAL", true}, {"PARAMCD", false}};
  const std::set<std::string, std::less<>> outputs = {"AVAL", "PARAMCD"};
  const quelt::Specification specification;
  const quelt::WhereValidationContext context{columns, outputs, nullptr, specification};
  for (auto _ : state) {
    auto findings = quelt::validate_entry_where_clauses(data.entries, "AVAL", context);
    if (!findings.empty()) state.SkipWithError("distinct values overlap");
    benchmark::DoNotOptimize(findings);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.entries.size()));
}
BENCHMARK(BM_IndexedValidation)->Unit(benchmark::kMillisecond);

void BM_PairwiseOverlapScan(benchmark::State& state) {
  const WhereEntries data = where_entries(quelt::bench::rows(50'000) / 10);
  for (auto _ : state) {
    std::size_t overlaps = 0;
    for (std::size_t entry = 0; entry < data.entries.size(); ++entry) {
      for (std::size_t earlier = 0; earlier < entry; ++earlier) {
        if (quelt::where_clauses_overlap(data.entries[entry].conditions,
                                         data.entries[earlier].conditions)) {
          ++overlaps;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(overlaps);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.entries.size()));
}
BENCHMARK(BM_PairwiseOverlapScan)->Unit(benchmark::kMillisecond);

}  // namespace
