/*
 * Turns the failure that ended an execution into a RunFailure: a variant number, a payload that
 * fits it and, for failed checks, the results reached. run_failure_of_execution offers the cause
 * to four converters in turn; each answers nothing for kinds it doesn't handle, and
 * engine_run_failure takes whatever is left, so there is always an answer. Where a failure has a
 * row key, most converters pair its values with the caller's key names into a JSON companion that
 * tells the user which row is meant. run_finish_of_execution wraps this and gives the findings
 * when the execution succeeded.
 */
#include "core/specification_run/outcome/execution_run_failure.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/conversion/value_json.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/odm_source/source_problem.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification_run/run_result.h"

namespace quelt {
namespace {

namespace cause_of = execution_failure;
namespace run_payload = run_failure_payload;

// The run-failure variants this conversion writes, by what they carry.
enum class ExecutionFailureVariant : std::uint8_t {
  // These numbers go into RunFailure as they stand, so renumbering an entry changes what a reader
  // of the failure sees. 1, 7 and 27 are not used here.
  Diagnostic = 0,
  Findings = 2,
  DiagnosticWithCompanion = 3,
  CheckDiagnostic = 4,
  ProjectFunction = 5,
  ProjectCall = 6,
  HandlerUnavailable = 8,
  MultipleMatches = 9,
  Unmatched = 10,
  RelationFieldRead = 11,
  BaselineAmbiguity = 12,
  MultipleValues = 13,
  CheckRefusal = 14,
  CheckExpression = 15,
  Expression = 16,
  Limit = 17,
  InputLimit = 18,
  PathLimit = 19,
  Internal = 20,
  Representation = 21,
  Capacity = 22,
  TableLimit = 23,
  FieldRead = 24,
  ReductionInput = 25,
  AggregateArithmetic = 26,
  OutputKeys = 28,
  Verification = 29,
  KeyColumns = 30,
  Stopped = 31,
  PartitionRefused = 32,
};

// The value-failure sub-kinds that have a diagnostic of their own.
enum class ValueFailureKind : std::uint8_t {
  // A numbering apart from ExecutionFailureVariant, though the names overlap: Unmatched is 12 here
  // and 10 there, where 12 means BaselineAmbiguity. Both numbers end up in the same RunFailure,
  // one as its variant and one as the payload's sub_kind.
  MultipleMatches = 11,
  Unmatched = 12,
  BaselineAmbiguity = 14,
  MultipleValues = 15,
  ReductionInput = 27,
};

// The RunFailures of this conversion are all built here. `results` stays empty except for the
// check failures, which pass what they reached.
RunFailure execution_run_failure_with(ExecutionFailureVariant variant, RunFailurePayload content,
                                      std::optional<CheckResults> results = std::nullopt) {
  return RunFailure{static_cast<std::uint8_t>(variant), std::move(content), std::move(results)};
}

// {"keys": [{name: value, ...}]}: the one key object of a companion.
JsonValue execution_companion_keys(JsonObject named) {
  // Both callers make sure `named` has at least one entry, so the array holds one object that
  // isn't empty.
  JsonArray keys;
  keys.push_back(JsonValue::object(std::move(named)));
  return JsonValue::array(std::move(keys));
}

// {"keys": [{name: value, ...}]} for a complete row key, and "row" for a
// source row; none when there is nothing to say.
std::optional<JsonObject> execution_row_companion(const std::optional<RowKey>& row_key,
                                                  std::optional<std::uint64_t> row,
                                                  std::span<const std::string> key_names) {
  JsonObject companion;
  // Names and values are paired by position, so a key whose length differs from the names is left
  // out whole rather than labelled wrongly. With names A and B, a key of two values gives one
  // object with both, and a key of one value gives no "keys" at all.
  if (row_key && !row_key->empty() && row_key->size() == key_names.size()) {
    JsonObject named;
    for (std::size_t position = 0; position < key_names.size(); ++position) {
      named.insert(key_names[position], value_to_json((*row_key)[position]));
    }
    companion.insert("keys", execution_companion_keys(std::move(named)));
  }
  // Written whether or not there are keys, and with the number as given, without shifting its
  // base.
  if (row) companion.insert("row", JsonValue::number(Number::from_uint(*row)));
  // Answering nothing here lets the failure go without a companion instead of with an empty
  // object.
  if (companion.empty()) return std::nullopt;
  return companion;
}

// The same for the group a failure belongs to: its group_by names and
// values; none for a failure outside any group.
std::optional<JsonObject> execution_group_companion(
    std::span<const std::pair<std::string, OwnedCell>> group) {
  if (group.empty()) return std::nullopt;
  JsonObject named;
  // Here the names travel with their values, so no length has to be compared as for a row key.
  for (const auto& [name, value] : group) named.insert(name, value_to_json(value));
  JsonObject companion;
  companion.insert("keys", execution_companion_keys(std::move(named)));
  return companion;
}

// The variant stays DiagnosticWithCompanion even when the companion turns out empty, so a reader
// must still test for it.
RunFailure execution_boxed_with_companion(Diagnostic diagnostic,
                                          const std::optional<RowKey>& row_key,
                                          std::optional<std::uint64_t> row,
                                          std::span<const std::string> key_names) {
  return execution_run_failure_with(
      ExecutionFailureVariant::DiagnosticWithCompanion,
      DiagnosticBox{std::move(diagnostic), execution_row_companion(row_key, row, key_names)});
}

// An expression failure names its row through the companion; a failure of a
// field read nested in the expression is that read's own failure.
RunFailure evaluation_run_failure(const EvaluationFailure& evaluation,
                                  const std::optional<RowKey>& row_key,
                                  std::optional<std::uint64_t> row,
                                  std::span<const std::string> key_names) {
  EvaluationDiagnostic built = build_evaluation_diagnostic(evaluation);
  // `built` is local, so its diagnostic can be moved out rather than copied.
  if (auto* diagnostic = std::get_if<Diagnostic>(&built)) {
    return execution_boxed_with_companion(std::move(*diagnostic), row_key, row, key_names);
  }
  // Without a diagnostic the evaluation failure itself is the payload, and the row key and row
  // number are not passed on.
  return execution_run_failure_with(ExecutionFailureVariant::Expression,
                                    run_payload::Evaluation{evaluation});
}

// Fills the parts that the value failures share. What `spec_path`, `first` and `second` hold
// depends on the kind: a relation, its dataset and its intermediate for match failures, but an
// aggregate, its expression and its source for a reduction's input. Fields such as `value`,
// `reducer` and `actual_kind` are left for the caller to set.
run_payload::Value execution_value_failure(ValueFailureKind kind, std::string spec_path,
                                           std::string first, std::string second,
                                           std::uint64_t count,
                                           const std::optional<RowKey>& row_key,
                                           std::span<const std::string> key_names) {
  run_payload::Value value;
  value.sub_kind = static_cast<std::uint8_t>(kind);
  value.spec_path = std::move(spec_path);
  value.first = std::move(first);
  value.second = std::move(second);
  value.count = count;
  // A value failure is placed by its row key and never by a row number.
  value.companion = execution_row_companion(row_key, std::nullopt, key_names);
  return value;
}

// Passes on the enumerator's own number in eight bits, so the order of LimitResource is part of
// what a reader of the failure relies on.
std::uint8_t execution_limit_resource_code(LimitResource resource) {
  return static_cast<std::uint8_t>(resource);
}

// Failures that carry a diagnostic or an evaluation failure, with the row
// they name where there is one.
std::optional<RunFailure> diagnostic_run_failure(const ExecutionFailure& cause,
                                                 std::span<const std::string> key_names) {
  using V = ExecutionFailureVariant;
  // This diagnostic goes out as it is, without a companion, because the failure brings no row with
  // it here.
  if (const auto* f = std::get_if<cause_of::DiagnosticFailure>(&cause)) {
    return execution_run_failure_with(V::Diagnostic, DiagnosticBox{f->diagnostic, std::nullopt});
  }
  if (const auto* f = std::get_if<cause_of::Findings>(&cause)) {
    return execution_run_failure_with(V::Findings, run_payload::Diagnostics{f->diagnostics});
  }
  if (const auto* f = std::get_if<cause_of::Cell>(&cause)) {
    return execution_boxed_with_companion(f->diagnostic, f->row_key, std::nullopt, key_names);
  }
  // A condition is placed by its row number and has no key to give, while the expression failure
  // below has a key and no number.
  if (const auto* f = std::get_if<cause_of::Condition>(&cause)) {
    return evaluation_run_failure(f->failure, std::nullopt, f->row, key_names);
  }
  if (const auto* f = std::get_if<cause_of::Expression>(&cause)) {
    return evaluation_run_failure(f->failure, f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<cause_of::Conversion>(&cause)) {
    // The key names the output row; the frame row the check read is no
    // number a user could find.
    return execution_boxed_with_companion(f->diagnostic, f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<cause_of::Callback>(&cause)) {
    // The record takes the key's values without their names, so `key_names` plays no part. A call
    // that failed without a row key gets an empty one.
    ProjectCallRecord call{std::string(), f->function, f->row_key.value_or(RowKey{}), f->reason};
    return execution_run_failure_with(V::ProjectCall,
                                      run_payload::ProjectCall{std::move(call), std::nullopt});
  }
  if (const auto* f = std::get_if<cause_of::AggregateArithmetic>(&cause)) {
    // The six arithmetic kinds are catalogued; the reduction's text is all
    // that is known of their operands.
    if (!f->kind) {
      run_payload::EvaluationRefusal refusal;
      refusal.sub_kind = 255;  // a reduction failure with no catalogued kind
      refusal.expression = f->reason;
      return execution_run_failure_with(V::AggregateArithmetic, std::move(refusal));
    }
    // The kind is known to be set here, since the branch above returned for a missing one. The
    // aggregate serves as the diagnostic's path, and the reduction's text goes along as "reason".
    Diagnostic diagnostic = new_diagnostic_at_path(*f->kind, f->aggregate);
    diagnostic.with("reason", json_string_value(f->reason));
    return execution_boxed_with_companion(std::move(diagnostic), f->row_key, std::nullopt,
                                          key_names);
  }
  // The cast takes the RecordsNotUnique base of the failure, which is what the problem is built
  // from. The `derivation` flag is not part of that base and is turned into the phase.
  if (const auto* f = std::get_if<cause_of::OdmNotUnique>(&cause)) {
    source_problem::NotUnique problem{
        static_cast<const source_problem::RecordsNotUnique&>(*f),
        f->derivation ? OdmTablePhase::Derivation : OdmTablePhase::RowConstruction};
    return execution_boxed_with_companion(
        source_problem_diagnostic(SourceProblem{std::move(problem)}), f->row_key, std::nullopt,
        key_names);
  }
  // Nothing here means that the cause is of another kind, not that there was no failure; the
  // caller goes on to the next converter.
  return std::nullopt;
}

// Failures of a value: too many or no matches, ties, several values, a
// reduction's input.
std::optional<RunFailure> value_run_failure(const ExecutionFailure& cause,
                                            std::span<const std::string> key_names) {
  using V = ExecutionFailureVariant;
  if (const auto* f = std::get_if<cause_of::MultipleMatches>(&cause)) {
    return execution_run_failure_with(
        V::MultipleMatches,
        execution_value_failure(ValueFailureKind::MultipleMatches, f->relation, f->dataset,
                                f->intermediate, f->count, f->row_key, key_names));
  }
  // The count is 0 because no record matched, where the failure above gives how many did.
  if (const auto* f = std::get_if<cause_of::Unmatched>(&cause)) {
    return execution_run_failure_with(
        V::Unmatched, execution_value_failure(ValueFailureKind::Unmatched, f->relation, f->dataset,
                                              f->intermediate, 0, f->row_key, key_names));
  }
  // Passes no row key, so the shared helper leaves the companion empty and it can be set from the
  // group below.
  if (const auto* f = std::get_if<cause_of::BaselineAmbiguity>(&cause)) {
    run_payload::Value value =
        execution_value_failure(ValueFailureKind::BaselineAmbiguity, f->operation, f->column,
                                std::string(), f->match_count, std::nullopt, key_names);
    value.value = f->date;
    // The tie is within one group of the baseline's partition: its key
    // values say which.
    value.companion = execution_group_companion(f->key);
    return execution_run_failure_with(V::BaselineAmbiguity, std::move(value));
  }
  // There is no third text for this kind, so `second` stays empty. The count is the number the
  // failure recorded.
  if (const auto* f = std::get_if<cause_of::MultipleValues>(&cause)) {
    return execution_run_failure_with(
        V::MultipleValues,
        execution_value_failure(ValueFailureKind::MultipleValues, f->label, f->field, std::string(),
                                f->count, f->row_key, key_names));
  }
  // Has neither row nor group to name, so its companion stays empty. The reducer and the kind of
  // value it met are added after the shared fields.
  if (const auto* f = std::get_if<cause_of::ReductionInput>(&cause)) {
    run_payload::Value value =
        execution_value_failure(ValueFailureKind::ReductionInput, f->aggregate, f->expression,
                                f->source, 0, std::nullopt, key_names);
    value.reducer = f->reducer;
    value.actual_kind = static_cast<std::uint8_t>(f->kind);
    return execution_run_failure_with(V::ReductionInput, std::move(value));
  }
  return std::nullopt;
}

// Failures of the checks, each with the results reached so far.
std::optional<RunFailure> check_run_failure(const ExecutionFailure& cause) {
  using V = ExecutionFailureVariant;
  // The results are copied along with the payload, so a check that ends the run doesn't take the
  // earlier checks' results with it.
  if (const auto* f = std::get_if<cause_of::CheckDiagnostic>(&cause)) {
    return execution_run_failure_with(V::CheckDiagnostic,
                                      DiagnosticBox{f->diagnostic, std::nullopt}, f->results);
  }
  if (const auto* f = std::get_if<cause_of::CheckRefusal>(&cause)) {
    return execution_run_failure_with(
        V::CheckRefusal, run_payload::VerificationDeclaration{f->check, f->text, f->code},
        f->results);
  }
  if (const auto* f = std::get_if<cause_of::CheckExpression>(&cause)) {
    return execution_run_failure_with(V::CheckExpression, run_payload::Evaluation{f->failure},
                                      f->results);
  }
  // This kind and the next have no payload of their own: the variant and the results are all that
  // a reader gets.
  if (const auto* f = std::get_if<cause_of::OutputKeys>(&cause)) {
    return execution_run_failure_with(V::OutputKeys, run_payload::None{}, f->results);
  }
  if (const auto* f = std::get_if<cause_of::Verification>(&cause)) {
    return execution_run_failure_with(V::Verification, run_payload::None{}, f->results);
  }
  return std::nullopt;
}

// A limit reached, and the limit forms of table and key-column failures.
std::optional<RunFailure> limit_run_failure(const ExecutionFailure& cause) {
  using V = ExecutionFailureVariant;
  // The three limit forms share one payload and differ in its last two places: the input is given
  // for InputLimit alone, and the specification paths for PathLimit alone.
  if (const auto* f = std::get_if<cause_of::Limit>(&cause)) {
    return execution_run_failure_with(
        V::Limit,
        run_payload::Limit{
            execution_limit_resource_code(f->resource), f->limit, f->actual, std::nullopt, {}});
  }
  if (const auto* f = std::get_if<cause_of::InputLimit>(&cause)) {
    return execution_run_failure_with(
        V::InputLimit,
        run_payload::Limit{
            execution_limit_resource_code(f->resource), f->limit, f->actual, f->input, {}});
  }
  if (const auto* f = std::get_if<cause_of::PathLimit>(&cause)) {
    return execution_run_failure_with(
        V::PathLimit, run_payload::Limit{execution_limit_resource_code(f->resource), f->limit,
                                         f->actual, std::nullopt, f->spec_paths});
  }
  // Carries the resource and the limit but no actual amount, unlike the limit forms above.
  if (const auto* f = std::get_if<cause_of::Table>(&cause)) {
    // Tag 14 is the limit form of a table failure.
    return execution_run_failure_with(V::TableLimit,
                                      run_payload::Nested{14, f->resource, f->limit});
  }
  // Both conditions are needed, because `limit` is read through in the branch. A refusal whose
  // reason is Limit but which holds none takes the general form below.
  if (const auto* f = std::get_if<cause_of::KeyColumns>(&cause)) {
    // Tags 0 and 1 are the limit forms of a key-column refusal.
    if (f->reason == cause_of::KeyColumns::Reason::Limit && f->limit) {
      return execution_run_failure_with(
          V::KeyColumns, run_payload::Nested{0, f->limit->resource, f->limit->limit});
    }
    // Tag 2 marks a refusal that is not a limit, so the empty text and the 0 carry no information.
    return execution_run_failure_with(V::KeyColumns, run_payload::Nested{2, std::string(), 0});
  }
  return std::nullopt;
}

// The engine's refusals and stops, which carry nothing further; anything
// else (internal, frames that do not fit together, or an input the driver
// did not hand over) is the engine's own fault, which no diagnostic of the
// specification explains.
RunFailure engine_run_failure(const ExecutionFailure& cause) {
  using V = ExecutionFailureVariant;
  if (const auto* f = std::get_if<cause_of::PartitionRefused>(&cause)) {
    return execution_run_failure_with(V::PartitionRefused, run_payload::Partition{f->stage});
  }
  // Whether the failure has an input decides the variant, but the input itself is not passed on.
  if (const auto* f = std::get_if<cause_of::FieldRead>(&cause)) {
    return execution_run_failure_with(f->input ? V::RelationFieldRead : V::FieldRead,
                                      run_payload::None{});
  }
  if (std::holds_alternative<cause_of::ProjectFunction>(cause)) {
    return execution_run_failure_with(V::ProjectFunction, run_payload::None{});
  }
  if (std::holds_alternative<cause_of::HandlerUnavailable>(cause)) {
    return execution_run_failure_with(V::HandlerUnavailable, run_payload::None{});
  }
  if (std::holds_alternative<cause_of::Representation>(cause)) {
    return execution_run_failure_with(V::Representation, run_payload::None{});
  }
  if (std::holds_alternative<cause_of::Capacity>(cause)) {
    return execution_run_failure_with(V::Capacity, run_payload::None{});
  }
  if (std::holds_alternative<cause_of::Stopped>(cause)) {
    return execution_run_failure_with(V::Stopped, run_payload::None{});
  }
  // Also takes an alternative added to ExecutionFailure without a branch in one of these
  // converters: it compiles and is reported as Internal.
  return execution_run_failure_with(V::Internal, run_payload::None{});
}
}  // namespace

// `key_names` must be in the order of the row keys' values, since the two are matched by position.
RunFailure run_failure_of_execution(const ExecutionError& error,
                                    std::span<const std::string> key_names) {
  const ExecutionFailure& cause = error.failure();
  // The four converters test for different alternatives, so their order among themselves doesn't
  // change the answer. engine_run_failure must come last because it answers for any cause.
  if (std::optional<RunFailure> failure = diagnostic_run_failure(cause, key_names)) {
    return *std::move(failure);
  }
  if (std::optional<RunFailure> failure = value_run_failure(cause, key_names)) {
    return *std::move(failure);
  }
  if (std::optional<RunFailure> failure = check_run_failure(cause)) return *std::move(failure);
  if (std::optional<RunFailure> failure = limit_run_failure(cause)) return *std::move(failure);
  return engine_run_failure(cause);
}

RunFinish run_finish_of_execution(const ExecutionResult& result,
                                  std::span<const std::string> key_names) {
  // A successful execution finishes with its findings. After a failure the findings beside the
  // outcome are not passed on, and error() may be read because the outcome holds no value.
  if (result.outcome) return result.findings;
  return run_failure_of_execution(result.outcome.error(), key_names);
}

}  // namespace quelt
