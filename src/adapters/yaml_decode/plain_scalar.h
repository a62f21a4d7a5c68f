// The typing of plain (unquoted) YAML scalars.
#pragma once

#include <optional>
#include <string_view>

#include "core/document/document_node.h"

namespace quelt {

// Types one plain scalar by fixed core-schema rules: null ("", "~", "null"),
// bools ("true", "False", ...), integers (decimal of any length, "0x" hex and
// "0o" octal, kept as canonical decimal text), floats (a non-finite result,
// and the ".inf"/".nan" words, give null) and otherwise text. Nothing only
// when a number that matched the rules could not be read, which the rules
// rule out.
std::optional<DocumentNode> resolve_plain_scalar(std::string_view text);
// Whether resolve_plain_scalar types the scalar as text, without building it.
bool plain_scalar_is_text(std::string_view text);

}  // namespace quelt
