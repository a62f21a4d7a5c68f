// A stand-in for the report writer, the outcome encoder and the project and
// input services that the run report composition is handed. Each answer is
// small and recognisable, and every failure can be set per call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"
#include "core/specification_run/run_result.h"

namespace quelt::testing {

// Only the encoding, writing, projection and activation services add their name to `calls`; the
// diagnostic and path lookups leave no trace there. A name is added before the failure is checked,
// so a failed call is recorded too.
class FakeRunOutcomeServices final : public RunOutcomeServices {
 public:
  // Set to fail the named service.
  std::optional<CompositionFailure> verification_failure;
  // Fails both write_run_outcome_json and project_source_report.
  std::optional<CompositionFailure> writer_failure;
  std::optional<CompositionFailure> activation_failure;
  // A bare number, unlike the other failures, because call_argument_diagnostic has std::uint32_t
  // as its error type.
  std::optional<std::uint32_t> call_failure;
  // std::less<> lets find() take the std::string_view key without building a std::string.
  std::map<std::string, std::string, std::less<>> input_paths;
  // Inputs whose path check answers without a diagnostic.
  std::vector<std::string> inputs_without_path_diagnostic;
  // Handed back unchanged by encode_run_outcome.
  PlannedTargetFlags artifacts;

  // What the services were asked.
  std::vector<std::string> calls;
  // Holds the last input only; each call of encode_run_outcome replaces it.
  std::optional<RunOutcomeInput> encoded;

  // "<id>:<stage>" per result; a failing result gives a diagnostic at
  // "verifications.<id>".
  std::expected<EncodedVerifications, CompositionFailure> encode_verification_results(
      const CheckResults& results, VerificationStage stage) override {
    calls.push_back("encode_verification_results");
    if (verification_failure) return std::unexpected(*verification_failure);
    EncodedVerifications encoded_results;
    for (const CheckResult& result : results) {
      // Each result gives one value in order, while only failing ones give a diagnostic, so the
      // two lists can differ in length: two results with one failing give two values and one
      // diagnostic.
      encoded_results.values.push_back(
          JsonValue::string(result.id + ":" + std::string(verification_stage_text(stage))));
      // The kind is the same for each failing check, whatever it checked.
      if (result.fails()) {
        encoded_results.diagnostics.push_back(new_diagnostic_at_path(
            DiagnosticKind::VerificationNotMissingFailed, "verifications." + result.id));
      }
    }
    return encoded_results;
  }
  // The box's diagnostic, marked with whether a companion travelled with it.
  std::expected<Diagnostic, CompositionFailure> report_diagnostic_of_box(
      const DiagnosticBox& box) override {
    Diagnostic shown = box.diagnostic;
    // Without a companion the key is left out, so its presence alone tells the two cases apart.
    if (box.companion) shown.with("companion", JsonValue::object(*box.companion));
    return shown;
  }
  // {"diagnostics": [writer's], "nodes": [{}], "source_reads": [inputs]}.
  std::expected<JsonReport, CompositionFailure> write_run_outcome_json(
      std::span<const RunSourceRead> reads) override {
    calls.push_back("write_run_outcome_json");
    if (writer_failure) return std::unexpected(*writer_failure);
    JsonArray inputs;
    for (const RunSourceRead& read : reads) inputs.push_back(JsonValue::string(read.input));
    Diagnostic writer = new_failure_diagnostic(FailureStep::Report, FailureCode::ReportStack);
    JsonReport report;
    JsonObject document;
    // Views the local diagnostic as a span of one, so it must run before `writer` is moved into
    // the report below.
    document.insert("diagnostics", JsonValue::array(diagnostics_to_json({&writer, 1})));
    document.insert("nodes", JsonValue::array({JsonValue::object()}));
    document.insert("source_reads", JsonValue::array(std::move(inputs)));
    report.document = JsonValue::object(std::move(document));
    report.diagnostics.push_back(std::move(writer));
    return report;
  }
  std::expected<JsonReport, CompositionFailure> project_source_report(
      const RunResult&, const ObservationMap& observations) override {
    calls.push_back("project_source_report");
    if (writer_failure) return std::unexpected(*writer_failure);
    JsonObject document;
    // Only the number of observations is shown, so three entries give 3 whatever they hold.
    document.insert("observed", JsonValue::number(Number::from_uint(observations.size())));
    document.insert("nodes", JsonValue::array({JsonValue::object()}));
    return JsonReport{JsonValue::object(std::move(document)), {}};
  }
  std::expected<EncodedRunOutcome, CompositionFailure> encode_run_outcome(
      RunOutcomeInput input) override {
    calls.push_back("encode_run_outcome");
    // Copied before the report is moved out in the next statement; the other order would record a
    // moved-from report.
    encoded = input;
    return EncodedRunOutcome{std::move(input.report), artifacts};
  }
  std::expected<JsonValue, CompositionFailure> activation_document(const RunResult&) override {
    calls.push_back("activation_document");
    if (activation_failure) return std::unexpected(*activation_failure);
    return JsonValue::string("activation");
  }
  // RuntimeFunctionArgument at the call's path with the key names and the
  // observation's kind (null without one).
  std::expected<Diagnostic, std::uint32_t> call_argument_diagnostic(
      const ProjectCallRecord& call, std::span<const std::string_view> key_names,
      const ObservationEntry* observation) override {
    if (call_failure) return std::unexpected(*call_failure);
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::RuntimeFunctionArgument, call.spec_path);
    JsonArray keys;
    for (std::string_view name : key_names) keys.push_back(JsonValue::string(std::string(name)));
    // The observation may be null, so its kind is read only after the test; the key stays present
    // with a null value.
    diagnostic.with("keys", JsonValue::array(std::move(keys)))
        .with("observed", observation ? JsonValue::integer(observation->kind) : JsonValue::null());
    return diagnostic;
  }
  // A diagnostic only when the failure has a detail.
  std::optional<Diagnostic> column_type_failure_diagnostic(
      const run_failure_payload::ColumnType& failure) override {
    if (failure.detail.empty()) return std::nullopt;
    // The dataset part is fixed, so column AGE gives "input.DM.types.AGE".
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionResultType,
                                                   "input.DM.types." + failure.column);
    diagnostic.with("declared", JsonValue::string(failure.declared))
        .with("actual", JsonValue::string(failure.actual));
    return diagnostic;
  }
  std::optional<std::string> input_path_text(std::string_view input) override {
    auto found = input_paths.find(input);
    // An input without an entry has no path, which differs from an entry holding an empty path.
    if (found == input_paths.end()) return std::nullopt;
    return found->second;
  }
  // ResourceMissing at "input.<name>.path" with {"dataset", "path", "kind"}.
  std::expected<std::optional<Diagnostic>, CompositionFailure> input_path_diagnostic(
      const InputFailure& failure, std::string_view input, std::string_view path) override {
    for (const std::string& skipped : inputs_without_path_diagnostic) {
      // A success holding no diagnostic: the outer expected has a value and the inner optional is
      // empty. This service has no failure answer.
      if (skipped == input) return std::optional<Diagnostic>();
    }
    // Input "DM" gives the path "input.DM.path"; the path argument goes into the details and is
    // not looked up in input_paths.
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ResourceMissing,
                                                   "input." + std::string(input) + ".path");
    diagnostic.with("dataset", json_string_value(input))
        .with("path", json_string_value(path))
        .with("kind", JsonValue::integer(failure.kind));
    return std::optional<Diagnostic>(std::move(diagnostic));
  }
};

}  // namespace quelt::testing
