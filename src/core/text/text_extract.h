// str_extract: one capture group of the first match of a portable pattern in
// a text column. A declaration is prepared once; a pattern or group problem
// does not stop preparation but is held by the operation, so the checks can
// list it before any data is read, and every cell reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/portable_regex/portable_regex.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct ExtractOperation {
  // RegexInvalidPattern or ExtractGroup found while preparing.
  std::optional<Diagnostic> held_diagnostic;
  std::string source;
  std::string spec_path;
  std::string pattern;
  // Absent when the pattern was refused.
  std::optional<PortableRegex> regex;
  // 0 (the whole match) when the declared group was refused.
  std::uint64_t group = 0;
  std::optional<OwnedCell> missing;
  std::optional<OwnedCell> no_match;
};

// Preparation refuses a malformed declaration (an empty source or spec path
// text, or a group text that is not an optional "-" and digits; no
// diagnostic), or hands on a pattern's overrun limit.
struct ExtractMalformed {
  friend bool operator==(const ExtractMalformed&, const ExtractMalformed&) = default;
};
using ExtractRefusal = std::variant<ExtractMalformed, PortableRegexLimitError>;

std::expected<ExtractOperation, ExtractRefusal> prepare_extract_operation(
    std::string_view source, std::string_view spec_path, std::string_view pattern,
    std::string_view group, std::optional<OwnedCell> missing, std::optional<OwnedCell> no_match);

// The text of the group (a view into the cell's text), absent when the group
// took no part in the match.
struct ExtractValue {
  std::optional<std::string_view> text;
  friend bool operator==(const ExtractValue&, const ExtractValue&) = default;
};
// Use the declared substitute of that name ("missing" or "no_match").
enum class ExtractSubstitute : std::uint8_t { Missing, NoMatch };
// The pattern does not match and no `no_match` is declared: the kernel
// reports ExtractNoMatch with the cell's text.
struct ExtractNoMatch {
  std::string_view text;
  friend bool operator==(const ExtractNoMatch&, const ExtractNoMatch&) = default;
};
using ExtractOutcome = std::variant<ExtractValue, ExtractSubstitute, ExtractNoMatch, Diagnostic>;

ExtractOutcome apply_extraction(const ExtractOperation& operation, const CellRef& cell);

}  // namespace quelt
