/*
 * Puts the decoding and partition-scan functions behind the decoder interface that a run calls,
 * and translates their answers. A failure is boxed whole as a shared detail, next to one flag
 * saying whether the run may go on to its other inputs. Whole decodes and scans are also held
 * against the stop poll once they return, and a requested stop replaces their answer. A scan
 * leaves here as an opaque shared state, which decode_source_partition needs back together with
 * the same bytes. Apart from the reference to the readers, the decoder keeps nothing between
 * calls.
 */
#include "adapters/source_decoding/run_source_decoder.h"

#include <utility>

#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

namespace failure_of = source_decode_failure;

// What the decoder keeps of a scan between the scan and execution.
class KeptSourceScan final : public SourceScanState {
 public:
  // Inside the initializer's parentheses `scan` is the parameter, outside them the member; the
  // scan is moved in, not copied.
  explicit KeptSourceScan(SourceScan scan) : scan(std::move(scan)) {}
  SourceScan scan;
};

// A decode the stop poll cut short: it stops decoding, and the run ends in
// the stop the host asked for, so no finding of the input is made of it.
InputDecodeFailure stopped_decode() { return InputDecodeFailure{false, nullptr}; }

// Changes the failure type only: a table is moved through as it is. Partition decodes and provided
// tables use this directly, without the stop check of whole_decode_answer.
std::expected<ColumnTable, InputDecodeFailure> run_decode_answer(
    std::expected<ColumnTable, SourceDecodeFailure> answer) {
  if (!answer) return std::unexpected(input_decode_failure(std::move(answer).error()));
  return std::move(*answer);
}

// The readers answer a stop with what they read so far, which is not the
// input: a stop asked during a whole decode outranks its answer.
std::expected<ColumnTable, InputDecodeFailure> whole_decode_answer(
    std::expected<ColumnTable, SourceDecodeFailure> answer) {
  // The decode has already run when this polls, since it was evaluated as the argument. A complete
  // table or a genuine failure is therefore dropped too if the stop came late.
  if (stop_polled()) return std::unexpected(stopped_decode());
  return run_decode_answer(std::move(answer));
}

// Points into the input's own optional, so it holds only as long as the input does; null means
// that no schema check is made.
const ProducerSchema* producer_schema_of(const SourceInterpretation& input) {
  return input.producer_schema ? &*input.producer_schema : nullptr;
}

bool odm_failure_goes_on(const OdmReadError& error) {
  return !std::holds_alternative<odm_read_error::OptionInvalid>(error) &&
         !std::holds_alternative<odm_read_error::SourceUnreadable>(error);
}

}  // namespace

// An alternative that no branch names, such as InputLimit or SchemaLimit, reaches the last return
// and answers false. A Read failure goes on only for a CSV fault; one that holds a
// ColumnTableError stops.
bool decoding_goes_on(const SourceDecodeFailure& failure) {
  if (const auto* read = std::get_if<failure_of::Read>(&failure)) {
    const auto* csv = std::get_if<CsvReadError>(&read->error);
    return csv != nullptr && std::holds_alternative<CsvFault>(*csv);
  }
  // A cell that does not parse or a declared column the data lacks goes on; Mismatch, NameInvalid
  // and a limit stop.
  if (const auto* types = std::get_if<failure_of::Types>(&failure)) {
    return std::holds_alternative<declared_types_error::FieldParse>(types->error) ||
           std::holds_alternative<declared_types_error::UnknownField>(types->error);
  }
  if (const auto* parquet = std::get_if<failure_of::Parquet>(&failure)) {
    return std::holds_alternative<parquet_read_error::Invalid>(parquet->error) ||
           std::holds_alternative<parquet_read_error::Refused>(parquet->error) ||
           std::holds_alternative<parquet_read_error::OdmLayout>(parquet->error);
  }
  // SAS and Dataset-JSON list what stops, while Parquet and the declared types list what goes on.
  // An alternative added to an error type thus goes on by default here, but stops there.
  if (const auto* sas = std::get_if<failure_of::Sas>(&failure)) {
    return !std::holds_alternative<LimitExceeded>(sas->error) &&
           !std::holds_alternative<sas_read_error::Internal>(sas->error);
  }
  if (const auto* json = std::get_if<failure_of::DatasetJson>(&failure)) {
    return !std::holds_alternative<LimitExceeded>(json->error) &&
           !std::holds_alternative<dataset_json_error::Table>(json->error);
  }
  if (const auto* ordinal = std::get_if<failure_of::Ordinal>(&failure)) return ordinal->collision;
  if (const auto* odm = std::get_if<failure_of::Odm>(&failure)) return odm_failure_goes_on(odm->error);
  return std::holds_alternative<failure_of::OdmLayout>(failure) ||
         std::holds_alternative<failure_of::SchemaMismatch>(failure);
}

