// The cut call: a numeric source binned by ascending breaks into labelled
// intervals, closed on the right or on the left.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct CutCall {
  std::string source;
  std::string call_path;
  std::vector<double> breaks;
  std::vector<std::string> labels;
  bool closed_right = true;
  std::optional<OwnedCell> missing;
  friend bool operator==(const CutCall&, const CutCall&) = default;
};

// The requirements a cut declaration violates, in this order: "one label
// more than breaks", "finite numeric breaks", "ascending breaks".
std::vector<std::string_view> cut_requirement_violations(std::span<const double> breaks,
                                                         std::size_t label_count);
// CutDeclaration at the call's path naming the requirement as "expected".
Diagnostic cut_declaration_diagnostic(std::string_view call_path, std::string_view requirement);

// A refusal carries the diagnostic of the first violated requirement, or
// none when the source name or the call path is empty.
struct CutRefusal {
  std::optional<Diagnostic> diagnostic;
};
std::variant<CutCall, CutRefusal> build_cut_call(std::string_view source,
                                                 std::string_view call_path,
                                                 std::vector<double> breaks,
                                                 std::vector<std::string> labels, bool closed_right,
                                                 std::optional<OwnedCell> missing);

}  // namespace quelt
