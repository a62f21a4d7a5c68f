// The resolved form of an aggregate over related rows, as an aggregate value
// node holds it: where its related rows come from, the derive bindings that
// reduce them, and how the aggregate's value is made of their answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/expression/reducer.h"
#include "core/reduction/aggregate_reduction.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;

enum class AggregateBindingKind : std::uint8_t { Field, RowCount, Expression };

// One derive binding. A Field binding reads the named field of each related
// row; an Expression binding evaluates the argument of the expression's
// reduction `reduction` on each related row. `reduction` also names the
// reduction of the aggregate's expression whose answer the binding gives.
struct AggregateBinding {
  AggregateBindingKind kind = AggregateBindingKind::Field;
  std::string field;
  Reducer reducer = Reducer::Sum;
  std::optional<std::size_t> reduction;
};

namespace aggregate_source {
// The source rows that drove the current output row.
struct Driver {};
// The rows of the context's source view, or of the named relation, whose
// key (and range) match the current row.
struct Keyed {
  std::optional<std::uint32_t> relation;
};
// The rows of the current run of the frame that share the current row's
// group key.
struct Grouped {};
}  // namespace aggregate_source
using AggregateSource =
    std::variant<aggregate_source::Driver, aggregate_source::Keyed, aggregate_source::Grouped>;

// A name of the aggregate's field table and the related view's column it
// reads (a column past the view's own columns is a derived column).
struct AggregateFieldColumn {
  std::string name;
  std::uint64_t column = 0;
};

// A key of a keyed aggregate: the related column and the binding's name.
// Without a relation the current row's value is the frame column at
// `current_column`; with one, the relation's selectors give it.
struct AggregateKeyBinding {
  std::uint64_t column = 0;
  std::string name;
  std::uint64_t current_column = 0;
};

// `between`: the operand of the current row within inclusive bounds of the
// related row.
struct AggregateRange {
  std::optional<std::uint64_t> lower;
  std::optional<std::uint64_t> upper;
  CurrentField operand;
  std::string operand_name;
};

// A column computed per related row: the wrapped value node's cell converted
// to `type`; a cell that does not convert takes the fallback value when a
// fallback handler is named (counted under that unconvertible handler), and
// fails otherwise.
struct AggregateDerivedColumn {
  std::uint32_t node = 0;
  ColumnType type = ColumnType::Str;
  std::string fallback_handler;  // empty: none
  OwnedCell fallback;
  std::string label;
};

// A value of the current row that the derive steps read (a field of a
// lookup joined to the current row), read once per current row and the
// same for every related record.
struct AggregateCurrentRead {
  NodeRead read;
  std::string name;
};

struct AggregatePlan {
  // The binding whose answer is the aggregate's value; none when the value
  // is the aggregate's expression over the answers.
  std::optional<std::size_t> variable;
  std::string name;
  std::string expression_text;
  std::shared_ptr<const BoundExpression> expression;
  // Sorted by name.
  std::vector<AggregateFieldColumn> fields;
  std::vector<AggregateBinding> bindings;
  AggregateSource source;
  // Grouped: frame column positions of the group key.
  std::vector<std::uint64_t> group_keys;
  std::vector<AggregateKeyBinding> key_bindings;
  std::optional<AggregateRange> range;
  // A predicate node whose reads of kind 1 name related-view columns.
  std::optional<std::uint32_t> filter;
  // Applied to the rows a STR_JOIN binding sees.
  std::vector<RelationOrderTerm> order_by;
  std::vector<AggregateDerivedColumn> derived;
  // Inside the derive steps, current value k (k below the number of derived
  // columns) is the related record's variable k, and current value
  // derived.size() + j the current row's value derive_current[j].
  std::vector<AggregateCurrentRead> derive_current;
  ReductionOptions options;
  // The aggregate's own group_by: names with their source-view columns.
  std::vector<std::pair<std::string, std::uint64_t>> group_by;
  // The aggregate reads through the driver source of the row's region.
  bool region = false;
};

}  // namespace quelt
