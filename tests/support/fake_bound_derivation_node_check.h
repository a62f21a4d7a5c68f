// Stands in for the row operations' check of a bound derivation's nodes:
// answers the reason it was given (none: every derivation passes) and
// counts the derivations it was asked about.
#pragma once

#include <optional>
#include <span>

#include "core/specification/rows/column_derivations.h"

namespace quelt::testing {

class FakeBoundDerivationNodeCheck : public rows::BoundDerivationNodeCheck {
 public:
  std::optional<PlanInvalidity> check_bound_derivation_nodes(
      const binder::BoundDerivation&, std::span<const rows::BoundRowTemplate>,
      std::span<const std::uint64_t>) override {
    ++checked;
    return reason;
  }

  std::optional<PlanInvalidity> reason;
  std::size_t checked = 0;
};

}  // namespace quelt::testing
