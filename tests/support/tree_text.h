// Test helpers: a compact text of a parsed tree's shape, and the arena
// invariants every parsed tree must satisfy.
#pragma once

#include <string>

#include "core/expression/expression_tree.h"

namespace quelt::testing {

// Prefix form of the subtree at `index`, e.g. "(or (and a (not b)) c)".
std::string tree_text(const ExpressionTree& tree, NodeIndex index);
inline std::string tree_text(const ExpressionTree& tree) { return tree_text(tree, tree.root); }

// Children before parents, root last, depths and spans consistent; answers
// the first broken rule, or an empty text.
std::string arena_fault(const ExpressionTree& tree);

// The tree of a text that must parse (fails the test otherwise).
ExpressionTree parse_ok(std::string_view text);

}  // namespace quelt::testing
