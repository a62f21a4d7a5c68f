// The check declarations of a resolved plan as the column, output-key and
// dataset checks read them: the kind number, the identifier, the slot (a
// column whose completion lets the check run, or the dataset), the columns
// it reads, its severity and the fields of its kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/column_check.h"
#include "core/dataset/check_kind.h"
#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/plan/column_checks.h"
#include "core/dataset/count_bounds.h"
#include "core/diagnostic/diagnostic.h"
#include "core/plan/plan_records.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;
class ExecutionError;
class PortableRegex;

enum class CheckSeverity : std::uint8_t { Error, Warning };

// What a verification predicate's name reads: a completed output column
// (`index` its ColumnId), or the field at `field` of the declared
// intermediate numbered `index`.
enum class VerificationReadTag : std::uint8_t { OutputColumn = 1, IntermediateField = 2 };
struct VerificationNamedRead {
  VerificationReadTag tag = VerificationReadTag::OutputColumn;
  std::uint64_t index = 0;
  std::uint64_t field = 0;
  std::string name;
};

// One verification predicate with the names it reads. A predicate over
// relation conditions is evaluated through its plan node instead.
struct VerificationRead {
  std::vector<VerificationNamedRead> reads;
  std::shared_ptr<const BoundExpression> predicate;
  bool relation_conditions = false;
};

// A value-level row condition: every term holds. The conditions of an entry
// hold when one of them holds.
using RowCondition = std::vector<TextCondition>;

namespace check_fields {
// NotMissing.
struct NotMissing {
  std::optional<VerificationRead> when;
  std::optional<double> max_fraction;
};
// Mandatory, DataType, AllowedValues, Codelist, Inventory, MaxLength, Range,
// MaxLengthCount, MaxLengthText and Matches: decided value by value. `value` holds the
// kind's parameters; a matches check also holds its compiled pattern.
// A check derived from submission metadata may narrow its rows further:
// `scope` keeps the rows the set matches, `setting` those its table answers
// true for; a row must pass the condition, the scope and the setting.
struct PerValue {
  ColumnCheck value;
  std::optional<RowCondition> condition;
  std::shared_ptr<const PortableRegex> pattern;
  std::optional<ConditionSet> scope;
  std::optional<OutcomeTable> setting;
};
struct ValueLevelEntry {
  std::string name;
  std::vector<OwnedCell> allowed;
  std::vector<RowCondition> conditions;
  // Without a matching condition of its own, the entry applies where one of
  // the check's own conditions holds.
  bool fallback = false;
};
// Codelists, and ValueLevelMultiple (which reads only the entries' names and
// conditions).
struct ValueLevelEntries {
  std::vector<ValueLevelEntry> entries;
  std::vector<RowCondition> conditions;
  // When set, the rows a fallback entry covers in place of `conditions`.
  std::optional<ConditionSet> fallback_rows;
};
// ValueLevelUnmatched: the rows the entry's where clause selects, and the
// entry's name as its result reports it.
struct ValueLevelUnmatched {
  std::vector<RowCondition> conditions;
  std::string entry;
};
// DeferredDiagnostic.
struct DeferredDiagnostic {
  Diagnostic diagnostic;
};
// DeferredRefusal.
struct DeferredRefusal {
  std::string text;
  std::uint16_t code = 0;
};
// RowCount (grouped). `predicates` holds the filter's node, then the when's.
struct GroupedCount {
  quelt::GroupedRowCount bounds;
  std::optional<std::vector<ColumnId>> group_by;
  std::optional<VerificationRead> filter;
  std::optional<VerificationRead> when;
  std::vector<std::uint32_t> predicates;
};
// Assert. `predicates` holds the when's node (when declared), then the
// require's.
struct Assert {
  std::optional<VerificationRead> when;
  VerificationRead require;
  std::vector<std::uint32_t> predicates;
};
// ReadOnly.
struct ReadOnly {
  VerificationRead read;
};
// Unique and AllOrNone.
struct Columns {
  std::vector<ColumnId> columns;
};
// RowCountIntegerBounds and RowCountTextBounds.
struct WholeRowCount {
  RowCountBounds bounds;
};
}  // namespace check_fields

using CheckFields =
    std::variant<std::monostate, check_fields::NotMissing, check_fields::PerValue,
                 check_fields::ValueLevelEntries, check_fields::ValueLevelUnmatched,
                 check_fields::DeferredDiagnostic, check_fields::DeferredRefusal,
                 check_fields::GroupedCount, check_fields::Assert, check_fields::ReadOnly,
                 check_fields::Columns, check_fields::WholeRowCount>;

struct PlanCheck {
  PlanCheckKind kind = PlanCheckKind::NotMissing;
  std::string id;
  // The column the check waits for; none for a dataset check.
  std::optional<ColumnId> slot;
  // The columns the check reads besides its own.
  std::vector<ColumnId> reads;
  CheckSeverity severity = CheckSeverity::Error;
  CheckFields fields;

  PlanCheck();
  PlanCheck(const PlanCheck&);
  PlanCheck(PlanCheck&&) noexcept;
  PlanCheck& operator=(const PlanCheck&);
  PlanCheck& operator=(PlanCheck&&) noexcept;
  ~PlanCheck();
};

// The fields of the check's kind; another alternative is a broken invariant
// ("a column or dataset check holds its declaration").
template <class Fields>
const Fields& check_fields_of(const PlanCheck& check);

// The failure a deferred check (a ready diagnostic, or a refusal) ends the
// run with, carrying every result so far.
ExecutionError deferred_check_failure(const PlanCheck& check, CheckResults results);

}  // namespace quelt
