// Joins: one field read from the row of another table (the join side: the
// primary input or a declared input) whose key matches the current row's
// key values, optionally within a `between` range and under a filter. Keys
// match by value (3 finds 3.0). A side over a host table is indexed once per
// run; a side over frame rows is scanned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/relation_plan.h"

namespace quelt {

class PlanView;
struct ColumnEvaluationContext;
struct RunState;

// A key term: the join side's column and the current row's frame column
// (its position in the region's columns).
struct JoinKeyTerm {
  std::uint64_t side_column = 0;
  std::uint64_t current_column = 0;
};

// Where a join reads and by which key. Without `key_source` the key values
// are the current row's frame cells; with it, cells of the source view at
// the row's first source row (one column per term).
struct JoinRead {
  std::optional<std::uint64_t> side;  // none: the primary input view
  std::vector<JoinKeyTerm> keys;
  std::optional<std::vector<std::uint64_t>> key_source;
  std::optional<std::string> own_name;
  std::uint64_t field = 0;
};

// `between`: the current value (none: the join has no value) within
// inclusive bounds of the candidate row.
struct JoinRange {
  std::optional<CurrentField> value;
  std::string name;
  std::optional<std::uint64_t> lower;
  std::optional<std::uint64_t> upper;
};

// The lookup declaration a join answers for: its `absent` value and
// whether it requires a match.
struct JoinLookup {
  std::string name;
  std::optional<OwnedCell> absent;
  bool require_match = false;
};

// The payload of join value nodes (kinds 27 to 29). The filter is a
// predicate node whose reads of kind 1 name join-side columns.
struct JoinNode {
  JoinRead read;
  std::optional<JoinRange> range;
  std::optional<std::uint32_t> filter;
  std::optional<RelationKeepRule> selection;
  std::optional<JoinLookup> lookup;
};

// Who reads through a join: a node (its handlers and filter answers are
// kept by its id) or a bound name. A read without a lookup of its own counts
// each miss under "<miss_handler>.absent" when it names one.
struct JoinReadOwner {
  bool has_node = false;
  std::uint32_t node = 0;
  std::string_view name;
  std::optional<std::string_view> miss_handler;
};

// The join node for the rows, in request order; the first failure ends it.
std::expected<ColumnBuffer, ExecutionError> evaluate_join_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

// Field `field` of the side row matching frame row `row` under the join
// read; the node's range, filter, selection and lookup when it has them.
std::expected<OwnedCell, ExecutionError> read_join_field(
    RunState& run, const ColumnEvaluationContext& context, const JoinReadOwner& owner,
    const JoinRead& read, std::uint64_t field, const JoinNode* node, std::uint64_t row);

// The side's name in failures: the read's own name, else the region's name
// for the side.
std::string join_field_name(const PlanView& plan, const ColumnEvaluationContext& context,
                            const JoinRead& read);

}  // namespace quelt
