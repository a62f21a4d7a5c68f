// The str_decimal call: a number written with a fixed count of decimals,
// optionally padded on the left to a width.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/numeric/declared_count.h"
#include "core/diagnostic/diagnostic.h"
#include "core/text/text_pad.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct StrDecimalCall {
  DeclaredCount decimals;
  // Present when a width is declared.
  std::optional<PadOperation> padding;
  std::optional<DeclaredCount> width;
  std::string source;
  std::string call_path;
  std::optional<OwnedCell> missing;
};

// The declaration texts were not canonical integers or the names were
// empty: no diagnostic, the document checks refuse such texts first.
struct StrDecimalMalformed {};

using StrDecimalBuild = std::variant<StrDecimalCall, std::vector<Diagnostic>, StrDecimalMalformed>;

// Decimals must be zero or more, a declared width one or more; a violation
// gives StrDecimalDeclaration at call path + "." + the option, decimals
// first.
StrDecimalBuild build_str_decimal_call(std::string_view source, std::string_view call_path,
                                       std::string_view decimals,
                                       std::optional<std::string_view> width,
                                       std::optional<OwnedCell> missing);

// StrDecimalDeclaration with "expected" and "actual" (the literal as a JSON
// number, or null when it is no number).
Diagnostic str_decimal_declaration_diagnostic(std::string_view call_path, std::string_view option,
                                              std::string_view expected, std::string_view literal);

}  // namespace quelt
