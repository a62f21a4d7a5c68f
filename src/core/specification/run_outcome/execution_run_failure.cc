/*
 * Turns the error of a plan execution into the RunFailure a run ends with. run_finish_of_execution
 * is the entry for a whole result and calls run_failure_of_execution only when the outcome holds
 * an error. That function finds which failure the error holds and picks a variant number and a
 * payload for it. Failures tied to a row also get a small JSON companion that names the row by its
 * output keys or its source row number, and check failures carry the check results along.
 */
#include "core/specification/run_outcome/execution_run_failure.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/conversion/value_json.h"
#include "core/dataset/columnar/execution_error.h"
#include "core/dataset/columnar/plan_execution.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/odm_source/source_problem.h"
#include "core/source_decoding/source_diagnostic.h"
#include "core/specification_run/run_result.h"

namespace quelt {
namespace {

namespace failure = execution_failure;
namespace payload = run_failure_payload;

// The run-failure variants this conversion writes, by what they carry.
enum class ExecutionFailureVariant : std::uint8_t {
  // These numbers go into RunFailure as they are, so a changed value changes the result its
  // readers see. They are set by hand and have gaps: 1, 7 and 27 are not produced here.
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
  // A separate numbering from the variants above, written to the payload's sub_kind: an Unmatched
  // failure has variant 10 and sub-kind 12, so the two enums cannot stand in for each other.
  MultipleMatches = 11,
  Unmatched = 12,
  BaselineAmbiguity = 14,
  MultipleValues = 15,
  ReductionInput = 27,
};

// Most callers leave `results` out; the check, output key and verification failures pass theirs
// on.
RunFailure run_failure_with(ExecutionFailureVariant variant, RunFailurePayload content,
                            std::optional<CheckResults> results = std::nullopt) {
  return RunFailure{static_cast<std::uint8_t>(variant), std::move(content), std::move(results)};
}

// {"keys": [{name: value, ...}]} for a complete row key, and "row" for a
// source row; none when there is nothing to say.
std::optional<JsonObject> row_companion(const std::optional<RowKey>& row_key,
                                        std::optional<std::uint64_t> row,
                                        std::span<const std::string> key_names) {
  // Key values are paired with names by position, so a key whose length differs from the names is
  // left out whole rather than mislabelled. With names {"A", "B"} and key (x, 3) the companion is
  // {"keys": [{"A": x, "B": 3}]}.
  JsonObject companion;
  if (row_key && !row_key->empty() && row_key->size() == key_names.size()) {
    JsonObject named;
    for (std::size_t position = 0; position < key_names.size(); ++position) {
      named.insert(key_names[position], value_to_json((*row_key)[position]));
    }
    JsonArray keys;
    keys.push_back(JsonValue::object(std::move(named)));
    companion.insert("keys", JsonValue::array(std::move(keys)));
  }
  // Tests for presence and not for value, so source row 0 is still written.
  if (row) companion.insert("row", JsonValue::number(Number::from_uint(*row)));
  if (companion.empty()) return std::nullopt;
  return companion;
}

// The variant is DiagnosticWithCompanion even when the key and the row are both missing and the
// box holds no companion.
RunFailure boxed_with_companion(Diagnostic diagnostic, const std::optional<RowKey>& row_key,
                                std::optional<std::uint64_t> row,
                                std::span<const std::string> key_names) {
  return run_failure_with(ExecutionFailureVariant::DiagnosticWithCompanion,
                          DiagnosticBox{std::move(diagnostic), row_companion(row_key, row, key_names)});
}

// An expression failure names its row through the companion; a failure of a
// field read nested in the expression is that read's own failure.
RunFailure evaluation_run_failure(const EvaluationFailure& evaluation,
                                  const std::optional<RowKey>& row_key,
                                  std::optional<std::uint64_t> row,
                                  std::span<const std::string> key_names) {
  // Two results are possible: a diagnostic, which goes out with the row companion, or something
  // else, in which case the original evaluation failure is copied into the payload and the row is
  // not named.
  EvaluationDiagnostic built = build_evaluation_diagnostic(evaluation);
  if (auto* diagnostic = std::get_if<Diagnostic>(&built)) {
    return boxed_with_companion(std::move(*diagnostic), row_key, row, key_names);
  }
  return run_failure_with(ExecutionFailureVariant::Expression, payload::Evaluation{evaluation});
}

// What `first`, `second` and `count` hold depends on the kind: a relation and a dataset for
// MultipleMatches, a label and a field for MultipleValues. Callers without a count pass 0, and
// those without a row key pass nullopt, which leaves the companion empty. No source row is ever
// named here.
payload::Value value_failure(ValueFailureKind kind, std::string spec_path, std::string first,
                             std::string second, std::uint64_t count,
                             const std::optional<RowKey>& row_key,
                             std::span<const std::string> key_names) {
  payload::Value value;
  value.sub_kind = static_cast<std::uint8_t>(kind);
  value.spec_path = std::move(spec_path);
  value.first = std::move(first);
  value.second = std::move(second);
  value.count = count;
  value.companion = row_companion(row_key, std::nullopt, key_names);
  return value;
}

// The code is the enumerator's own number, so reordering LimitResource would change the codes in
// the failures.
std::uint8_t limit_resource_code(LimitResource resource) { return static_cast<std::uint8_t>(resource); }

}  // namespace

// A variant holds one alternative at a time, so at most one branch below applies and their order
// does not affect the result. An alternative without a branch compiles and ends as Internal, so a
// new kind of failure needs its branch added here. The error is const, and what the failure needs
// is copied out of it.
RunFailure run_failure_of_execution(const ExecutionError& error,
                                    std::span<const std::string> key_names) {
  using V = ExecutionFailureVariant;
  const ExecutionFailure& cause = error.failure();
  if (const auto* f = std::get_if<failure::DiagnosticFailure>(&cause)) {
    return run_failure_with(V::Diagnostic, DiagnosticBox{f->diagnostic, std::nullopt});
  }
  if (const auto* f = std::get_if<failure::Findings>(&cause)) {
    return run_failure_with(V::Findings, payload::Diagnostics{f->diagnostics});
  }
  if (const auto* f = std::get_if<failure::Cell>(&cause)) {
    return boxed_with_companion(f->diagnostic, f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<failure::CheckDiagnostic>(&cause)) {
    // The results go beside the payload, so the outcome of the checks is still available with the
    // failure.
    return run_failure_with(V::CheckDiagnostic, DiagnosticBox{f->diagnostic, std::nullopt}, f->results);
  }
  if (const auto* f = std::get_if<failure::Condition>(&cause)) {
    // A condition is located by its source row and an expression, below, by its output row key;
    // each passes nullopt for the other.
    return evaluation_run_failure(f->failure, std::nullopt, f->row, key_names);
  }
  if (const auto* f = std::get_if<failure::Expression>(&cause)) {
    return evaluation_run_failure(f->failure, f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<failure::Conversion>(&cause)) {
    // The key names the output row; the frame row the check read is no
    // number a user could find.
    return boxed_with_companion(f->diagnostic, f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<failure::Callback>(&cause)) {
    // A call with no row key is recorded with an empty key. The key stays inside the record as
    // values and is not turned into a named companion.
    ProjectCallRecord call{std::string(), f->function, f->row_key.value_or(RowKey{}), f->reason};
    return run_failure_with(V::ProjectCall, payload::ProjectCall{std::move(call), std::nullopt});
  }
  if (const auto* f = std::get_if<failure::MultipleMatches>(&cause)) {
    return run_failure_with(V::MultipleMatches,
                            value_failure(ValueFailureKind::MultipleMatches, f->relation, f->dataset,
                                          f->intermediate, f->count, f->row_key, key_names));
  }
  if (const auto* f = std::get_if<failure::Unmatched>(&cause)) {
    return run_failure_with(V::Unmatched,
                            value_failure(ValueFailureKind::Unmatched, f->relation, f->dataset,
                                          f->intermediate, 0, f->row_key, key_names));
  }
  if (const auto* f = std::get_if<failure::BaselineAmbiguity>(&cause)) {
    // The failure is passed no row key, so its payload has no companion; the date goes into
    // `value` as the extra detail.
    payload::Value value = value_failure(ValueFailureKind::BaselineAmbiguity, f->operation, f->column,
                                         std::string(), f->match_count, std::nullopt, key_names);
    value.value = f->date;
    return run_failure_with(V::BaselineAmbiguity, std::move(value));
  }
  if (const auto* f = std::get_if<failure::MultipleValues>(&cause)) {
    return run_failure_with(V::MultipleValues,
                            value_failure(ValueFailureKind::MultipleValues, f->label, f->field,
                                          std::string(), f->count, f->row_key, key_names));
  }
  if (const auto* f = std::get_if<failure::ReductionInput>(&cause)) {
    // The aggregate stands in the spec path's place, followed by the expression and its source;
    // the reducer and the kind of the value are set afterwards because value_failure has no
    // parameters for them.
    payload::Value value = value_failure(ValueFailureKind::ReductionInput, f->aggregate, f->expression,
                                         f->source, 0, std::nullopt, key_names);
    value.reducer = f->reducer;
    value.actual_kind = static_cast<std::uint8_t>(f->kind);
    return run_failure_with(V::ReductionInput, std::move(value));
  }
  if (const auto* f = std::get_if<failure::AggregateArithmetic>(&cause)) {
    // The six arithmetic kinds are catalogued; the reduction's text is all
    // that is known of their operands.
    if (!f->kind) {
      payload::EvaluationRefusal refusal;
      refusal.sub_kind = 255;  // a reduction failure with no catalogued kind
      refusal.expression = f->reason;
      return run_failure_with(V::AggregateArithmetic, std::move(refusal));
    }
    // With a catalogued kind the result is an ordinary diagnostic at the aggregate's path, under
    // DiagnosticWithCompanion; the AggregateArithmetic variant is used only for the case above.
    Diagnostic diagnostic = new_diagnostic_at_path(*f->kind, f->aggregate);
    diagnostic.with("reason", json_string_value(f->reason));
    return boxed_with_companion(std::move(diagnostic), f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<failure::OdmNotUnique>(&cause)) {
    // The flag decides which phase the diagnostic names: set for a read in a derivation, clear for
    // one while rows are being built.
    source_problem::NotUnique problem{
        f->derivation ? OdmTablePhase::Derivation : OdmTablePhase::RowConstruction,
        f->spec_path, f->item, f->row, f->scope, f->records, f->differ};
    return boxed_with_companion(source_problem_diagnostic(SourceProblem{std::move(problem)}),
                                f->row_key, std::nullopt, key_names);
  }
  if (const auto* f = std::get_if<failure::CheckRefusal>(&cause)) {
    return run_failure_with(V::CheckRefusal, payload::VerificationDeclaration{f->check, f->text, f->code},
                            f->results);
  }
  if (const auto* f = std::get_if<failure::CheckExpression>(&cause)) {
    return run_failure_with(V::CheckExpression, payload::Evaluation{f->failure}, f->results);
  }
  if (const auto* f = std::get_if<failure::OutputKeys>(&cause)) {
    // The payload is empty, here and for Verification; the check results are what the failure
    // carries.
    return run_failure_with(V::OutputKeys, payload::None{}, f->results);
  }
  if (const auto* f = std::get_if<failure::Verification>(&cause)) {
    return run_failure_with(V::Verification, payload::None{}, f->results);
  }
  if (const auto* f = std::get_if<failure::Limit>(&cause)) {
    // The three limit failures share one payload. A plain limit leaves the input and the paths
    // empty, InputLimit fills in the input, and PathLimit fills in the spec paths.
    return run_failure_with(V::Limit, payload::Limit{limit_resource_code(f->resource), f->limit,
                                                     f->actual, std::nullopt, {}});
  }
  if (const auto* f = std::get_if<failure::InputLimit>(&cause)) {
    return run_failure_with(V::InputLimit, payload::Limit{limit_resource_code(f->resource), f->limit,
                                                          f->actual, f->input, {}});
  }
  if (const auto* f = std::get_if<failure::PathLimit>(&cause)) {
    return run_failure_with(V::PathLimit, payload::Limit{limit_resource_code(f->resource), f->limit,
                                                         f->actual, std::nullopt, f->spec_paths});
  }
  if (const auto* f = std::get_if<failure::Table>(&cause)) {
    // Tag 14 is the limit form of a table failure.
    return run_failure_with(V::TableLimit, payload::Nested{14, f->resource, f->limit});
  }
  if (const auto* f = std::get_if<failure::KeyColumns>(&cause)) {
    // Tags 0 and 1 are the limit forms of a key-column refusal.
    if (f->reason == failure::KeyColumns::Reason::Limit && f->limit) {
      return run_failure_with(V::KeyColumns,
                              payload::Nested{0, f->limit->resource, f->limit->limit});
    }
    return run_failure_with(V::KeyColumns, payload::Nested{2, std::string(), 0});
  }
  if (const auto* f = std::get_if<failure::PartitionRefused>(&cause)) {
    return run_failure_with(V::PartitionRefused, payload::Partition{f->stage});
  }
  if (const auto* f = std::get_if<failure::FieldRead>(&cause)) {
    // Only the variant tells the two field reads apart; neither passes on any detail.
    return run_failure_with(f->input ? V::RelationFieldRead : V::FieldRead, payload::None{});
  }
  // This and the branches below test the type alone, since nothing from the failure is passed on.
  if (std::holds_alternative<failure::ProjectFunction>(cause)) {
    return run_failure_with(V::ProjectFunction, payload::None{});
  }
  if (std::holds_alternative<failure::HandlerUnavailable>(cause)) {
    return run_failure_with(V::HandlerUnavailable, payload::None{});
  }
  if (std::holds_alternative<failure::Representation>(cause)) {
    return run_failure_with(V::Representation, payload::None{});
  }
  if (std::holds_alternative<failure::Capacity>(cause)) {
    return run_failure_with(V::Capacity, payload::None{});
  }
  if (std::holds_alternative<failure::Stopped>(cause)) {
    return run_failure_with(V::Stopped, payload::None{});
  }
  // Internal, and an input the driver did not hand over: the engine's own
  // fault, which no diagnostic of the specification explains.
  return run_failure_with(V::Internal, payload::None{});
}

// A successful outcome finishes the run with its findings. For a failed one the finish is built
// from the error and the key names alone, without `findings`. `key_names` should match the row
// keys in length and order, or the failure will not name its row by key.
RunFinish run_finish_of_execution(const ExecutionResult& result,
                                  std::span<const std::string> key_names) {
  if (result.outcome) return result.findings;
  return run_failure_of_execution(result.outcome.error(), key_names);
}

}  // namespace quelt
