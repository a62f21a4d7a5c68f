/*
 * Explains a failed run as a list of diagnostics, or refuses when the failure has no faithful
 * form. The failure's variant number first selects a treatment, and the treatment decides which
 * payload is read and which converter builds the diagnostic. Check results judged before the
 * failure are converted first, so their JSON and diagnostics precede those of the failure itself.
 * A failed project call bypasses the treatments, as it also needs the prepared key names and the
 * observation of its item. Converters answer nothing when a payload does not fit, which becomes a
 * composition failure further up.
 */
#include "core/specification_run/outcome/run_failure_diagnostics.h"

#include <array>
#include <iterator>
#include <utility>
#include <variant>

#include "core/conversion/value_json.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/diagnostics/prepared_lookups.h"
#include "core/specification/diagnostics/verification_findings.h"
#include "core/specification_run/outcome/preparation_diagnostics.h"
#include "core/specification_run/run_result.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

namespace payload = run_failure_payload;

// How a run failure is explained.
enum class FailureTreatment : std::uint8_t {
  // One diagnostic, built or taken by failure_box together with an optional companion, then turned
  // by the services into the one to show.
  Boxed,
  // The payload already holds the finished diagnostics, which are passed on unchanged.
  DiagnosticList,
  LimitRefusal,
  // The failure has no diagnostic of its own; what its check results yield is the whole
  // explanation.
  CheckResultsOnly,
  Unreportable,
};

// This table, failure_limit and failure_box switch on the same variant numbers. A variant given a
// treatment here needs a case in the matching function, or it ends as NoReportForm.
FailureTreatment failure_treatment(const RunFailure& failure) {
  switch (failure.variant) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 9: case 10: case 12: case 13:
    case 14: case 15: case 16: case 25: case 27: case 32:
      // Variants 1 and 2 share the case list but leave it as DiagnosticList; the rest are Boxed.
      return failure.variant == 1 || failure.variant == 2 ? FailureTreatment::DiagnosticList
                                                          : FailureTreatment::Boxed;
    case 17: case 18: case 19: case 21: case 23: case 30:
      return FailureTreatment::LimitRefusal;
    // The only variant whose treatment depends on its payload: sub kinds 0 to 5 are boxed, 9 is a
    // limit, and 6 to 8 or anything from 10 on cannot be reported.
    case 26: {
      const auto* refusal = std::get_if<payload::EvaluationRefusal>(&failure.payload);
      // A wrong payload is answered as unreportable here, before failure_payload could turn it
      // into an internal error.
      if (refusal == nullptr) return FailureTreatment::Unreportable;
      if (refusal->sub_kind <= 5) return FailureTreatment::Boxed;
      if (refusal->sub_kind == 9) return FailureTreatment::LimitRefusal;
      return FailureTreatment::Unreportable;
    }
    case 28: case 29:
      return FailureTreatment::CheckResultsOnly;
    default:
      // 5, 8, 11, 20, 22, 24, 31 and anything past 32.
      return FailureTreatment::Unreportable;
  }
}

// The stage of the check results a variant carries of its own.
VerificationStage own_results_stage(std::uint8_t variant) {
  // Variant 28 alone belongs to the output stage; 29 and the boxed or listed variants that carry
  // results use the verification stage.
  return variant == 28 ? VerificationStage::Output : VerificationStage::Verification;
}

// Call this only once the variant is known to carry T. A mismatch is an internal error, not a
// composition failure, and the reference lasts only as long as the failure.
template <class T>
const T& failure_payload(const RunFailure& failure) {
  const T* found = std::get_if<T>(&failure.payload);
  if (found == nullptr) internal_error("a run failure carries the payload of its variant");
  return *found;
}

std::optional<std::string_view> limit_resource_text(std::uint8_t resource) {
  // Checked before the cast so that an unknown byte never becomes an enumerator. OutputColumns is
  // the upper bound: a resource numbered above it gets no name until the bound moves.
  if (resource > static_cast<std::uint8_t>(LimitResource::OutputColumns)) return std::nullopt;
  return limit_resource_name(static_cast<LimitResource>(resource));
}

