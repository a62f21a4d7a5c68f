// Writing the derived laboratory analysis table (ADLB-like, 1 million rows
// of 16 columns, adlb/adlb_output.h) as an ADaM dataset into a file through
// the writers' byte sink, one thread: as a SAS transport file and as
// Dataset-JSON in the JSON layout.
//
// Reported: MB_per_s (the file's bytes over the time of the write, in
// 10^6 bytes a second) and peak_bytes (the most bytes the write held at
// once beyond the table, which stays near the writer's chunk whatever the
// file's size). QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "adapters/submission_json/dataset_json_writer.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "adlb_output.h"
#include "core/column_table/column_table.h"
#include "core/dataset/columnar/column_buffer.h"
#include "core/submission_composition/composed_define.h"
#include "live_bytes.h"
#include "smoke.h"
#include "temporary_file_sink.h"

namespace {

using quelt::bench::TemporaryFileSink;

struct AdlbSubmission {
  quelt::ColumnTable table;
  quelt::ComposedDefine define;
  quelt::ComposedDataset dataset;
};

const AdlbSubmission& adlb_submission() {
  static const AdlbSubmission submission = [] {
    const quelt::OutputTable output =
        quelt::bench::make_adlb_output_table(quelt::bench::rows(1'000'000));
    std::vector<quelt::ColumnField> fields;
    std::vector<quelt::SharedColumn> columns;
    quelt::ComposedDataset dataset;
    dataset.name = "ADLB";
    dataset.submission.label.value = "Laboratory Analysis Dataset";
    for (std::size_t index = 0; index < output.columns.size(); ++index) {
      const auto kind = static_cast<quelt::ColumnKind>(output.columns[index].type);
      quelt::TableColumn column = quelt::new_table_column(kind);
      std::uint64_t widest = 1;
      for (std::uint64_t row = 0; row < output.rows; ++row) {
        const quelt::CellRef cell = quelt::read_column_cell(output.buffers[index], row);
        if (const auto* text = std::get_if<std::string_view>(&cell)) {
          widest = std::max<std::uint64_t>(widest, text->size());
        }
        quelt::push_table_cell(column, cell);
      }
      fields.push_back({output.columns[index].name, kind});
      columns.push_back(std::make_shared<const quelt::TableColumn>(std::move(column)));
      quelt::ComposedColumn composed;
      composed.entry.name.value = output.columns[index].name;
      composed.entry.label = quelt::SubmissionText{"Label of " + output.columns[index].name, {}};
      composed.entry.type.value = output.columns[index].type;
      composed.entry.submission = quelt::SubmissionColumn{};
      composed.data_type = static_cast<quelt::DefineDataType>(kind);
      composed.measured_length = widest;
      if (kind == quelt::ColumnKind::Date) composed.display_format = "DATE9.";
      if (kind == quelt::ColumnKind::DateTime) composed.display_format = "DATETIME20.";
      dataset.columns.push_back(std::move(composed));
    }
    quelt::ComposedDefine define;
    define.section.model = quelt::SectionModel::Adam;
    define.study.id = quelt::LocatedText{"ST1"};
    define.file_oid = "ST1.adam.Define-XML_2.1";
    define.metadata_version_id = "ST1.adam";
    define.source_system_version = "0.9.0";
    define.creation_date_time = "2026-09-11T00:00:00";
    return AdlbSubmission{
        quelt::new_column_table(std::move(fields), std::move(columns), output.rows).value(),
        std::move(define), std::move(dataset)};
  }();
  return submission;
}

void report(benchmark::State& state, std::uint64_t bytes, std::int64_t peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_SubmissionXpt(benchmark::State& state) {
  const AdlbSubmission& submission = adlb_submission();
  const quelt::TransportMember member =
      quelt::build_transport_member(submission.define, submission.dataset);
  const std::uint64_t bytes =
      quelt::transport_file_size(member, submission.table.rows()).value_or(0);
  std::int64_t peak = 0;
  for (auto _ : state) {
    TemporaryFileSink sink;
    const std::int64_t before = quelt::bench::start_peak_measurement();
    if (!quelt::write_transport_file(member, submission.table, sink)) {
      state.SkipWithError("the write failed");
    }
    peak = std::max(peak, quelt::bench::peak_bytes_since(before));
  }
  report(state, bytes, peak);
}
BENCHMARK(BM_SubmissionXpt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the bytes handed to a file sink.
class CountingFileSink final : public quelt::ByteSink {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return file_.write(bytes);
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  TemporaryFileSink file_;
  std::uint64_t bytes_ = 0;
};

void BM_SubmissionDatasetJson(benchmark::State& state) {
  const AdlbSubmission& submission = adlb_submission();
  const quelt::DatasetJsonMember member =
      quelt::build_dataset_json_member(submission.define, submission.dataset, "define.xml");
  std::uint64_t bytes = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    CountingFileSink sink;
    const std::int64_t before = quelt::bench::start_peak_measurement();
    if (!quelt::write_dataset_json(member, submission.table, quelt::DatasetJsonLayout::Json,
                                   sink)) {
      state.SkipWithError("the write failed");
    }
    peak = std::max(peak, quelt::bench::peak_bytes_since(before));
    bytes = sink.bytes();
  }
  report(state, bytes, peak);
}
BENCHMARK(BM_SubmissionDatasetJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
