// The services a specification file's run is composed into its outcome
// with: the verification results reported against the specification's
// declarations (passing and failing, with the failing rows' keys), the
// outcome document begun over the inputs the run read, and the diagnostics
// of failed project-function calls.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "adapters/run_outcome/run_outcome_json.h"
#include "core/diagnostic/handler_count.h"
#include "core/dataset/resolved/verification_outcome.h"
#include "core/specification_run/dataset_run.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"
#include "core/specification_run/run_input_read.h"

namespace quelt {

struct DeclaredColumnCheck;
struct HandlerUse;

// The specification with each column's checks as the run's plan declared
// them, each under the spec path of its declaration, so that the results of
// the run can be reported against them.
Specification specification_with_checks(const Specification& specification,
                                        std::span<const DeclaredColumnCheck> checks);

// Each check result as the verification report reads it: filed under the
// spec path of the declaration it came from (a result names its declaration
// by the declaration's id, else by its spec path).
std::vector<VerificationOutcome> verification_outcomes_of(const Specification& specification,
                                                          const CheckResults& results);

// The handler counts a run recorded, each under the spec path of the read
// it belongs to (a handler's name is that path followed by its outcome).
std::vector<HandlerCount> handler_counts_from_uses(std::span<const HandlerUse> uses);

class EntryOutcomeServices final : public RunOutcomeServices {
 public:
  // `input_paths` are the declared path texts of the inputs, by name.
  EntryOutcomeServices(const Specification& specification, RunOutcomeHeader header,
                       std::map<std::string, std::string, std::less<>> input_paths,
                       std::vector<std::string> key_names);

  std::expected<EncodedVerifications, CompositionFailure> encode_verification_results(
      const CheckResults& results, VerificationStage stage) override;
  std::expected<Diagnostic, CompositionFailure> report_diagnostic_of_box(
      const DiagnosticBox& box) override;
  std::expected<JsonReport, CompositionFailure> write_run_outcome_json(
      std::span<const RunSourceRead> reads) override;
  std::expected<JsonReport, CompositionFailure> project_source_report(
      const RunResult& run, const ObservationMap& observations) override;
  std::expected<EncodedRunOutcome, CompositionFailure> encode_run_outcome(
      RunOutcomeInput input) override;
  std::expected<JsonValue, CompositionFailure> activation_document(const RunResult& run) override;
  std::expected<Diagnostic, std::uint32_t> call_argument_diagnostic(
      const ProjectCallRecord& call, std::span<const std::string_view> key_names,
      const ObservationEntry* observation) override;
  std::optional<Diagnostic> column_type_failure_diagnostic(
      const run_failure_payload::ColumnType& failure) override;
  std::optional<std::string> input_path_text(std::string_view input) override;
  std::expected<std::optional<Diagnostic>, CompositionFailure> input_path_diagnostic(
      const InputFailure& failure, std::string_view input, std::string_view path) override;

  // The rows of the source tables of the report last begun, one block per
  // element of its "tables", which the composition leaves as they are.
  std::vector<RowBlock> source_row_blocks() const {
    return started_ ? started_->row_blocks : std::vector<RowBlock>();
  }

  // The activation section the run's activation wrote, for "activation".
  void set_activation_section(JsonValue section) { activation_ = std::move(section); }
  // The files the run's outcome will hold: its report file, its dataset.
  void set_planned_targets(PlannedTargetFlags flags) { planned_ = flags; }
  // The inputs a stopped run could not locate or read, which its requests
  // and its failed read name by position.
  void set_read_failures(std::vector<InputReadFailure> failures) {
    read_failures_ = std::move(failures);
  }
  // Where the rows of each input read are found again, by the input's name:
  // the outcome's source tables.
  void set_source_rows(
      std::map<std::string, std::shared_ptr<const InputRowsOrigin>, std::less<>> rows) {
    source_rows_ = std::move(rows);
  }

 private:
  std::expected<ImmutableReport, CompositionFailure> write_source_tables(
      std::span<const RunSourceRead> reads);

  const Specification& specification_;
  RunOutcomeHeader header_;
  std::map<std::string, std::string, std::less<>> input_paths_;
  std::vector<std::string> key_names_;
  JsonValue activation_ = JsonValue::null();
  PlannedTargetFlags planned_;
  std::vector<InputReadFailure> read_failures_;
  std::map<std::string, std::shared_ptr<const InputRowsOrigin>, std::less<>> source_rows_;
  std::optional<ImmutableReport> started_;
};

// The source reads of a run that read its inputs to the end, one per input
// read, in reading order.
std::vector<RunSourceRead> completed_source_reads(std::span<const RunInputRead> reads);

}  // namespace quelt
