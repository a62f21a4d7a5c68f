/*
 * Explains how a dataset run ended, in two forms drawn from the same run state. explain_run_state
 * gives a flat list of diagnostics, while stopped_run_result composes a RunResult for a run that
 * stopped while reading, with its source reads, its ingest failure and the read failures its
 * requests refer to. Both use the same helpers for undecodable inputs, missing ODM keys and
 * refused plans, so a finding reads alike in either form. Positions in the state index the bound
 * specification's inputs and interpretations, so the two have to come from the same run.
 */
#include "application/file_entry/explanation/entry_explanation.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/document_capture_diagnostics.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "adapters/source_decoding/source_failure_diagnostics.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/ast/spec_error.h"
#include "core/conversion/value_json.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/odm_source/source_problem.h"
#include "core/overloaded.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification/plan_error.h"
#include "core/specification_run/outcome/execution_run_failure.h"
#include "core/specification_run/outcome/run_failure_diagnostics.h"

namespace quelt {
namespace {

// The last resort for a failure without an account of its own, and the base to which
// dataset_run_failure_diagnostic adds its reason.
Diagnostic execution_refusal() {
  return new_failure_diagnostic(FailureStep::Execute, FailureCode::ExecutionBoundary);
}

// Each failing check whose kind the catalogue knows, at its identifier.
std::vector<Diagnostic> failing_check_diagnostics(const CheckResults& results) {
  std::vector<Diagnostic> diagnostics;
  // Diagnostics keep the order of the results, and passing checks add none. An empty list is a
  // normal answer: run_failure_explanation then falls back to the refusal, and a finished run has
  // nothing to explain.
  for (const CheckResult& result : results) {
    if (!result.fails()) continue;
    const std::optional<DiagnosticKind> kind = diagnostic_kind_from_code(result.kind);
    if (!kind) continue;
    Diagnostic diagnostic;
    diagnostic.code = *kind;
    // A check with failure_count 2 and total 50 carries failures 2 and total 50, beside the
    // identifier that tells it from other checks of the same kind.
    diagnostic.with("id", JsonValue::string(result.id))
        .with("failures", JsonValue::number(Number::from_uint(result.failure_count)))
        .with("total", JsonValue::number(Number::from_uint(result.total)));
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

// Tries three accounts in turn: the payload's own diagnostics, the failing checks the failure
// carries, and the execution refusal. Payloads without a diagnostic give an empty list and not a
// refusal, because that emptiness is what gives the checks their turn. The result has at least one
// element.
std::vector<Diagnostic> run_failure_explanation(const RunFailure& failure,
                                                std::span<const std::string> key_names) {
  std::vector<Diagnostic> explained = std::visit(
      Overloaded{
          [](const DiagnosticBox& box) { return std::vector<Diagnostic>{box.diagnostic}; },
          [](const run_failure_payload::Diagnostics& list) { return list.diagnostics; },
          [&](const run_failure_payload::ProjectCall& call) {
            // These are views into the caller's strings, which outlive the call below;
            // project_call_failure makes its own copies of the names it keeps.
            const std::vector<std::string_view> names(key_names.begin(), key_names.end());
            return std::vector<Diagnostic>{project_call_failure(call.call, names)};
          },
          // A plan that cannot be cut into the chunks the run asked for
          // names the step that keeps its rows together.
          [](const run_failure_payload::Partition& partition) {
            return std::vector<Diagnostic>{partition_refusal_diagnostic(partition.spec_path)};
          },
          [](const auto&) { return std::vector<Diagnostic>{}; },
      },
      failure.payload);
  // A failed verification is explained by its own failing checks.
  if (explained.empty() && failure.check_results) {
    explained = failing_check_diagnostics(*failure.check_results);
  }
  // Also reached when the failure has check results but none of them yields a diagnostic.
  if (explained.empty()) explained.push_back(execution_refusal());
  return explained;
}

// Declared order matters here: project_call_failure pairs each name with the row key's value at
// the same position.
std::vector<std::string> key_names(const PreparedEntry& entry) {
  std::vector<std::string> names;
  for (const LocatedText& key : entry.specification->specification.keys) names.push_back(key.text);
  return names;
}

// An input named dm gives "input.dm.path".
std::string input_path_of(std::string_view name) { return "input." + std::string(name) + ".path"; }

// Names the input a diagnostic was raised for, where it does not already.
void place_at_input(Diagnostic& diagnostic, std::string_view name) {
  // A diagnostic that already has a spec path keeps it, so a finding placed more exactly is not
  // pulled back to the input's path.
  if (diagnostic.spec_paths.empty()) diagnostic.spec_paths.push_back(input_path_of(name));
  diagnostic.context.insert_vacant(diagnostic.context.locate("dataset"), "dataset", name);
}

// The budget a reader's error exceeded: its `LimitExceeded`, when it is one.
template <typename... Alternatives>
std::optional<LimitExceeded> exceeded_limit(const std::variant<Alternatives...>& error) {
  // The fold asks at compile time whether LimitExceeded is among the alternatives. std::get_if for
  // a type the variant does not list would not compile, so other variants skip the test and give
  // no value.
  if constexpr ((std::is_same_v<Alternatives, LimitExceeded> || ...)) {
    if (const auto* limit = std::get_if<LimitExceeded>(&error)) return *limit;
  }
  return std::nullopt;
}

// The budget a decoding failure exceeded, if any.
std::optional<LimitExceeded> decode_failure_limit(const SourceDecodeFailure& failure) {
  namespace f = source_decode_failure;
  // A limit can sit at different depths: directly in the failure, among the alternatives of a
  // reader's error, or inside a table error. Each lambda unwraps one of these shapes, and the
  // result is empty when the failure has nothing to do with a budget.
  return std::visit(
      Overloaded{
          [](const f::InputLimit& limit) -> std::optional<LimitExceeded> { return limit.limit; },
          [](const f::SchemaLimit& limit) -> std::optional<LimitExceeded> { return limit.limit; },
          [](const f::Read& read) -> std::optional<LimitExceeded> {
            if (const auto* csv = std::get_if<CsvReadError>(&read.error)) {
              return exceeded_limit(*csv);
            }
            // Relies on a read error being either a CSV error or a table error; std::get would
            // throw on a third kind.
            const auto& built = std::get<ColumnTableError>(read.error);
            if (const auto* limit = std::get_if<column_table_error::Limit>(&built)) {
              return limit->limit;
            }
            return std::nullopt;
          },
          [](const auto& other) -> std::optional<LimitExceeded> {
            // Covers the failures whose error member is a variant that exceeded_limit accepts. The
            // requires test removes the call for types without such a member, so a new failure
            // with a variant error is picked up here without a branch of its own.
            if constexpr (requires { exceeded_limit(other.error); }) {
              return exceeded_limit(other.error);
            } else {
              return std::nullopt;
            }
          },
      },
      failure);
}

// The engine's refusal of a decoding failure that is none of the input's
// data, by the reader that failed.
FailureCode decode_refusal_code(const SourceDecodeFailure& failure) {
  namespace f = source_decode_failure;
  // Failures not named here, among them CSV reads, declared types and Dataset-JSON, share
  // SourceBoundary; the reason from decode_failure_cause is what tells them apart.
  if (std::holds_alternative<f::Sas>(failure)) return FailureCode::SasBoundary;
  if (std::holds_alternative<f::Parquet>(failure)) return FailureCode::ParquetBoundary;
  if (std::holds_alternative<f::Odm>(failure) || std::holds_alternative<f::OdmLayout>(failure)) {
    return FailureCode::OdmProjectionBoundary;
  }
  if (std::holds_alternative<f::Ordinal>(failure)) return FailureCode::SourceOrdinalBoundary;
  return FailureCode::SourceBoundary;
}

// What went wrong in a decoding failure that is none of the input's data.
std::string_view decode_failure_cause(const SourceDecodeFailure& failure) {
  namespace f = source_decode_failure;
  // The text becomes the reason of the refusal. It is finer than the code: csv_read, table_build
  // and declared_types all arrive under SourceBoundary. The generic lambda answers for
  // alternatives without a name of their own, so a new one compiles and reads as source_decoding.
  return std::visit(
      Overloaded{
          [](const f::Read& read) -> std::string_view {
            return std::holds_alternative<CsvReadError>(read.error) ? "csv_read" : "table_build";
          },
          [](const f::Types&) -> std::string_view { return "declared_types"; },
          [](const f::Parquet&) -> std::string_view { return "parquet_read"; },
          [](const f::Sas& sas) -> std::string_view {
            return std::holds_alternative<sas_read_error::Internal>(sas.error) ? "sas_reader"
                                                                               : "sas_read";
          },
          [](const f::DatasetJson&) -> std::string_view { return "dataset_json_read"; },
          [](const f::Ordinal&) -> std::string_view { return "ordinal_name"; },
          [](const f::OdmLayout&) -> std::string_view { return "odm_layout"; },
          [](const f::Odm&) -> std::string_view { return "odm_read"; },
          [](const auto&) -> std::string_view { return "source_decoding"; },
      },
      failure);
}

// An input that could not be decoded: the findings of its data where the
// failure is one of the data, else the budget it exceeded or the engine's
// refusal naming the cause; always at the input's path.
std::vector<Diagnostic> undecodable_input_diagnostics(const RunInputDeclaration& input,
                                                      const SourceInterpretation* interpretation,
                                                      const InputDecodeFailure& failure) {
  // Null when the failure holds no SourceDecodeFailure. Such an input skips the findings and the
  // limit and is refused as SourceBoundary with the reason source_decoder.
  const SourceDecodeFailure* decoded = source_decode_failure_of(failure);
  std::vector<Diagnostic> diagnostics;
  // Findings about the data are worked out against the interpreted declaration, so without an
  // interpretation the failure goes on to the limit or the refusal.
  if (decoded != nullptr && interpretation != nullptr) {
    diagnostics = source_failure_diagnostics(interpretation->declaration, *decoded);
  }
  // Also reached when source_failure_diagnostics had nothing to say about the failure, which is
  // how a failure that is not one of the data gets through to the limit or the refusal.
  if (diagnostics.empty()) {
    if (const std::optional<LimitExceeded> limit =
            decoded ? decode_failure_limit(*decoded) : std::nullopt) {
      diagnostics.push_back(new_limit_failure_diagnostic(FailureStep::Ingest,
                                                         FailureCode::SourceLimit, limit->resource,
                                                         limit->limit, limit->actual, {}));
    } else {
      Diagnostic refusal =
          new_failure_diagnostic(FailureStep::Ingest, decoded ? decode_refusal_code(*decoded)
                                                              : FailureCode::SourceBoundary);
      refusal.with("reason",
                   JsonValue::string(std::string(decoded ? decode_failure_cause(*decoded)
                                                         : std::string_view("source_decoder"))));
      diagnostics.push_back(std::move(refusal));
    }
  }
  // Done last, over whichever list was built. By now it has at least one element, so an
  // undecodable input does not go unreported.
  for (Diagnostic& diagnostic : diagnostics) place_at_input(diagnostic, input.name);
  return diagnostics;
}

// A plan the planner refused: the row problems it found, one by one, or the
// refusal with the planner's own account of it.
std::vector<Diagnostic> plan_failure_diagnostics(const PlanError& error) {
  // No value and an empty list are treated alike: the plan error has no row problems to show, and
  // a single refusal is built instead.
  if (std::optional<std::vector<Diagnostic>> rows = expand_row_error_diagnostics(error);
      rows && !rows->empty()) {
    return *std::move(rows);
  }
  Diagnostic refusal;
  if (const auto* policy = std::get_if<plan_error::ExpressionPolicy>(&error)) {
    // The violation is wrapped as a SpecError, so that a policy refusal from the planner goes
    // through the same wording as one from the front end.
    refusal = front_end_failure_diagnostic(
        SpecError{spec_error::ExpressionPolicy{policy->violation, {}}});
  } else if (std::holds_alternative<plan_error::SourceCount>(error)) {
    refusal = new_failure_diagnostic(FailureStep::Prepare, FailureCode::SourceCount);
  } else {
    refusal = front_end_failure_diagnostic(SpecError{spec_error::Unsupported{}});
  }
  // Added whichever branch built the refusal, so the plan error's own text is still there when the
  // diagnostic itself is the general Unsupported.
  refusal.with("reason", JsonValue::string(record_text(error)));
  return {std::move(refusal)};
}

// The ODM key coordinates an input lacks cells of: one finding per
// coordinate, with the first row lacking it and how many do.
void add_odm_key_findings(const RunInputDeclaration& input,
                          const std::vector<OdmKeyFinding>& findings,
                          std::vector<Diagnostic>& diagnostics) {
  // Appends to the caller's list, which may already hold what earlier inputs lacked. An input that
  // lacks cells of two coordinates gets two diagnostics.
  for (const OdmKeyFinding& finding : findings) {
    diagnostics.push_back(source_problem_diagnostic(source_problem::ValueMissing{
        input.name, finding.coordinate, finding.first_row, finding.missing}));
  }
}

// The failures the driver ends a run with after decoding, at the input or
// column they concern.
Diagnostic dataset_run_failure_diagnostic(const DatasetRunFailure& failure) {
  namespace f = dataset_run_failure;
  // Each branch adds to this refusal instead of building its own, so the code is the same for all
  // and the reason tells them apart. There is no catch-all lambda below, so a new kind of failure
  // does not compile until it is given a branch.
  Diagnostic diagnostic = execution_refusal();
  std::visit(Overloaded{
                 [&](const f::FunctionBindingsDiffer& differ) {
                   diagnostic.with("reason", JsonValue::string("function_bindings_differ"))
                       .with("position", JsonValue::number(Number::from_uint(differ.position)));
                 },
                 [&](const f::OdmNotCanonical& odm) {
                   diagnostic.spec_paths = {input_path_of(odm.input)};
                   diagnostic.with("reason", JsonValue::string("odm_not_canonical"));
                 },
                 [&](const f::OdmCoordinateUnreadable& odm) {
                   diagnostic.spec_paths = {input_path_of(odm.input)};
                   diagnostic.with("reason", JsonValue::string("odm_coordinate_unreadable"));
                 },
                 [&](const f::OdmDriverCell& cell) {
                   // The two cell failures point at the column itself, where the two before them
                   // point at the input's path.
                   diagnostic.spec_paths = {cell.column};
                   diagnostic.with("reason", JsonValue::string("odm_cell_unreadable"));
                 },
                 [&](const f::OdmInputCell& cell) {
                   diagnostic.spec_paths = {cell.column};
                   diagnostic.with("reason", JsonValue::string("odm_cell_unreadable"));
                 },
             },
             failure);
  return diagnostic;
}

// A request for an input the run could not locate, as the run declared it.
InputRequest located_input_request(const InputDeclaration& input, std::uint64_t failure) {
  InputRequest request;
  // Three enumerations packed as single bytes in a fixed order: format, relative_to, empty_string.
  // Whoever reads the options has to keep to that order.
  request.options = {static_cast<std::uint8_t>(input.format),
                     static_cast<std::uint8_t>(input.relative_to),
                     static_cast<std::uint8_t>(input.empty_string)};
  request.name = input.name.text;
  request.path = input.path.text;
  for (const DeclaredFieldType& field : input.types) {
    request.field_types.emplace_back(field.name.text, static_cast<std::uint8_t>(field.type));
  }
  if (input.encoding) request.encoding = input.encoding->text;
  if (input.schema) request.schema = input.schema->text;
  // The first of the four numbers is the index of the matching entry in the stopped run's
  // read_failures, which is how a request finds the reason it failed.
  request.failure = InputFailure{kInputNotLocated, {failure, 0, 0, 0}};
  return request;
}

// The explained diagnostics of one input, each handed on as it is.
PreparationFailure explained_input_failure(const RunInputDeclaration& input,
                                           std::vector<Diagnostic> diagnostics) {
  // Every child repeats the input's name and location, so each diagnostic can be placed by itself.
  // The diagnostics are wrapped as Built and keep their order; an empty list gives a group without
  // children.
  preparation_failure::Group group;
  for (Diagnostic& diagnostic : diagnostics) {
    group.children.push_back(PreparationChild{SourceContext{input.name, input.location},
                                              preparation_failure::Built{std::move(diagnostic)}});
  }
  return group;
}

}  // namespace

// Describes a failed call of a project function: which function, under what name it was called,
// why it failed and, where it can be told, for which row. An empty callable means there is no
// separate name, so the function's own name is given for both.
Diagnostic project_call_failure(const ProjectCallRecord& call,
                                std::span<const std::string_view> key_names,
                                std::string_view callable) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::RuntimeFunctionCallFailed;
  if (!call.spec_path.empty()) diagnostic.spec_paths.push_back(call.spec_path);
  diagnostic.with("function", JsonValue::string(call.function))
      .with("call", JsonValue::string(callable.empty() ? call.function : std::string(callable)))
      .with("reason", JsonValue::string(call.reason));
  // Names and values are paired by position, so the key is left out unless both lists have the
  // same length; a mismatch would put values under the wrong names or read past the end. With the
  // names ID and VISIT, a row key of two values becomes one object with two members, while a key
  // of three is not shown.
  if (!call.row_key.empty() && call.row_key.size() == key_names.size()) {
    JsonObject named;
    for (std::size_t position = 0; position < key_names.size(); ++position) {
      named.insert(std::string(key_names[position]), value_to_json(call.row_key[position]));
    }
    // The context takes a list of key objects, so the single row goes in as an array of one.
    JsonArray keys;
    keys.push_back(JsonValue::object(std::move(named)));
    diagnostic.with("keys", JsonValue::array(std::move(keys)));
  }
  return diagnostic;
}


// Turns any run state into diagnostics. A run that finished with an outcome and no failing check
// to report comes back with an empty list and interrupted false, so callers can tell it from the
// rest by those two together.
RunExplanation explain_run_state(const DatasetRunState& state, const BoundSpecification& bound,
                                 const PreparedEntry& entry) {
  RunExplanation explanation;
  const auto interpretation_at = [&](std::uint64_t position) -> const SourceInterpretation* {
    // A position out of range and an input without an interpretation both give null, which
    // undecodable_input_diagnostics accepts. Otherwise the pointer leads into bound and is valid
    // only as long as bound is.
    if (position >= bound.interpretations.size() || !bound.interpretations[position]) {
      return nullptr;
    }
    return &*bound.interpretations[position];
  };
  const auto input_at = [&](std::uint64_t position) -> const RunInputDeclaration& {
    // Stricter than the lookup above: an undecoded input cannot be reported without its name, so a
    // position outside the inputs is an internal error.
    QUELT_CHECK_LT(position, bound.inputs.size(), "a decode outcome names a declared input");
    return bound.inputs[position];
  };
  // Each input's outcome in input order: why it could not be decoded, or
  // the ODM key cells it lacks.
  const auto explain_outcomes = [&](const std::vector<DecodeOutcome>& outcomes) {
    for (const DecodeOutcome& outcome : outcomes) {
      const RunInputDeclaration& input = input_at(outcome.position);
      // An outcome's entry holds either key findings or a decode failure. The std::get below
      // relies on that, and on this branch having moved on to the next outcome.
      if (const auto* keys = std::get_if<std::vector<OdmKeyFinding>>(&outcome.entry)) {
        add_odm_key_findings(input, *keys, explanation.diagnostics);
        continue;
      }
      for (Diagnostic& diagnostic :
           undecodable_input_diagnostics(input, interpretation_at(outcome.position),
                                         std::get<InputDecodeFailure>(outcome.entry))) {
        explanation.diagnostics.push_back(std::move(diagnostic));
      }
    }
  };
  std::visit(Overloaded{
                 [&](const dataset_run_state::InputsUnreadable& unreadable) {
                   for (const InputReadFailure& failure : unreadable.failures) {
                     explanation.diagnostics.push_back(input_read_failure_diagnostic(failure));
                   }
                 },
                 [&](const dataset_run_state::InputReadFailed& failed) {
                   explanation.diagnostics.push_back(input_read_failure_diagnostic(failed.failure));
                 },
                 [&](const dataset_run_state::InputLimitExceeded& limit) {
                   Diagnostic diagnostic = new_limit_failure_diagnostic(
                       FailureStep::Ingest, FailureCode::SourceLimit, limit.limit.resource,
                       limit.limit.limit, limit.limit.actual, {});
                   // A position outside the inputs leaves the diagnostic without a place instead
                   // of stopping the explanation; the exceeded limit is still reported.
                   if (limit.position < bound.inputs.size()) {
                     place_at_input(diagnostic, bound.inputs[limit.position].name);
                   }
                   explanation.diagnostics.push_back(std::move(diagnostic));
                 },
                 [&](const dataset_run_state::InputsUndecodable& undecodable) {
                   explain_outcomes(undecodable.outcomes);
                 },
                 [&](const dataset_run_state::InputFindings& findings) {
                   explain_outcomes(findings.outcomes);
                 },
                 [&](const dataset_run_state::PlanFailed& failed) {
                   explanation.diagnostics = plan_failure_diagnostics(failed.error);
                 },
                 [&](const dataset_run_state::Finished& finished) {
                   // Finished covers three endings, taken in this order: the driver gave up after
                   // decoding, the execution failed, or an output was derived and its checks may
                   // still have failed.
                   if (const auto* failure = std::get_if<DatasetRunFailure>(&finished.result)) {
                     explanation.diagnostics.push_back(dataset_run_failure_diagnostic(*failure));
                     return;
                   }
                   const ExecutionResult& result = std::get<ExecutionResult>(finished.result);
                   if (!result.outcome) {
                     // The flag stands beside the diagnostics and does not replace them: a stopped
                     // run still gets its explanation below.
                     explanation.interrupted = result.outcome.error().stopped();
                     // Kept in a local because run_failure_explanation takes a span over it, and
                     // the same names are used twice in the call.
                     const std::vector<std::string> keys = key_names(entry);
                     explanation.diagnostics = run_failure_explanation(
                         run_failure_of_execution(result.outcome.error(), keys), keys);
                     return;
                   }
                   explanation.diagnostics = failing_check_diagnostics(result.findings);
                 },
                 [&](const dataset_run_state::Preparing&) {
                   // A run still in Preparing has no outcome to explain and is answered with an
                   // internal refusal of the ingest step. There is no catch-all lambda in this
                   // visit, so a new state has to be given a branch here before it compiles.
                   explanation.diagnostics.push_back(
                       new_failure_diagnostic(FailureStep::Ingest, FailureCode::Internal));
                 },
             },
             state);
  return explanation;
}

// Gives no value when the inputs of the run and of the specification differ in name, number or
// order, when the state is not one of a run stopped while reading, or when the state names no
// input that can be shown. Each branch of the visit returns whether it could compose a result;
// what it wrote before giving up is dropped with the local.
std::optional<StoppedRun> stopped_run_result(const DatasetRunState& state,
                                             const BoundSpecification& bound,
                                             const PreparedEntry& entry) {
  const std::vector<InputDeclaration>& declared = entry.specification->specification.inputs;
  // Positions name the same inputs in the run and in the specification the
  // outcome is composed against.
  if (!std::equal(bound.inputs.begin(), bound.inputs.end(), declared.begin(), declared.end(),
                  [](const RunInputDeclaration& run, const InputDeclaration& input) {
                    return run.name == input.name.text;
                  })) {
    return std::nullopt;
  }
  StoppedRun stopped;
  RunResult& run = stopped.run;
  run.stopped_while_reading = true;
  // The first `count` inputs, each read to the end.
  const auto begun = [&](std::uint64_t count) {
    // Bounded by the count and by the inputs alike, so a count of 5 over three inputs records
    // three reads. The return value says whether any read was recorded; the callers give up on
    // false, which is also what makes the later call of back() valid.
    for (std::uint64_t position = 0; position < count && position < bound.inputs.size();
         ++position) {
      RunSourceRead read;
      read.input = bound.inputs[position].name;
      // An assumption that holds for all but a failed read: the InputReadFailed branch sets it
      // back to false on the last entry.
      read.complete = true;
      run.source_reads.push_back(std::move(read));
    }
    return !run.source_reads.empty();
  };
  const auto input_at = [&](std::uint64_t position) -> const RunInputDeclaration& {
    QUELT_CHECK_LT(position, bound.inputs.size(), "a decode outcome names a declared input");
    return bound.inputs[position];
  };
  const auto interpretation_at = [&](std::uint64_t position) -> const SourceInterpretation* {
    if (position >= bound.interpretations.size() || !bound.interpretations[position]) {
      return nullptr;
    }
    return &*bound.interpretations[position];
  };
  // Each input's outcome: why it could not be decoded, or the ODM key
  // cells it lacks.
  const auto per_input = [&](const std::vector<DecodeOutcome>& outcomes, std::uint64_t read) {
    // Records the reads before looking at the outcomes. A run that read nothing has no input to
    // hang a failure on, so no result is composed.
    if (!begun(read)) return false;
    ingest_failure::PerInput failures;
    for (const DecodeOutcome& outcome : outcomes) {
      const RunInputDeclaration& input = input_at(outcome.position);
      std::vector<Diagnostic> diagnostics;
      if (const auto* keys = std::get_if<std::vector<OdmKeyFinding>>(&outcome.entry)) {
        add_odm_key_findings(input, *keys, diagnostics);
      } else {
        diagnostics = undecodable_input_diagnostics(input, interpretation_at(outcome.position),
                                                    std::get<InputDecodeFailure>(outcome.entry));
      }
      // The outcome's position is passed on unchanged, which is sound because the comparison of
      // names above has shown that it means the same input in the specification.
      failures.failures.push_back(ingest_failure::InputFailureEntry{
          outcome.position, explained_input_failure(input, std::move(diagnostics))});
    }
    // The last outcome decides which input counts as being decoded: outcomes at positions 0 and 2
    // give 2. An empty list leaves the field as it was, since back() needs an element.
    if (!outcomes.empty()) stopped.decoding_input = outcomes.back().position;
    run.ingest_failure = std::move(failures);
    return true;
  };
  const bool composed = std::visit(
      Overloaded{
          [&](const dataset_run_state::InputsUnreadable& unreadable) {
            ingest_failure::Unopened unopened;
            for (const InputReadFailure& failure : unreadable.failures) {
              // A read failure gives the input by name and not by position, so the declaration is
              // searched for. One unknown name gives up the whole result instead of leaving a
              // request out.
              const auto input = std::find_if(declared.begin(), declared.end(),
                                              [&](const InputDeclaration& candidate) {
                                                return candidate.name.text == failure.input.name;
                                              });
              if (input == declared.end()) return false;
              // The index is taken before the failure is appended, so the first request carries 0
              // and the second 1, each matching its entry in read_failures. Appending first would
              // shift every index by one.
              unopened.requests.push_back(
                  located_input_request(*input, stopped.read_failures.size()));
              stopped.read_failures.push_back(failure);
            }
            if (unopened.requests.empty()) return false;
            run.ingest_failure = std::move(unopened);
            return true;
          },
          [&](const dataset_run_state::InputReadFailed& failed) {
            // The count includes the input whose read failed. With three inputs and inputs_read 2,
            // two reads are recorded, the second is marked incomplete with its failure, and
            // decoding_input becomes 1.
            if (!begun(failed.inputs_read)) return false;
            RunSourceRead& last = run.source_reads.back();
            last.complete = false;
            last.failure = InputFailure{kInputNotRead, {0, 0, 0, 0}};
            stopped.read_failures.push_back(failed.failure);
            stopped.decoding_input = run.source_reads.size() - 1;
            run.ingest_failure = ingest_failure::LastReadFailed{};
            return true;
          },
          [&](const dataset_run_state::InputLimitExceeded& limit) {
            // The position is tested first because it indexes the inputs below. Unlike
            // explain_run_state, which reports the limit without a place, this form needs an input
            // to name and gives up without one.
            if (limit.position >= bound.inputs.size() || !begun(limit.inputs_read)) return false;
            Diagnostic diagnostic = new_limit_failure_diagnostic(
                FailureStep::Ingest, FailureCode::SourceLimit, limit.limit.resource,
                limit.limit.limit, limit.limit.actual, {});
            place_at_input(diagnostic, bound.inputs[limit.position].name);
            stopped.decoding_input = limit.position;
            run.ingest_failure = ingest_failure::Preparation{
                0, preparation_failure::Built{std::move(diagnostic)}};
            return true;
          },
          [&](const dataset_run_state::InputsUndecodable& undecodable) {
            return per_input(undecodable.outcomes, undecodable.inputs_read);
          },
          [&](const dataset_run_state::InputFindings& findings) {
            return per_input(findings.outcomes, findings.inputs_read);
          },
          [&](const dataset_run_state::PlanFailed& failed) {
            if (!begun(failed.inputs_read)) return false;
            // A refused plan names no input of its own, so the driver's position stands as the
            // input being decoded.
            stopped.decoding_input = bound.driver;
            run.ingest_failure = ingest_failure::Specification{
                preparation_failure::RowProblems{plan_failure_diagnostics(failed.error)}};
            return true;
          },
          [](const auto&) { return false; },
      },
      state);
  // A state with no branch of its own above, such as Finished, ends here too: it is not a stop
  // while reading.
  if (!composed) return std::nullopt;
  // One declared input is the input being decoded, whatever stopped it.
  if (bound.inputs.size() == 1) stopped.decoding_input = 0;
  return stopped;
}

}  // namespace quelt
