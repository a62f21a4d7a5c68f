// The path texts findings carry, built from a parent's path one key at a
// time.
//
// Two forms exist. The plain form joins a key with "." (or, for a position,
// wraps it in "[…]") and never changes a character of it. The spec-path form
// joins a key of ASCII letters, digits, "_" and "-" with "." and writes any
// other key as ['…'] with inner quotes doubled.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/validation_failure.h"

namespace quelt {

class DocumentNode;

// P.K, or K alone at the root; with `index`, P[K].
std::string join_path_plain(std::string_view path, std::string_view key, bool index);

// P.K (K alone at the root) for a plain key; P['K'] otherwise, also at the
// root.
std::string join_path_key(std::string_view path, std::string_view key);

// The text of a key node as paths and findings show it: its literal with a
// top-level text left unquoted. Fails only past the nesting limit.
std::expected<std::string, ValidationFailure> render_key_text(std::span<const DocumentNode> nodes,
                                                              std::uint64_t key);

// The path of a key's entry (unknown keys, registry operations, dictionary
// entries): a boolean or integer key, or any key without `spec_path_keys`,
// in plain form (as an index for a boolean or integer); any other key in
// spec-path form.
std::string entry_key_path(std::string_view path, const DocumentNode& key,
                           std::string_view key_text, bool spec_path_keys);

}  // namespace quelt
