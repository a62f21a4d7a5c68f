/*
 * Reads the key part of an aggregate node into a list of name and operand pairs. Two written forms
 * are accepted: plain names, each matched with the column of the same name, and terms that
 * lower_key_operand lowers one at a time. The size limit is checked before any entry is read, and
 * the first failure ends the work, so a caller gets a full list or none.
 */
#include "core/specification/aggregates/aggregate_keys.h"

#include <algorithm>

#include "core/ast/ast_access.h"
#include "core/ast/subtree_check.h"
#include "core/specification/intermediates/intermediate_order.h"

namespace quelt {

std::expected<std::optional<std::vector<AggregateKey>>, SpecError> aggregate_keys(
    const AstTree& tree, AstNodeId node, bool include_function, const SubtreeCheckContext* check,
    std::vector<LabelledEntry>* notes) {
  const auto* aggregate = ast_node(tree, node).get_if<ast::AggregateNode>();
  if (aggregate == nullptr) return std::unexpected(spec_refusal());
  const bool names = aggregate->key_selector == KeySelector::Names;
  if (!names && aggregate->key_selector != KeySelector::Terms) return std::nullopt;
  // The count is taken as written, before repeats are dropped: 65 names that are all alike still
  // exceed the limit of 64.
  const std::uint64_t count = names ? aggregate->key_names.size() : aggregate->key_terms.size();
  if (count > kAggregateKeyLimit) {
    return std::unexpected(
        SpecError(new_limit_error("aggregate_keys", kAggregateKeyLimit, count, std::nullopt)));
  }
  std::vector<AggregateKey> keys;
  if (names) {
    for (const std::string& name : aggregate->key_names) {
      // The first use of a name keeps its place, so a, b, a gives a, b. The limit above keeps this
      // repeated scan short.
      const bool taken =
          std::ranges::any_of(keys, [&](const AggregateKey& key) { return key.name == name; });
      if (!taken) keys.push_back(AggregateKey{name, KeyOperand{node, key_operand::SameName{name}}});
    }
    return keys;
  }
  // The loop below reads both lists by one index, so unequal lengths are refused first.
  if (aggregate->key_term_names.size() != aggregate->key_terms.size()) {
    return std::unexpected(spec_refusal());
  }
  for (std::size_t entry_idx = 0; entry_idx < aggregate->key_terms.size(); ++entry_idx) {
    const AstNodeId term = aggregate->key_terms[entry_idx];
    // The check needs both pointers; with either one null, the terms are lowered without it.
    if (check != nullptr && notes != nullptr) {
      const std::string path = render_node_spec_path(tree, term);
      if (auto failure = intermediate_key_expression_path(tree, *check, term, path, *notes)) {
        return std::unexpected(*std::move(failure));
      }
    }
    const SpecPathId entry_path = ast_node(tree, term).place.path;
    std::expected<KeyOperand, SpecError> operand =
        lower_key_operand(tree, entry_path, term, include_function);
    if (!operand) return std::unexpected(std::move(operand.error()));
    keys.push_back(AggregateKey{aggregate->key_term_names[entry_idx], *std::move(operand)});
  }
  return keys;
}

}  // namespace quelt