// The limit a variant of the limit treatment carries, before it is located.
std::optional<TableLimitRecord> failure_limit(const RunFailure& failure) {
  switch (failure.variant) {
    case 17: case 18: case 19: {
      // The three variants share one payload but not all its fields: 18 adds the source position,
      // 19 the specification paths, and 17 neither.
      const auto& limit = failure_payload<payload::Limit>(failure);
      std::optional<std::string_view> resource = limit_resource_text(limit.resource);
      if (!resource) return std::nullopt;
      TableLimitRecord record{true, std::string(*resource), limit.limit, limit.actual,
                              std::nullopt, {}};
      if (failure.variant == 18) record.source_position = limit.source_position;
      if (failure.variant == 19) record.spec_paths = limit.spec_paths;
      return record;
    }
    case 21:
      // No payload is read for this variant; the record is fixed, with zero as its limit and no
      // actual count.
      return TableLimitRecord{false, "shape", 0, std::nullopt, std::nullopt, {}};
    case 23: case 30: {
      const auto& nested = failure_payload<payload::Nested>(failure);
      // The same payload type serves other failures too, so the tag tells whether it is a limit:
      // 14 for variant 23, 0 or 1 for variant 30. Variant 30 with tag 14, for instance, yields no
      // record.
      bool limit_form = failure.variant == 23 ? nested.tag == 14 : nested.tag <= 1;
      if (!limit_form) return std::nullopt;
      return TableLimitRecord{true, nested.resource, nested.limit, std::nullopt, std::nullopt, {}};
    }
    case 26: {
      // Reached with sub kind 9 only, because failure_treatment sends the other sub kinds of
      // variant 26 elsewhere.
      const auto& refusal = failure_payload<payload::EvaluationRefusal>(failure);
      return TableLimitRecord{true, refusal.resource, refusal.limit, std::nullopt, std::nullopt,
                              {}};
    }
    default:
      return std::nullopt;
  }
}

// The boxed diagnostic of a variant of the boxed treatment; none when its
// converter declines.
std::optional<DiagnosticBox> failure_box(const RunFailure& failure, RunOutcomeServices& services) {
  switch (failure.variant) {
    case 0: case 3: case 4:
      // The payload is itself a box; it is copied out, leaving the failure unchanged.
      return failure_payload<DiagnosticBox>(failure);
    case 7: {
      const auto& column = failure_payload<payload::ColumnType>(failure);
      std::optional<Diagnostic> diagnostic = services.column_type_failure_diagnostic(column);
      if (!diagnostic) return std::nullopt;
      return DiagnosticBox{std::move(*diagnostic), column.companion};
    }
    case 9: case 10: case 12: case 13: case 25: {
      // Which diagnostic is built depends on the payload's sub kind, not on which of these five
      // variants carried it.
      const auto& value = failure_payload<payload::Value>(failure);
      std::optional<Diagnostic> diagnostic = value_failure_diagnostic(value);
      if (!diagnostic) return std::nullopt;
      return DiagnosticBox{std::move(*diagnostic), value.companion};
    }
    case 14: {
      const auto& problem = failure_payload<payload::VerificationDeclaration>(failure);
      std::optional<Diagnostic> diagnostic =
          verification_declaration_diagnostic(problem.code, problem.spec_path, problem.reason);
      if (!diagnostic) return std::nullopt;
      return DiagnosticBox{std::move(*diagnostic), std::nullopt};
    }
    case 15: case 16: {
      EvaluationDiagnostic built =
          build_evaluation_diagnostic(failure_payload<payload::Evaluation>(failure).failure);
      // A row source's own read failure is no diagnostic of the expression.
      auto* diagnostic = std::get_if<Diagnostic>(&built);
      if (diagnostic == nullptr) return std::nullopt;
      return DiagnosticBox{std::move(*diagnostic), std::nullopt};
    }
    case 26: {
      const auto& refusal = failure_payload<payload::EvaluationRefusal>(failure);
      // The sub kind has already been limited to 0 to 5 by failure_treatment. Without an
      // arithmetic failure in the payload there is nothing to describe, so the box is declined.
      if (!refusal.arithmetic) return std::nullopt;
      return DiagnosticBox{
          arithmetic_failure_diagnostic(*refusal.arithmetic, refusal.spec_path,
                                        refusal.expression),
          std::nullopt};
    }
    case 27: {
      const auto& conversion = failure_payload<payload::Conversion>(failure);
      // Built without a specification path; the source type, target type and offending value are
      // what identify the failed conversion.
      Diagnostic diagnostic{DiagnosticKind::ConversionInput, {}, {}, std::nullopt, std::nullopt};
      diagnostic.with("from", json_string_value(conversion.from))
          .with("to", json_string_value(conversion.to))
          .with("value", value_to_json(conversion.value));
      return DiagnosticBox{std::move(diagnostic), conversion.companion};
    }
    case 32:
      return DiagnosticBox{
          partition_refusal_diagnostic(failure_payload<payload::Partition>(failure).spec_path),
          std::nullopt};
    // Variants 1 and 2 take the list treatment and 6 is handled before any box is asked for, so
    // they need no case here.
    default:
      return std::nullopt;
  }
}

