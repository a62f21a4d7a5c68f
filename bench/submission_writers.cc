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
#include "adlb_submission.h"
#include "live_bytes.h"
#include "smoke.h"
#include "temporary_file_sink.h"

namespace {

using quelt::bench::AdlbSubmission;
using quelt::bench::TemporaryFileSink;

const AdlbSubmission& adlb_submission() {
  static const AdlbSubmission submission = quelt::bench::make_adlb_submission(
      quelt::bench::make_adlb_output_table(quelt::bench::rows(1'000'000)));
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
