// An expression admitted in the place that holds it: the parsed tree with
// everything typing and evaluation need without reading the text again.
//
// Invariants after a successful bind (evaluators treat a missing entry as a
// broken invariant):
// - `literals` and `patterns` have one entry per node of the arena;
// - every literal node has its decoded cell, every STR_CONTAINS call node its
//   compiled pattern (in the call's slot, not its argument's);
// - every Reduction node has exactly one AdmittedReduction, and none lies in
//   another reduction's argument; in Predicate and Value modes there are none;
// - the three name lists hold no repeats.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/expression/expression_tree.h"
#include "core/expression/like_pattern.h"
#include "core/expression/reducer.h"
#include "core/expression/scalar_function.h"
#include "core/portable_regex/portable_regex.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Where an expression stands, and so what it may use and yield at its root.
enum class BindingMode : std::uint8_t {
  Predicate = 0,  // conditions and filters: a truth value
  Aggregate = 1,  // the expression of an aggregate derivation: a value
  Value = 2,      // the value expression of a derivation: a value
};

// A reduction's argument, looked at through groups.
namespace reduction_argument {
struct Column {
  std::string name;  // the identifier's text, qualifier and dot included
  friend bool operator==(const Column&, const Column&) = default;
};
struct RecordStar {
  std::string qualifier;  // the text without ".*"
  friend bool operator==(const RecordStar&, const RecordStar&) = default;
};
struct Expression {
  friend bool operator==(const Expression&, const Expression&) = default;
};
}  // namespace reduction_argument
using ReductionArgument = std::variant<reduction_argument::Column, reduction_argument::RecordStar,
                                       reduction_argument::Expression>;

struct AdmittedReduction {
  ReductionArgument argument;
  std::string text;  // the reduction as written (the node's span)
  NodeIndex node = 0;
  NodeIndex argument_node = 0;  // after looking through groups
  Reducer reducer{};
};

struct BoundExpression {
  ExpressionTree tree;
  std::string spec_path;  // empty only when the caller gave none
  BindingMode mode{};
  // The decoded literal of each literal node; none for other nodes.
  std::vector<std::optional<OwnedCell>> literals;
  // The compiled pattern of each STR_CONTAINS call node; none elsewhere.
  std::vector<std::optional<PortableRegex>> patterns;
  // The function of each Call node, resolved once here so that evaluation
  // never looks a name up per row; none for other nodes.
  std::vector<std::optional<ScalarFunction>> functions;
  // The translated pattern of each LIKE node whose pattern is a string
  // literal (through groups), or its dangling escape, which a row reaching
  // the node reports; none for other nodes and for computed patterns.
  std::vector<std::optional<std::expected<LikePattern, LikeDanglingEscape>>> like_patterns;
  // One per Reduction node, in ascending node index.
  std::vector<AdmittedReduction> reductions;
  // The entry whose node is the root (through groups), when it is one.
  std::optional<std::size_t> root_reduction;
  // Distinct identifier texts, first occurrence first (byte-exact).
  std::vector<std::string> identifiers;
  // Distinct record-star qualifiers, first occurrence first.
  std::vector<std::string> qualifiers;
  // Distinct identifier texts outside every reduction argument.
  std::vector<std::string> row_identifiers;
  // Ascending indices of the NULLIF calls typed as float in the scope that
  // holds this copy; empty as the binder returns it.
  std::vector<NodeIndex> float_nullif_calls;
};

// The position in `reductions` of the entry for `node`; no entry is a broken
// invariant ("an admitted reduction node").
std::size_t find_admitted_reduction(const BoundExpression& bound, NodeIndex node);

// Fills `functions` and `like_patterns` from the tree and the literal
// cache, one entry per node.
void resolve_evaluation_tables(BoundExpression& bound);

// The decoded literal of a node: Int or Float for numbers (Missing for a
// float that overflows to infinity), Text, Date or DateTime, Bool, Missing
// for NULL; none for every other kind.
std::optional<OwnedCell> decode_literal(const ExpressionNode& node);

}  // namespace quelt