// Converts check results and appends their JSON; answers their diagnostics.
std::expected<std::vector<Diagnostic>, CompositionFailure> append_check_results(
    const CheckResults& results, VerificationStage stage, RunOutcomeServices& services,
    JsonArray& verifications) {
  QUELT_ASSIGN_OR_RETURN(EncodedVerifications encoded,
                         services.encode_verification_results(results, stage));
  // Appended, not assigned, so results already in the array keep their place in front. If a later
  // step fails, the entries stay in the caller's array, and compose_run_outcome discards that
  // array with the failure.
  std::move(encoded.values.begin(), encoded.values.end(), std::back_inserter(verifications));
  return std::move(encoded.diagnostics);
}

std::expected<std::vector<Diagnostic>, CompositionFailure> project_call_failure_diagnostics(
    const PreparedRun& prepared, const RunResult& run, const RunFailure& failure,
    const ObservationMap& observations, RunOutcomeServices& services, JsonArray& verifications) {
  // Earlier check results come first here as well, and an encoding failure among them ends the
  // explanation before the call is looked at.
  QUELT_ASSIGN_OR_RETURN(std::vector<Diagnostic> diagnostics,
                         append_check_results(run.verification_results,
                                              VerificationStage::Verification, services,
                                              verifications));
  const auto& call = failure_payload<payload::ProjectCall>(failure);
  std::vector<std::string_view> key_names =
      collect_column_names(prepared.column_names, prepared.key_positions);
  // The lookup goes by address, so failure must be the object inside the run and not a copy. The
  // pointer is null when the call has no item, the item's status is not admitted, or no
  // observation was made of it.
  const ObservationEntry* observation =
      call.item ? find_observation(observations, *call.item) : nullptr;
  std::expected<Diagnostic, std::uint32_t> diagnostic =
      call_failure_diagnostic(key_names, call.call, observation, services);
  if (!diagnostic) {
    // The error is a number: zero means that call and observation contradict each other, and any
    // other value is reported as an opaque host.
    return composition_failure(diagnostic.error() == 0 ? CompositionFailureKind::Contradictory
                                                       : CompositionFailureKind::OpaqueHost);
  }
  diagnostics.push_back(std::move(*diagnostic));
  return diagnostics;
}

Diagnostic value_diagnostic(DiagnosticKind kind, const std::string& spec_path) {
  return new_diagnostic_at_path(kind, spec_path);
}

// The diagnostics of the failure itself, after the results that travel
// beside it have been appended.
std::expected<std::vector<Diagnostic>, CompositionFailure> own_failure_diagnostics(
    const PreparedRun& prepared, const RunFailure& failure, FailureTreatment treatment,
    RunOutcomeServices& services, JsonArray& verifications) {
  switch (treatment) {
    case FailureTreatment::LimitRefusal: {
      std::optional<TableLimitRecord> record = failure_limit(failure);
      std::optional<LimitRecord> located;
      // Two steps can decline: the variant may not hold a limit, or the limit may not be placed
      // among the prepared inputs. Both end as NoReportForm.
      if (record) located = table_limit_failure(*record, prepared.inputs, prepared.decoding_input);
      if (!located) return composition_failure(CompositionFailureKind::NoReportForm);
      return std::vector<Diagnostic>{limit_refusal_diagnostic(*located)};
    }
    case FailureTreatment::CheckResultsOnly:
      // Results are all this treatment has to report, so their absence contradicts the variant
      // itself.
      if (!failure.check_results) return composition_failure(CompositionFailureKind::Contradictory);
      return append_check_results(*failure.check_results, own_results_stage(failure.variant),
                                  services, verifications);
    case FailureTreatment::DiagnosticList:
    case FailureTreatment::Boxed: {
      // Only the JSON of these results is kept, in the verifications array. The diagnostics they
      // yield are not passed on; the failure's own list or box supplies those returned.
      if (failure.check_results) {
        QUELT_RETURN_IF_ERROR(append_check_results(*failure.check_results,
                                                   own_results_stage(failure.variant), services,
                                                   verifications));
      }
      if (treatment == FailureTreatment::DiagnosticList) {
        const auto& list = failure_payload<payload::Diagnostics>(failure).diagnostics;
        // An empty list would leave a failed run without any explanation, so it is refused.
        if (list.empty()) return composition_failure(CompositionFailureKind::NoReportForm);
        return list;
      }
      std::optional<DiagnosticBox> box = failure_box(failure, services);
      if (!box) return composition_failure(CompositionFailureKind::NoReportForm);
      // The box is not shown directly: the services decide which diagnostic represents it and may
      // fail, and that failure is returned as it is.
      QUELT_ASSIGN_OR_RETURN(Diagnostic shown, services.report_diagnostic_of_box(*box));
      return std::vector<Diagnostic>{std::move(shown)};
    }
    case FailureTreatment::Unreportable:
      break;
  }
  return composition_failure(CompositionFailureKind::NoReportForm);
}

}  // namespace

