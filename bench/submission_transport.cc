// The transport checks of a published ADaM dataset read back: the check of
// one artifact (limits, output contract, codelist values, value rules) and
// the measurement of its text widths, over the derived laboratory analysis
// table (ADLB-like, 1 million rows of 16 columns, adlb/adlb_output.h) held
// as a column table, one thread. PARAMCD is bound to a codelist of 1,000
// items and ANRIND carries one value-level entry selecting the ALB rows with
// a codelist of its own.
//
// Reported: cells_per_s (rows times columns over the time of one check and
// one measurement). BM_TransportChecksCold runs once, to be started alone in
// a fresh process; BM_TransportChecks repeats. QUELT_BENCH_ROWS sets another
// row count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adlb_output.h"
#include "core/codelist_source/codelist_item.h"
#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_transport/held_artifact.h"
#include "core/submission_transport/transport_check.h"
#include "core/submission_transport/transport_lengths.h"
#include "smoke.h"
#include "support/composed_columns.h"

namespace {

quelt::ComposedCodelist text_codelist(std::string id, const std::vector<std::string>& values) {
  quelt::ComposedCodelist composed;
  composed.codelist.id.text = std::move(id);
  composed.codelist.items.emplace();
  for (const std::string& value : values) {
    quelt::CodelistItem item;
    item.value = value;
    composed.codelist.items->items.push_back(std::move(item));
  }
  return composed;
}

struct AdlbTransport {
  quelt::ComposedDefine define;
  quelt::TransportPlan plan;
  std::uint64_t cells = 0;
};

AdlbTransport make_adlb_transport() {
  const quelt::OutputTable output =
      quelt::bench::make_adlb_output_table(quelt::bench::rows(1'000'000));
  std::vector<quelt::ColumnField> fields;
  std::vector<quelt::SharedColumn> columns;
  quelt::ComposedDataset dataset;
  dataset.name = "ADLB";
  dataset.artifact = "adlb.parquet";
  std::size_t paramcd = 0;
  for (std::size_t index = 0; index < output.columns.size(); ++index) {
    const auto kind = static_cast<quelt::ColumnKind>(output.columns[index].type);
    quelt::TableColumn column = quelt::new_table_column(kind);
    for (std::uint64_t row = 0; row < output.rows; ++row) {
      quelt::push_table_cell(column, quelt::read_column_cell(output.buffers[index], row));
    }
    fields.push_back({output.columns[index].name, kind});
    columns.push_back(std::make_shared<const quelt::TableColumn>(std::move(column)));
    quelt::ComposedColumn composed = quelt::testing::composed_column_of(
        output.columns[index].name, output.columns[index].type,
        quelt::column_define_data_type(output.columns[index].type));
    const std::string& name = quelt::composed_column_name(composed);
    if (name == "USUBJID" || name == "PARAMCD" || name == "AVISITN") {
      composed.key_sequence = dataset.columns.size() + 1;
    }
    if (name == "PARAMCD") {
      paramcd = index;
      quelt::testing::submission_of(composed).codelist = quelt::testing::submission_text("CL.PARAMCD");
    }
    if (name == "ANRIND") {
      quelt::ComposedValueEntry entry;
      entry.id = "ANRIND.ALB";
      entry.spec_path = "adam.specs[0].columns[13].submission.value_level[0]";
      entry.column = composed;
      quelt::testing::submission_of(entry.column).codelist = quelt::testing::submission_text("CL.NRIND");
      entry.where.push_back(quelt::CompiledWhereCondition{{"ALB"}, paramcd, false});
      composed.value_level.push_back(std::move(entry));
    }
    dataset.columns.push_back(std::move(composed));
  }
  std::vector<std::string> parameters = {"ALB", "ALT", "BILI", "CREAT", "GLUC", "HGB"};
  for (int extra = 0; parameters.size() < 1000; ++extra) {
    parameters.push_back("P" + std::to_string(extra));
  }
  AdlbTransport transport;
  transport.define.section.model = quelt::SectionModel::Adam;
  transport.define.section.transport = quelt::TransportKind::Xpt;
  transport.define.codelists.push_back(text_codelist("CL.PARAMCD", parameters));
  transport.define.codelists.push_back(text_codelist("CL.NRIND", {"LOW", "NORMAL", "HIGH"}));
  transport.cells = output.rows * dataset.columns.size();
  transport.define.datasets.push_back(std::move(dataset));
  transport.plan.emplace_back(quelt::hold_column_table(
      quelt::new_column_table(std::move(fields), std::move(columns), output.rows).value()));
  return transport;
}

AdlbTransport& adlb_transport() {
  static AdlbTransport transport = make_adlb_transport();
  return transport;
}

void run_transport_checks(benchmark::State& state) {
  AdlbTransport& transport = adlb_transport();
  for (auto _ : state) {
    const auto checked = quelt::check_transport_artifact(
        transport.define, transport.define.datasets[0], *transport.plan[0]);
    if (!checked) state.SkipWithError(checked.error().spec_path.c_str());
    if (!quelt::measure_transport_lengths(transport.define, transport.plan)) {
      state.SkipWithError("the measurement failed");
    }
  }
  state.counters["cells_per_s"] = benchmark::Counter(
      static_cast<double>(transport.cells) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_TransportChecks(benchmark::State& state) { run_transport_checks(state); }
BENCHMARK(BM_TransportChecks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransportChecksCold(benchmark::State& state) { run_transport_checks(state); }
BENCHMARK(BM_TransportChecksCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
