// The forms of a columnar execution failure: one alternative per way a
// stage, kernel, read or check of a run can fail. Separate from
// execution_error.h (which boxes one), so that the many units that only pass errors on do not
// parse the variant and what its alternatives hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_terms.h"
#include "core/dataset/columnar/buffers/field_descriptor.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/evaluation_failure.h"
#include "core/limit_exceeded.h"
#include "core/odm_source/source_problem.h"
#include "core/value/out_of_bounds.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace execution_failure {
// An expression of a condition or filter failed at a source row.
struct Condition {
  EvaluationFailure failure;
  std::uint64_t row = 0;
  friend bool operator==(const Condition&, const Condition&) = default;
};
// A failure that carries its diagnostic ready-made.
struct DiagnosticFailure {
  Diagnostic diagnostic;
  friend bool operator==(const DiagnosticFailure&, const DiagnosticFailure&) = default;
};
// A cell could not be computed; the row's key when it was complete.
struct Cell {
  Diagnostic diagnostic;
  std::optional<RowKey> row_key;
  friend bool operator==(const Cell&, const Cell&) = default;
};
// A project function the plan calls that the host does not offer alike.
struct ProjectFunction {
  std::string function;
  friend bool operator==(const ProjectFunction&, const ProjectFunction&) = default;
};
// A host function call failed for a row.
struct Callback {
  std::string function;
  std::string reason;
  std::optional<RowKey> row_key;
  friend bool operator==(const Callback&, const Callback&) = default;
};
// A formula failed; the row's key when its diagnostic belongs to the
// derivation phase and the key was complete.
struct Expression {
  EvaluationFailure failure;
  std::optional<RowKey> row_key;
  friend bool operator==(const Expression&, const Expression&) = default;
};
struct HandlerUnavailable {
  std::string handler;
  std::uint8_t kind = 0;
  friend bool operator==(const HandlerUnavailable&, const HandlerUnavailable&) = default;
};
// A run-wide limit: the sources, the output rows or the output cells.
struct Limit {
  LimitResource resource = LimitResource::Rows;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  friend bool operator==(const Limit&, const Limit&) = default;
};
// A limit of one input table: position 0 is the primary input, i + 1 the
// extra input i.
struct InputLimit {
  std::uint64_t input = 0;
  LimitResource resource = LimitResource::Rows;
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
  friend bool operator==(const InputLimit&, const InputLimit&) = default;
};
// A limit reached at spec paths ("output.columns").
struct PathLimit {
  std::vector<std::string> spec_paths;
  LimitResource resource = LimitResource::OutputColumns;
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
  friend bool operator==(const PathLimit&, const PathLimit&) = default;
};
// A table that a grouping checked before reading it: "columns", "table_rows"
// or "table_cells" with its limit and amount.
struct Table {
  std::string resource;
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
  friend bool operator==(const Table&, const Table&) = default;
};
// A named read outside its view; `input` is the declared input's position
// for a read of a relation or join over a declared input.
struct FieldRead {
  std::string name;
  OutOfBounds read;
  std::optional<std::uint64_t> input;
  std::uint64_t row = 0;
  friend bool operator==(const FieldRead&, const FieldRead&) = default;
};
// An input the plan reads was not supplied, or its table is not the one the
// plan was built for (its column count, a column's name or type): position
// 0 is the primary input, i + 1 the extra input i.
struct InputUnavailable {
  std::uint64_t input = 0;
  friend bool operator==(const InputUnavailable&, const InputUnavailable&) = default;
};
// The frames a run was handed do not fit together: a partition decoded
// with other fields than its scan declares (those fields), or copies of
// relation frames that leave a gap among the input slots (no fields).
struct FrameFault {
  std::vector<FieldDescriptor> fields;
  friend bool operator==(const FrameFault&, const FrameFault&) = default;
};
// A state the engine's own invariants rule out.
struct Internal {
  friend bool operator==(const Internal&, const Internal&) = default;
};
// A number past its 64-bit range.
struct Representation {
  friend bool operator==(const Representation&, const Representation&) = default;
};
// Storage could not be reserved.
struct Capacity {
  friend bool operator==(const Capacity&, const Capacity&) = default;
};
// The host asked the run to stop, or its step budget ran out.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
// A deferred check ended the run with its ready diagnostic.
struct CheckDiagnostic {
  Diagnostic diagnostic;
  CheckResults results;
  friend bool operator==(const CheckDiagnostic&, const CheckDiagnostic&) = default;
};
// A deferred check ended the run with its refusal.
struct CheckRefusal {
  std::string check;
  std::string text;
  std::uint16_t code = 0;
  CheckResults results;
  friend bool operator==(const CheckRefusal&, const CheckRefusal&) = default;
};
// A verification predicate could not be evaluated.
struct CheckExpression {
  EvaluationFailure failure;
  CheckResults results;
  friend bool operator==(const CheckExpression&, const CheckExpression&) = default;
};
// The output has missing or repeated keys; the key checks' results.
struct OutputKeys {
  CheckResults results;
  friend bool operator==(const OutputKeys&, const OutputKeys&) = default;
};
// A check of severity error failed; every result of the run so far.
struct Verification {
  CheckResults results;
  friend bool operator==(const Verification&, const Verification&) = default;
};
// Key or grouping columns refused before grouping: an empty list, a column
// outside the frame or repeated (its position in the list and the column),
// a table limit, or no memory for the grouping.
struct KeyColumns {
  enum class Reason : std::uint8_t { Empty, OutOfRange, Repeated, Limit, Capacity };
  Reason reason = Reason::Empty;
  std::uint64_t position = 0;
  std::uint64_t column = 0;
  std::optional<LimitExceeded> limit;
  friend bool operator==(const KeyColumns&, const KeyColumns&) = default;
};
// A cell that does not convert to its column's type: the conversion's
// diagnostic, the text naming where it failed, the row's key and the row.
struct Conversion {
  Diagnostic diagnostic;
  std::string where;
  std::optional<RowKey> row_key;
  std::uint64_t row = 0;
  friend bool operator==(const Conversion&, const Conversion&) = default;
};
// The rows a field was read through hold several distinct values and no
// order rule chooses one.
struct MultipleValues {
  std::string field;
  std::string label;
  std::optional<RowKey> row_key;
  std::uint64_t count = 0;
  friend bool operator==(const MultipleValues&, const MultipleValues&) = default;
};
// A baseline flag found several eligible rows tied on the latest date: the
// binding label, the column label, the partition's group_by names and values,
// the date and the number of tied rows.
struct BaselineAmbiguity {
  std::string operation;
  std::string column;
  std::vector<std::pair<std::string, OwnedCell>> key;
  OwnedCell date;
  std::uint64_t match_count = 0;
  friend bool operator==(const BaselineAmbiguity&, const BaselineAmbiguity&) = default;
};
// Several ODM records answer one item read in one scope: the read's spec
// path and text, the row template's name, the scope's (coordinate, value)
// pairs, the number of records and the coordinates whose values differ
// among them; `derivation` tells a derivation's read from a row-building
// one, and the row's key comes with a derivation's read.
struct OdmNotUnique : source_problem::RecordsNotUnique {
  bool derivation = true;
  std::optional<RowKey> row_key;
  friend bool operator==(const OdmNotUnique&, const OdmNotUnique&) = default;
};
// The plan cannot run partition by partition: the label of the step that
// forbids it.
struct PartitionRefused {
  std::string stage;
  friend bool operator==(const PartitionRefused&, const PartitionRefused&) = default;
};
// Several records of a relation qualify for a row and no rule chooses one:
// the relation, its source's name, the intermediate, the key columns with
// the row's key values, the row's output key and the number of records.
struct MultipleMatches {
  std::string relation;
  std::string dataset;
  std::string intermediate;
  std::vector<std::pair<std::string, OwnedCell>> key;
  std::optional<RowKey> row_key;
  std::uint64_t count = 0;
  friend bool operator==(const MultipleMatches&, const MultipleMatches&) = default;
};
// No record of a relation that requires a match qualifies for a row.
struct Unmatched {
  std::string relation;
  std::string dataset;
  std::string intermediate;
  std::vector<std::pair<std::string, OwnedCell>> key;
  std::optional<RowKey> row_key;
  friend bool operator==(const Unmatched&, const Unmatched&) = default;
};
// Findings that end the evaluation together: those recorded with a relation
// filter when it was bound, or the duplicates of intermediate verifications.
struct Findings {
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const Findings&, const Findings&) = default;
};
// An aggregate's reducer met a value of a kind it refuses: the aggregate,
// its expression text, the binding's text (a field name or the expression),
// the reducer's code and the refused kind.
struct ReductionInput {
  std::string aggregate;
  std::string expression;
  std::string source;
  std::uint8_t reducer = 0;
  ValueKind kind = ValueKind::Missing;
  friend bool operator==(const ReductionInput&, const ReductionInput&) = default;
};
// An aggregate's reduction failed in its arithmetic or its count: the
// catalogued kind of the six arithmetic failures (none for the others), the
// failure's text, and the row's key when the kind belongs to the derivation
// phase.
struct AggregateArithmetic {
  std::string aggregate;
  std::optional<DiagnosticKind> kind;
  std::string reason;
  std::optional<RowKey> row_key;
  friend bool operator==(const AggregateArithmetic&, const AggregateArithmetic&) = default;
};
}  // namespace execution_failure

