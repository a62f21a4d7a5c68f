// Looking operations up in a registry, and the texts the `expressions`
// registry adds to its findings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt {

struct ExpressionTree;
struct RegistryEntry;
struct SchemaRegistry;

// The first entry of the registry with that key, or nothing.
const RegistryEntry* find_registry_entry(const SchemaRegistry& registry, std::string_view key);

// True when every text is the key of an entry of the registry (true for
// none).
bool registry_has_operations(const SchemaRegistry& registry,
                             std::span<const std::string_view> keys);

// True when the text is one of the names.
bool name_in_list(std::span<const std::string_view> names, std::string_view text);

// The advice for an operation key of the `expressions` registry that names a
// retired temporal operation ("date_diff": "write diff with type: date");
// nothing for any other key.
std::optional<std::string> retired_temporal_hint(std::string_view key);

// True when the parsed expression is one bare name spelling all of `text`.
bool is_bare_reference_text(const ExpressionTree& tree, std::string_view text);

}  // namespace quelt
