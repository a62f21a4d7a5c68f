// Read-only questions asked of a parsed expression without binding it: the
// names and record stars it refers to and under which qualifier, the
// conjuncts of a condition, whether an operand belongs to a given source.
//
// Texts answered are views into the tree's source and live as long as the
// tree. A qualifier is the part of a name before its first "."; a record
// star's qualifier is its text without the trailing ".*".
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/expression/expression_tree.h"

namespace quelt {

// Whether the node, looked at through groups, is an Identifier whose
// qualifier equals `name` byte for byte (letter case counts).
bool operand_has_qualifier(const ExpressionTree& tree, std::string_view name, NodeIndex index);

// Appends the texts of the Identifier and RecordStar nodes reachable from the
// node, left to right, through Group, Not, Sign, And, Or, Comparison,
// Arithmetic, Call and Reduction nodes only: names under IS NULL, IN,
// BETWEEN and LIKE are not collected.
void collect_reference_texts(const ExpressionTree& tree, NodeIndex index,
                             std::vector<std::string_view>& out);

// Whether the node refers to something, and every reference is qualified by
// a source other than `name` and other than "SELF".
bool references_only_other_sources(const ExpressionTree& tree, std::string_view name,
                                   NodeIndex index);

// Appends the conjuncts of the node: through groups, an And contributes the
// conjuncts of its left side and then of its right side; any other node is
// appended as itself.
void collect_operand_nodes(const ExpressionTree& tree, NodeIndex index,
                           std::vector<NodeIndex>& out);

// The state of a scan over the arena: the next node to look at and the
// texts met so far (ordered by their bytes; a caller may seed it).
struct SyntaxScan {
  NodeIndex cursor = 0;
  std::set<std::string_view> seen;
};

// The qualifier of the next Identifier whose full text the scan has not met;
// unqualified identifiers are recorded and passed over. Two different
// qualified names with one qualifier yield it twice. None at the end.
std::optional<std::string_view> next_identifier_qualifier(const ExpressionTree& tree,
                                                          SyntaxScan& scan);

// The qualifier of the next RecordStar whose qualifier the scan has not met,
// which it records. None at the end.
std::optional<std::string_view> next_new_star_qualifier(const ExpressionTree& tree,
                                                        SyntaxScan& scan);

}  // namespace quelt
