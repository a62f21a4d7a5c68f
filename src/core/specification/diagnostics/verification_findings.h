// The diagnostics of faulty verification declarations, and the list of
// diagnostics a checked specification already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// A fault the verification checks recorded without building its
// diagnostic: the diagnostic code, the declaration's spec path and why.
struct CompiledVerificationFinding {
  std::uint16_t code = 0;
  std::string spec_path;
  std::string reason;
  friend bool operator==(const CompiledVerificationFinding&,
                         const CompiledVerificationFinding&) = default;
};

// A finding item: a diagnostic some check already built (borrowed), or a
// compiled finding.
using VerificationFindingItem =
    std::variant<const Diagnostic*, CompiledVerificationFinding>;

// The diagnostic of a compiled finding of one of the nine registered codes
// (424 to 432): that kind at the one spec path with {"reason"}; none for
// any other code.
std::optional<Diagnostic> verification_declaration_diagnostic(std::uint16_t code,
                                                              std::string spec_path,
                                                              std::string reason);

// A held diagnostic copied whole, or a compiled finding's diagnostic. A
// compiled finding of an unregistered code is no user's fault, but it must
// not vanish: it becomes the engine refusal of the build step
// ("result_projection") carrying its code, path and reason.
Diagnostic finding_diagnostic(const VerificationFindingItem& item);

// The held diagnostics in order, then the diagnostics of the finding items.
std::vector<Diagnostic> specification_finding_diagnostics(
    std::span<const Diagnostic> held, std::span<const VerificationFindingItem> items);

}  // namespace quelt