// The class is taken first, because the next statement moves the failure away.
InputDecodeFailure input_decode_failure(SourceDecodeFailure failure) {
  const bool goes_on = decoding_goes_on(failure);
  return InputDecodeFailure{goes_on, std::make_shared<const SourceDecodeFailureDetail>(std::move(failure))};
}

// A stopped decode carries a null detail, and the cast of null is null, so it answers null as
// well. The pointer lives as long as the shared detail.
const SourceDecodeFailure* source_decode_failure_of(const InputDecodeFailure& failure) {
  const auto* detail = dynamic_cast<const SourceDecodeFailureDetail*>(failure.detail.get());
  return detail != nullptr ? &detail->failure() : nullptr;
}

std::optional<std::vector<ColumnField>> RunSourceDecoder::decode_source_input(
    const SourceInterpretation& input, std::string_view bytes, bool odm_long) const {
  return quelt::decode_source_input(input.declaration, bytes, odm_long, readers_);
}

std::expected<ColumnTable, InputDecodeFailure> RunSourceDecoder::decode_tabular_source(
    const SourceInterpretation& input, std::string_view bytes, bool odm_long) const {
  return whole_decode_answer(quelt::decode_tabular_source(input.declaration, bytes, odm_long,
                                                          producer_schema_of(input), readers_));
}

std::expected<ColumnTable, InputDecodeFailure> RunSourceDecoder::decode_selected_columns(
    const SourceInterpretation& input, std::string_view bytes,
    const KeptColumns& selection) const {
  return whole_decode_answer(quelt::decode_tabular_source(
      input.declaration, bytes, false, producer_schema_of(input), readers_, &selection));
}

SourceScanAnswer RunSourceDecoder::scan_source_partitions(const SourceInterpretation& input,
                                                          std::string_view bytes, bool odm_long,
                                                          std::uint64_t partition_rows,
                                                          const ScannedPartitionSink& sink,
                                                          const std::vector<bool>* read) const {
  ScanOutcome outcome = quelt::scan_source_partitions(input.declaration, bytes, odm_long,
                                                      producer_schema_of(input), partition_rows, sink,
                                                      readers_, read);
  // Polled before the outcome is looked at, so a scan cut short is not taken for the whole input.
  // Partitions the sink has already received are not taken back.
  if (stop_polled()) return source_scan_answer::Failed{stopped_decode()};
  if (auto* failed = std::get_if<scan_outcome::Failed>(&outcome)) {
    return source_scan_answer::Failed{input_decode_failure(std::move(failed->failure))};
  }
  auto* scan = std::get_if<SourceScan>(&outcome);
  if (scan == nullptr) return source_scan_answer::NotScannable{};
  // Copied before the scan is moved into the kept state, which needs its own list of columns.
  std::vector<ColumnField> columns = scan->columns;
  return ScannedSource{std::make_shared<const KeptSourceScan>(std::move(*scan)), std::move(columns)};
}

std::expected<ColumnTable, InputDecodeFailure> RunSourceDecoder::decode_source_partition(
    const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
    std::uint64_t end_row) const {
  // The state has to come from scan_source_partitions above; a null state or one of another class
  // casts to null and fails the check.
  const auto* kept = dynamic_cast<const KeptSourceScan*>(scan.state.get());
  QUELT_CHECK(kept != nullptr, "requested source");
  // A partition is decoded whole (it is small): the partitioned run polls
  // for a stop between partitions.
  const StopPollScope unpolled(nullptr);
  return run_decode_answer(quelt::decode_source_partition(kept->scan, bytes, first_row, end_row, readers_));
}

std::optional<std::expected<ColumnTable, InputDecodeFailure>> RunSourceDecoder::decode_provided_table(
    const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
    bool odm_long) const {
  auto answer = quelt::decode_provided_table(input.declaration, provided, odm_long,
                                             producer_schema_of(input));
  // An empty optional means that there was no table to use, which is different from a table that
  // was refused.
  if (!answer) return std::nullopt;
  return run_decode_answer(std::move(*answer));
}

}  // namespace quelt
