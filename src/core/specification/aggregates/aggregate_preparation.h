// The preparation of an aggregate derivation before it is bound: the
// aggregate node of the specification tree read into one record of owned
// texts, compile results and checked parts (derive step, keys, range), so
// that binding never goes back to the tree for them.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/spec_error.h"
#include "core/specification/aggregates/aggregate_check.h"
#include "core/specification/aggregates/aggregate_keys.h"
#include "core/specification/intermediates/range_lookup.h"

namespace quelt {

struct IntermediateDeclaration;

// One declared `order_by` term of an aggregate.
struct AggregateOrderTerm {
  std::string variable;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const AggregateOrderTerm&, const AggregateOrderTerm&) = default;
};

// The aggregate's `filter`: its compile result (kept, not raised) and the
// text written.
struct AggregateFilter {
  ExpressionCompileState compiled;
  std::string text;
  std::optional<NodeSourcePosition> place{};  // of a compile failure
};

struct PreparedAggregate {
  // A number literal as written, a text that reads wholly as a number;
  // nothing for any other form.
  std::optional<double> quantile;
  ExpressionCompileState reducer;
  std::optional<NodeSourcePosition> reducer_place;  // of a compile failure
  std::optional<AggregateFilter> filter;
  std::string expr_text;
  std::string expr_path;
  std::string path;
  std::vector<std::string> group_by;
  // The relations the filter and the derive step qualify names with,
  // sorted byte-wise, each once.
  std::vector<std::string> derive_relations;
  std::vector<AggregateOrderTerm> order_by;
  std::optional<std::vector<AggregateKey>> key;
  // `key` is declared and lists nothing.
  bool key_declared_empty = false;
  // No `key` is declared at all; the input's own key then applies.
  bool key_absent = false;
  std::optional<DeriveStep> derivations;
  // Either bound may be absent here; binding reports a range with neither.
  std::optional<RangeDeclaration> between;
  std::optional<std::string> separator;
  bool distinct = false;
  AstNodeId node = 0;
};

// The derive-step tests of an aggregate inside a specification: a named
// intermediate is one of the listed intermediates that is not a pair
// relation. When `current` names one of them (the aggregate stands in that
// intermediate), only the intermediates declared before it count.
class PrecedingIntermediateTests final : public DeriveIntermediateTests {
 public:
  PrecedingIntermediateTests(std::span<const IntermediateDeclaration> intermediates,
                             std::optional<std::string_view> current);
  bool is_named_intermediate(std::string_view name) const override;
  bool declares_selection(std::string_view name) const override;

 private:
  const IntermediateDeclaration* find(std::string_view name) const;
  std::span<const IntermediateDeclaration> visible_;
};

// Reads the aggregate node `node`. Every failure is the tree's refusal or a
// check's SpecError, passed up unchanged; nothing is reported as a finding.
// `include_function` is handed to the reference walks.
std::expected<PreparedAggregate, SpecError> prepare_aggregate(const AstTree& tree, AstNodeId node,
                                                              const DeriveIntermediateTests& tests,
                                                              bool include_function);

}  // namespace quelt
