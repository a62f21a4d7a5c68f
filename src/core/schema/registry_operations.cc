/*
 * Looks operations up by scanning a registry's entries, words the advice for retired keys from a
 * fixed table, and compares an expression's root with its whole text. The functions keep no state,
 * and the check for several keys goes through the single lookup, so both agree on what is present.
 */
#include "core/schema/registry_operations.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/expression/expression_tree.h"
#include "core/schema/bundle.h"
#include "core/schema/derivation_kind.h"

namespace quelt {

// The result points at the element inside `registry.entries`, so it is valid only as long as that
// storage.
const RegistryEntry* find_registry_entry(const SchemaRegistry& registry, std::string_view key) {
  for (const RegistryEntry& entry : registry.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

bool registry_has_operations(const SchemaRegistry& registry,
                             std::span<const std::string_view> keys) {
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) {
    return find_registry_entry(registry, key) != nullptr;
  });
}

bool name_in_list(std::span<const std::string_view> names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

std::optional<std::string> retired_temporal_hint(std::string_view key) {
  // The retired keys name the operation and the type it now takes as `type`.
  struct Retired {
    std::string_view key;
    DerivationKind kind;
    std::string_view type;
  };
  static constexpr std::array<Retired, 8> kRetired = {{
      {"date_diff", DerivationKind::Diff, "date"},
      {"date_shift", DerivationKind::Shift, "date"},
      {"date_impute", DerivationKind::Impute, "date"},
      {"date_precision", DerivationKind::Precision, "date"},
      {"datetime_diff", DerivationKind::Diff, "datetime"},
      {"datetime_shift", DerivationKind::Shift, "datetime"},
      {"datetime_impute", DerivationKind::Impute, "datetime"},
      {"datetime_precision", DerivationKind::Precision, "datetime"},
  }};
  for (const Retired& retired : kRetired) {
    if (retired.key != key) continue;
    // The operation name is dereferenced unchecked, so a kind added to the table must have one.
    return "write " + std::string(*temporal_operation_name(retired.kind)) +
           " with type: " + std::string(retired.type);
  }
  return std::nullopt;
}

bool is_bare_reference_text(const ExpressionTree& tree, std::string_view text) {
  const ExpressionNode& root = tree.node(tree.root);
  // The span must cover the text end to end: for "AGE" it runs from 0 to 3, and an identifier that
  // starts at 1 fails.
  return root.kind() == ExpressionNodeKind::Identifier && root.span.start == 0 &&
         root.span.end == text.size();
}

}  // namespace quelt