std::expected<std::vector<Diagnostic>, CompositionFailure> run_failure_diagnostics(
    const PreparedRun& prepared, const RunResult& run, const RunFailure& failure,
    const ObservationMap& observations, RunOutcomeServices& services, JsonArray& verifications) {
  // This test has to come before the treatment. The table lists 6 as Boxed, but failure_box has no
  // case for it, so a project call going that way would end as NoReportForm.
  if (failure.variant == 6) {
    return project_call_failure_diagnostics(prepared, run, failure, observations, services,
                                            verifications);
  }
  FailureTreatment treatment = failure_treatment(failure);
  // Refused before any check result is encoded, so the verifications array is still untouched.
  if (treatment == FailureTreatment::Unreportable) {
    return composition_failure(CompositionFailureKind::NoReportForm);
  }
  // The checks judged before the run failed: a failing one of error
  // severity is reported with the failure, ahead of it, as the run met it.
  std::vector<Diagnostic> diagnostics;
  if (!run.verification_results.empty()) {
    QUELT_ASSIGN_OR_RETURN(diagnostics,
                           append_check_results(run.verification_results,
                                                VerificationStage::Verification, services,
                                                verifications));
  }
  // Runs after the earlier results were appended, which gives the verifications array the same
  // order as the diagnostics: earlier checks first, then the failure's own.
  QUELT_ASSIGN_OR_RETURN(std::vector<Diagnostic> own,
                         own_failure_diagnostics(prepared, failure, treatment, services,
                                                 verifications));
  std::move(own.begin(), own.end(), std::back_inserter(diagnostics));
  return diagnostics;
}

Diagnostic arithmetic_failure_diagnostic(const ArithmeticFailure& failure,
                                         std::string_view spec_path, std::string_view expression) {
  // Indexed by the position of the alternative in ArithmeticFailure, so the order here must follow
  // the order there. Index 1 gives DivisionByZero and index 5 InvalidProbability; swapping two
  // entries would compile and mislabel failures.
  static constexpr std::array<DiagnosticKind, 6> kKinds = {
      DiagnosticKind::IntegerOverflow, DiagnosticKind::DivisionByZero,
      DiagnosticKind::SqrtOfNegative,  DiagnosticKind::LnOfNonpositive,
      DiagnosticKind::InvalidPower,    DiagnosticKind::InvalidProbability};
  Diagnostic diagnostic = new_diagnostic_at_path(kKinds[failure.index()], spec_path);
  diagnostic.context =
      build_expression_failure_context(EvaluationCause{evaluation_cause::Arithmetic{failure}},
                                       expression);
  return diagnostic;
}

Diagnostic partition_refusal_diagnostic(const std::optional<std::string>& spec_path) {
  Diagnostic diagnostic = new_failure_diagnostic(FailureStep::Execute, FailureCode::PartitionGlobal);
  // The path is optional; without one the diagnostic is still produced, just with no path added.
  if (spec_path) diagnostic.spec_paths.push_back(*spec_path);
  return diagnostic;
}

Diagnostic limit_refusal_diagnostic(const LimitRecord& limit) {
  return limit_failure_diagnostic(limit, FailureStep::Execute, FailureCode::ExecutionLimit);
}

