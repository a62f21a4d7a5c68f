/*
 * Reads two facts from specification documents and keeps no state between calls. The flag test is
 * handed as a callback to the walk over column submissions, which decides the first answer. The
 * inventory takes the root `domain` text of each document, and a single document without a usable
 * one makes the whole result none.
 */
#include "core/submission_inventory/submission_inventory.h"

#include <cstdint>
#include <set>
#include <string_view>

#include "core/document/document.h"
#include "core/submission_values/document_value_entries.h"

namespace quelt {

namespace {

bool is_true_flag(const Document& document, std::optional<std::uint64_t> node) {
  if (!node) return false;
  const DocumentNode& value = document.node(*node);
  return value.kind() == DocumentNodeKind::Bool && value.bool_value();
}

// The first "inventory_vocabulary" key of the node, when it is a mapping.
bool sets_inventory_flag(const Document& document, std::uint64_t node) {
  const DocumentNode& mapping = document.node(node);
  if (mapping.kind() != DocumentNodeKind::Mapping) return false;
  return is_true_flag(document, find_text_key(document, mapping, "inventory_vocabulary"));
}

}  // namespace

bool declares_inventory_vocabulary(const Document& specification) {
  return any_column_submission_declares(specification, sets_inventory_flag);
}

std::optional<std::vector<std::string>> collect_submission_inventory(
    std::span<const Document* const> specifications) {
  // The set sorts and drops repeats while holding views, so the documents' text must stay alive
  // until the return copies it. DM, AE, DM gives AE, DM; an empty span gives an empty list, not
  // none.
  std::set<std::string_view> domains;
  for (const Document* specification : specifications) {
    const DocumentNode& root = specification->root_node();
    if (root.kind() != DocumentNodeKind::Mapping || root.entries().empty()) return std::nullopt;
    const auto domain = find_text_key(*specification, root, "domain");
    if (!domain) return std::nullopt;
    const DocumentNode& text = specification->node(*domain);
    if (text.kind() != DocumentNodeKind::Text) return std::nullopt;
    domains.insert(text.text_value());
  }
  return std::vector<std::string>(domains.begin(), domains.end());
}

}  // namespace quelt
