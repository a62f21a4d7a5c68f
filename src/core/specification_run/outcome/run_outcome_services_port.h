// What the run report composition needs of the prepared entry a run started
// from, and of the report writer, the outcome encoder and the project and
// input services, which the caller hands in. A composition that cannot
// represent a run faithfully fails with a CompositionFailure, which becomes
// exactly one engine refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/resolved/verification_diagnostics.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_json.h"
#include "core/project_function/activation_item.h"
#include "core/specification/diagnostics/planned_targets.h"
#include "core/specification_run/preparation_failure.h"
#include "core/specification_run/run_result.h"

namespace quelt {

struct InputDeclaration;
struct Specification;

// Kinds of composition failure, by what went wrong.
enum class CompositionFailureKind : std::uint32_t {
  // A source failure carried through (its limit is wrapped).
  SourceFailure = 0,
  SourceFailures = 1,
  // A result shape that has no report form.
  NoReportForm = 2,
  Unrepresentable = 3,
  // Contradictory results: repeated observations, inputs that differ from
  // their declarations, failing verifications in a finished run.
  Contradictory = 4,
  // A host failure whose nature is hidden.
  OpaqueHost = 5,
  // 6 and above: a failure at the activation boundary.
  ActivationBoundary = 6,
};

struct CompositionFailure {
  CompositionFailureKind kind = CompositionFailureKind::NoReportForm;
  // The limit of a source failure carried through (kinds 0 and 1).
  std::optional<LimitRecord> source_limit;
  friend bool operator==(const CompositionFailure&, const CompositionFailure&) = default;
};

inline std::unexpected<CompositionFailure> composition_failure(CompositionFailureKind kind) {
  return std::unexpected(CompositionFailure{kind, std::nullopt});
}

// One engine refusal of step "build": "result_projection" (kinds 0 to 4,
// the first two carrying the source limit), "opaque_host" (5) or
// "activation_boundary" (6 and above).
std::vector<Diagnostic> composition_failure_diagnostics(const CompositionFailure& failure);

// A source a dotted name may name, with the spec path text of its
// declaration.
struct DeclaredSourcePath {
  std::string name;
  std::string spec_path;
};

// The prepared entry a run started from, as the composition reads it.
struct PreparedRun {
  const Specification* specification = nullptr;
  std::span<const Diagnostic> held_diagnostics;
  std::span<const InputDeclaration> inputs;
  // The position of the input being decoded when the run stopped.
  std::uint64_t decoding_input = 0;
  // The specification calls project functions.
  bool has_activation = false;
  std::span<const std::string> column_names;
  std::span<const std::uint64_t> key_positions;
  std::span<const DeclaredSourcePath> declared_sources;
};

// The observation recorded for each activation item, by the item's identity.
using ObservationMap = std::map<const ActivationItem*, ObservationEntry>;

// The verification results as the report writes them, and the diagnostics
// of the failing ones.
struct EncodedVerifications {
  JsonArray values;
  std::vector<Diagnostic> diagnostics;
};

// What the outcome encoder takes beside the report for each source read.
struct SourceReadSummary {
  std::optional<std::uint64_t> marker;
  std::string input;
  bool has_bytes = false;
  std::uint64_t word = 0;
  friend bool operator==(const SourceReadSummary&, const SourceReadSummary&) = default;
};

// Everything the outcome encoder is called with.
struct RunOutcomeInput {
  const CheckResults* final_results = nullptr;  // a finished run without activation
  JsonReport report;
  std::vector<SourceReadSummary> source_reads;
  std::vector<RowTemplateCounts> plain_entries;
  bool flag = false;
};

// The stored run outcome, and which of the planned targets it holds
// artifacts for.
struct EncodedRunOutcome {
  JsonReport report;
  PlannedTargetFlags artifacts;
};

class RunOutcomeServices {
 public:
  virtual ~RunOutcomeServices() = default;

  // The report writer: the verification results in the stage's mode, with
  // the diagnostics of the failing ones (Contradictory when they cannot be
  // projected).
  virtual std::expected<EncodedVerifications, CompositionFailure> encode_verification_results(
      const CheckResults& results, VerificationStage stage) = 0;
  // The one diagnostic the report shows for a boxed diagnostic.
  virtual std::expected<Diagnostic, CompositionFailure> report_diagnostic_of_box(
      const DiagnosticBox& box) = 0;
  // The report document over the given source reads.
  virtual std::expected<JsonReport, CompositionFailure> write_run_outcome_json(
      std::span<const RunSourceRead> reads) = 0;
  // The whole report of a run that carries activation state.
  virtual std::expected<JsonReport, CompositionFailure> project_source_report(
      const RunResult& run, const ObservationMap& observations) = 0;
  virtual std::expected<EncodedRunOutcome, CompositionFailure> encode_run_outcome(
      RunOutcomeInput input) = 0;

  // The document written under "activation".
  virtual std::expected<JsonValue, CompositionFailure> activation_document(
      const RunResult& run) = 0;
  // The diagnostic of a failed project-function call, or the failure's code
  // (0, or another value for a host failure).
  virtual std::expected<Diagnostic, std::uint32_t> call_argument_diagnostic(
      const ProjectCallRecord& call, std::span<const std::string_view> key_names,
      const ObservationEntry* observation) = 0;
  // A source column of another type than declared; none when it has no
  // diagnostic.
  virtual std::optional<Diagnostic> column_type_failure_diagnostic(
      const run_failure_payload::ColumnType& failure) = 0;
  // The text the specification source writes for the input's `path`.
  virtual std::optional<std::string> input_path_text(std::string_view input) = 0;
  // A diagnostic about an input's file path, none, or a failure.
  virtual std::expected<std::optional<Diagnostic>, CompositionFailure> input_path_diagnostic(
      const InputFailure& failure, std::string_view input, std::string_view path) = 0;
};

}  // namespace quelt
