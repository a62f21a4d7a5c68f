#include "application/file_entry/explanation/entry_outcome_services.h"

#include <utility>

#include "adapters/json_wire/context_json.h"
#include "application/file_entry/explanation/entry_explanation.h"
#include "core/ast/specification.h"
#include "core/dataset/columnar/plan/declared_checks.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/result.h"

namespace quelt {
namespace {

using ReportedNames = std::map<std::string, std::string, std::less<>>;

// The spec path of each declaration by the name its results carry.
ReportedNames reported_names(const Specification& specification) {
  ReportedNames names;
  for (const ColumnDeclaration& column : specification.columns) {
    for (const ColumnVerification& verification : column.verifications) {
      if (verification.id) {
        names.emplace(verification.id->text,
                      render_location(specification, verification.location));
      }
    }
  }
  for (const ColumnDeclaration& column : specification.columns) {
    for (const ColumnCheck& check : column.checks) {
      if (check.verification_id) names.emplace(*check.verification_id, check.spec_path);
    }
  }
  for (const DatasetVerification& verification : specification.verifications) {
    if (verification.id) {
      names.emplace(verification.id->text, render_location(specification, verification.location));
    }
  }
  return names;
}

bool output_phase(DiagnosticKind kind) {
  return phase_name(describe_diagnostic_kind(kind).phase) == verification_stage_text(VerificationStage::Output);
}

Diagnostic unexplained_failure(const VerificationOutcome& outcome) {
  Diagnostic diagnostic = new_diagnostic_at_path(outcome.kind, outcome.spec_path);
  diagnostic.with("failure_count", JsonValue::number(Number::from_uint(outcome.failure_count)))
      .with("total", JsonValue::number(Number::from_uint(outcome.total_count)));
  return diagnostic;
}

}  // namespace

Specification specification_with_checks(const Specification& specification,
                                        std::span<const DeclaredColumnCheck> checks) {
  const ReportedNames names = reported_names(specification);
  Specification reported = specification;
  for (const DeclaredColumnCheck& declared : checks) {
    if (declared.column >= reported.columns.size()) continue;
    ColumnDeclaration& column = reported.columns[declared.column];
    ColumnCheck check = declared.check;
    if (check.spec_path.empty()) {
      auto named = names.find(declared.id);
      check.spec_path = named != names.end() ? named->second : declared.id;
      if (named != names.end()) check.verification_id = declared.id;
    }
    if (declared.warning) column.warning_checks.push_back(check.spec_path);
    column.checks.push_back(std::move(check));
  }
  return reported;
}

std::vector<VerificationOutcome> verification_outcomes_of(const Specification& specification,
                                                          const CheckResults& results) {
  const ReportedNames names = reported_names(specification);
  std::vector<VerificationOutcome> outcomes;
  outcomes.reserve(results.size());
  for (const CheckResult& result : results) {
    VerificationOutcome outcome;
    if (const std::optional<DiagnosticKind> kind = diagnostic_kind_from_code(result.kind)) {
      outcome.kind = *kind;
    }
    auto named = names.find(result.id);
    outcome.spec_path = named != names.end() ? named->second : result.id;
    outcome.evaluated_count = result.evaluated;
    outcome.failure_count = result.failure_count;
    outcome.total_count = result.total;
    outcome.denominator = result.evaluated_count;
    for (const FailingKey key : result.failing_keys) {
      outcome.offending_keys.push_back(
          OffendingKey{std::vector<OwnedCell>(key.key.begin(), key.key.end()), key.row});
    }
    if (result.codelist) {
      outcome.codelist = result.codelist->name;
      outcome.failing_values = result.codelist->values;
    }
    outcome.inventory_values = result.unexpected_values;
    outcome.group_counts = result.group_counts;
    outcome.group_denominators = result.group_sizes;
    outcome.value_level_matches = result.value_level_matches;
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<HandlerCount> handler_counts_from_uses(std::span<const HandlerUse> uses) {
  std::vector<HandlerCount> counts;
  counts.reserve(uses.size());
  for (const HandlerUse& use : uses) {
    if (use.kind > static_cast<std::uint8_t>(HandlerKind::CrossedBounds)) continue;
    const auto kind = static_cast<HandlerKind>(use.kind);
    std::string spec_path = use.name;
    const std::string suffix = "." + std::string(handler_kind_word(kind));
    if (spec_path.size() > suffix.size() && spec_path.ends_with(suffix)) {
      spec_path.resize(spec_path.size() - suffix.size());
    }
    counts.push_back(HandlerCount{std::move(spec_path), kind, use.count});
  }
  return counts;
}

std::vector<RunSourceRead> completed_source_reads(std::span<const RunInputRead> reads) {
  std::vector<RunSourceRead> completed;
  completed.reserve(reads.size());
  for (const RunInputRead& read : reads) {
    RunSourceRead source;
    source.input = read.name;
    source.complete = true;
    source.records = read.records;
    source.bytes = read.bytes;
    completed.push_back(std::move(source));
  }
  return completed;
}

EntryOutcomeServices::EntryOutcomeServices(const Specification& specification,
                                           RunOutcomeHeader header,
                                           std::map<std::string, std::string, std::less<>> input_paths,
                                           std::vector<std::string> key_names)
    : specification_(specification),
      header_(std::move(header)),
      input_paths_(std::move(input_paths)),
      key_names_(std::move(key_names)) {}

// Each result is reported in its own stage: the output key checks give only
// the diagnostics of their failures, every other check its result record
// and, when it fails with error severity, its diagnostic.
std::expected<EncodedVerifications, CompositionFailure>
EntryOutcomeServices::encode_verification_results(const CheckResults& results, VerificationStage) {
  std::vector<VerificationOutcome> outcomes = verification_outcomes_of(specification_, results);
  // Codelist results that disagree with their declarations or with their
  // own counts cannot be reported faithfully: the report ends instead.
  if (!codelist_failure_diagnostics(specification_, outcomes)) {
    return composition_failure(CompositionFailureKind::Contradictory);
  }
  std::vector<VerificationOutcome> output_outcomes;
  std::vector<VerificationOutcome> verification_outcomes;
  for (VerificationOutcome& outcome : outcomes) {
    (output_phase(outcome.kind) ? output_outcomes : verification_outcomes)
        .push_back(std::move(outcome));
  }
  EncodedVerifications encoded;
  for (const auto& [stage, staged] :
       {std::pair{VerificationStage::Verification, &verification_outcomes},
        std::pair{VerificationStage::Output, &output_outcomes}}) {
    for (const VerificationOutcome& outcome : *staged) {
      auto parts = verification_outcome_parts(verification_result_diagnostics(
          specification_, std::span(&outcome, 1), stage, header_.specification));
      if (!parts) {
        // A result the declarations cannot explain is still reported when
        // it fails, at its declaration's path with its counts.
        if (outcome.failure_count == 0 ||
            is_warning_verification(specification_, outcome.spec_path)) {
          continue;
        }
        encoded.diagnostics.push_back(unexplained_failure(outcome));
        continue;
      }
      for (JsonValue& value : parts->results) encoded.values.push_back(std::move(value));
      for (Diagnostic& diagnostic : parts->diagnostics) {
        encoded.diagnostics.push_back(std::move(diagnostic));
      }
    }
  }
  return encoded;
}

// The companion's entries (the row's keys, the source row) join the
// diagnostic's context where it does not say them already.
std::expected<Diagnostic, CompositionFailure> EntryOutcomeServices::report_diagnostic_of_box(
    const DiagnosticBox& box) {
  return key_failure_diagnostic(box);
}

// The run keeps no decoded input once it ends: the outcome lists each read
// with its declared path, and its source table where the rows can be found
// again when the outcome is written.
std::expected<ImmutableReport, CompositionFailure> EntryOutcomeServices::write_source_tables(
    std::span<const RunSourceRead> reads) {
  std::vector<SourceFileRead> files;
  files.reserve(reads.size());
  for (const RunSourceRead& read : reads) {
    SourceFileRead file;
    file.snapshots_created = read.snapshot ? 1 : 0;
    file.name = read.input;
    auto path = input_paths_.find(read.input);
    file.path = path != input_paths_.end() ? path->second : read.input;
    file.captured = read.clean();
    if (auto rows = source_rows_.find(read.input); rows != source_rows_.end()) {
      file.table = SourceTable(rows->second);
    }
    files.push_back(std::move(file));
  }
  auto started = quelt::write_run_outcome_json(header_, files, RunOutcomeMode::Verification);
  if (!started) return std::unexpected(CompositionFailure{CompositionFailureKind::NoReportForm, std::nullopt});
  return std::move(*started);
}

std::expected<JsonReport, CompositionFailure> EntryOutcomeServices::write_run_outcome_json(
    std::span<const RunSourceRead> reads) {
  QUELT_ASSIGN_OR_RETURN(ImmutableReport started, write_source_tables(reads));
  started_ = std::move(started);
  return started_->json;
}

// A run of this entry carries no activation state: its project functions
// are activated, and their failures explained, before the run; the
// activation section comes from that activation (`activation_document`).
std::expected<JsonReport, CompositionFailure> EntryOutcomeServices::project_source_report(
    const RunResult&, const ObservationMap&) {
  return std::unexpected(CompositionFailure{CompositionFailureKind::NoReportForm, std::nullopt});
}

std::expected<EncodedRunOutcome, CompositionFailure> EntryOutcomeServices::encode_run_outcome(
    RunOutcomeInput input) {
  // Only a finished run holds a dataset to publish.
  PlannedTargetFlags flags = planned_;
  if (input.final_results == nullptr) flags.path = false;
  return EncodedRunOutcome{std::move(input.report), flags};
}

// The run's project functions were activated before it began: the section
// is the one activation wrote.
std::expected<JsonValue, CompositionFailure> EntryOutcomeServices::activation_document(
    const RunResult&) {
  return activation_;
}

// The failed call for one row: the function and the callable the host
// bound it to (as the observation of the call's activation says), why it
// failed (the host's own message when the host raised or refused), and the
// row's key when it was complete.
std::expected<Diagnostic, std::uint32_t> EntryOutcomeServices::call_argument_diagnostic(
    const ProjectCallRecord& call, std::span<const std::string_view> key_names,
    const ObservationEntry* observation) {
  std::vector<std::string_view> names(key_names.begin(), key_names.end());
  if (names.empty()) names.assign(key_names_.begin(), key_names_.end());
  std::string_view callable;
  if (observation != nullptr && observation->item != nullptr) callable = observation->item->callable;
  return project_call_failure(call, names, callable);
}

std::optional<Diagnostic> EntryOutcomeServices::column_type_failure_diagnostic(
    const run_failure_payload::ColumnType& failure) {
  if (failure.detail.empty()) return std::nullopt;
  Diagnostic diagnostic{DiagnosticKind::ConversionResultType, {}, {}, std::nullopt, std::nullopt};
  diagnostic.with("column", json_string_value(failure.column))
      .with("declared", json_string_value(failure.declared))
      .with("actual", json_string_value(failure.actual));
  return diagnostic;
}

std::optional<std::string> EntryOutcomeServices::input_path_text(std::string_view input) {
  auto found = input_paths_.find(input);
  if (found == input_paths_.end()) return std::nullopt;
  return found->second;
}

// An input the run could not locate or read is reported at its path, as
// the read failure it met; any other failure names no read failure of the
// run and cannot be reported.
std::expected<std::optional<Diagnostic>, CompositionFailure>
EntryOutcomeServices::input_path_diagnostic(const InputFailure& failure, std::string_view input,
                                            std::string_view) {
  if (failure.kind != kInputNotLocated && failure.kind != kInputNotRead) {
    return composition_failure(CompositionFailureKind::NoReportForm);
  }
  const std::uint64_t position = failure.words[0];
  if (position >= read_failures_.size() || read_failures_[position].input.name != input) {
    return composition_failure(CompositionFailureKind::Contradictory);
  }
  return std::optional<Diagnostic>(input_read_failure_diagnostic(read_failures_[position]));
}

}  // namespace quelt