struct ExecutionFailure
    : std::variant<execution_failure::Condition, execution_failure::DiagnosticFailure,
                   execution_failure::Cell, execution_failure::ProjectFunction,
                   execution_failure::Callback, execution_failure::Expression,
                   execution_failure::HandlerUnavailable, execution_failure::Limit,
                   execution_failure::InputLimit, execution_failure::PathLimit,
                   execution_failure::Table, execution_failure::FieldRead,
                   execution_failure::Internal, execution_failure::Representation,
                   execution_failure::Capacity, execution_failure::Stopped,
                   execution_failure::CheckDiagnostic, execution_failure::CheckRefusal,
                   execution_failure::CheckExpression, execution_failure::OutputKeys,
                   execution_failure::Verification, execution_failure::KeyColumns,
                   execution_failure::Conversion, execution_failure::MultipleValues,
                   execution_failure::BaselineAmbiguity, execution_failure::PartitionRefused,
                   execution_failure::OdmNotUnique, execution_failure::MultipleMatches,
                   execution_failure::Unmatched, execution_failure::Findings,
                   execution_failure::ReductionInput, execution_failure::AggregateArithmetic,
                   execution_failure::InputUnavailable, execution_failure::FrameFault> {
  using variant::variant;
  using variant::operator=;
  ExecutionFailure();
  ExecutionFailure(const ExecutionFailure&);
  ExecutionFailure(ExecutionFailure&&) noexcept;
  ExecutionFailure& operator=(const ExecutionFailure&);
  ExecutionFailure& operator=(ExecutionFailure&&) noexcept;
  ~ExecutionFailure();
  friend bool operator==(const ExecutionFailure&, const ExecutionFailure&);
};

}  // namespace quelt