// None means the payload cannot be told truthfully: an unknown sub kind, a count that contradicts
// the failure, or a value or byte of the wrong kind. failure_box passes this on, and the run ends
// as NoReportForm.
std::optional<Diagnostic> value_failure_diagnostic(const payload::Value& failure) {
  switch (failure.sub_kind) {
    case 15: {
      // Several values means at least two. A count of 0 or 1 would make the message false, so it
      // is declined; sub kinds 11 and 14 apply the same rule.
      if (failure.count < 2) return std::nullopt;
      Diagnostic diagnostic = value_diagnostic(DiagnosticKind::DatasetMultipleValues,
                                               failure.spec_path);
      diagnostic.with("identifier", json_string_value(failure.first))
          .with("value_count", JsonValue::number(Number::from_uint(failure.count)));
      return diagnostic;
    }
    case 12: {
      // An unmatched key has no count to check, so this sub kind always yields a diagnostic.
      Diagnostic diagnostic = value_diagnostic(DiagnosticKind::LookupUnmatchedKey,
                                               failure.spec_path);
      diagnostic.with("dataset", json_string_value(failure.first))
          .with("intermediate", json_string_value(failure.second));
      return diagnostic;
    }
    case 11: {
      if (failure.count < 2) return std::nullopt;
      Diagnostic diagnostic = value_diagnostic(DiagnosticKind::DatasetMultipleMatches,
                                               failure.spec_path);
      diagnostic.with("dataset", json_string_value(failure.first))
          .with("intermediate", json_string_value(failure.second))
          .with("match_count", JsonValue::number(Number::from_uint(failure.count)));
      return diagnostic;
    }
    case 14: {
      if (failure.count < 2) return std::nullopt;
      std::string date;
      // The ambiguity is reported at a date, so only the two calendar types are accepted, each
      // with its own text form. Any other value is declined before a diagnostic is begun.
      if (const auto* day = std::get_if<CalendarDate>(&failure.value)) {
        date = format_iso_date(*day);
      } else if (const auto* moment = std::get_if<DateTime>(&failure.value)) {
        date = format_iso_datetime(*moment);
      } else {
        return std::nullopt;
      }
      Diagnostic diagnostic = value_diagnostic(DiagnosticKind::DatasetBaselineAmbiguity,
                                               failure.spec_path);
      diagnostic.with("column", json_string_value(failure.first))
          .with("operation", json_string_value("baseline_flag"))
          .with("date", JsonValue::string(std::move(date)))
          .with("match_count", JsonValue::number(Number::from_uint(failure.count)));
      return diagnostic;
    }
    case 27: {
      std::optional<std::string_view> reducer = reducer_byte_name(failure.reducer);
      std::optional<std::string_view> actual = value_kind_byte_name(failure.actual_kind);
      // The diagnostic says a numeric input was expected, so int and float as the actual kind
      // would contradict it. Reducer 4 with kind 0 reads as MEAN given str and is reported;
      // reducer 4 with kind 1 is int and is declined.
      if (!reducer || !actual || *actual == "int" || *actual == "float") return std::nullopt;
      Diagnostic diagnostic = value_diagnostic(DiagnosticKind::DatasetReductionInputType,
                                               failure.spec_path);
      diagnostic.with("expression", json_string_value(failure.first))
          .with("reducer", json_string_value(*reducer))
          .with("source", json_string_value(failure.second))
          .with("expected", json_string_value("numeric"))
          .with("actual", json_string_value(*actual));
      return diagnostic;
    }
    default:
      return std::nullopt;
  }
}

std::expected<Diagnostic, std::uint32_t> call_failure_diagnostic(
    std::span<const std::string_view> key_names, const ProjectCallRecord& call,
    const ObservationEntry* observation, RunOutcomeServices& services) {
  // Nothing is interpreted here: the error number goes back as the service gave it, and
  // project_call_failure_diagnostics assigns its meaning.
  return services.call_argument_diagnostic(call, key_names, observation);
}

// The item must be the one inside the run, since the map is keyed by address and an equal copy is
// not found. The returned pointer leads into the map and is valid only while that entry exists.
const ObservationEntry* find_observation(const ObservationMap& observations,
                                         const ActivationItem& item) {
  // The same status test collect_activation_items applies to a failed call's item, so an item left
  // out there is not looked up here.
  if (!admitted_activation_status(item.status)) return nullptr;
  auto found = observations.find(&item);
  return found == observations.end() ? nullptr : &found->second;
}

// The byte is the position in the table, so the order is part of its meaning: 0 is SUM, 13 is
// GEOMEAN, and 14 or more has no name.
std::optional<std::string_view> reducer_byte_name(std::uint8_t reducer) {
  static constexpr std::array<std::string_view, 14> kReducers = {
      "SUM",    "COUNT", "MIN", "MAX", "MEAN",     "ONLY",   "STR_JOIN",
      "MEDIAN", "Q1",    "Q3",  "QUANTILE", "STDDEV", "VARIANCE", "GEOMEAN"};
  if (reducer >= kReducers.size()) return std::nullopt;
  return kReducers[reducer];
}

// Also indexed by position: 3 gives bool and 6 gives none. value_failure_diagnostic compares the
// names int and float as text, so renaming either here would let numeric kinds pass its test.
std::optional<std::string_view> value_kind_byte_name(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 6> kKinds = {"str",  "int",  "float",
                                                             "bool", "date", "datetime"};
  if (kind >= kKinds.size()) return std::nullopt;
  return kKinds[kind];
}

}  // namespace quelt
