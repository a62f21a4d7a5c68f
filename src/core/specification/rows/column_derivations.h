// The declared column derivations of a specification with `rows`, bound
// once for every driver among the templates that do not derive the column
// themselves: a column is read through the driver of each row it fills. A
// finding that every driver repeats is reported once, and the dependencies
// among the columns are checked after the last one is bound.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/row_drivers.h"
#include "core/specification/rows/row_item_binding.h"
#include "core/specification/rows/row_section.h"
#include "core/specification/rows/template_derivations.h"

namespace quelt::rows {

struct RowTypingScope;

// A column derivation bound for one driver, with the positions among the
// bound row templates of the templates it serves there.
struct BoundColumnDerivation {
  BoundTemplateDerivation derivation;
  std::vector<std::size_t> templates;
};

struct ColumnDerivationInputs {
  // The binding context's tables and services, shared by every template.
  const TemplateContextInputs* context = nullptr;
  // The drivers are resolved and their scopes built against these.
  const RowDriverInputs* drivers = nullptr;
  // The scope a derivation holding an aggregate is bound in, once for all
  // the templates it serves, under the base input's name.
  const RowTypingScope* shared_scope = nullptr;
  std::string_view base_name;
  std::span<const RowTemplate> templates;
  std::span<const TemplateBinding> bindings;
  std::span<const std::uint64_t> key_columns;
  // The pass's conversion check, shared with the templates.
  RowConversionCheck conversion;
};

// The bound column derivations in the order they were bound (column by
// column, driver by driver, drivers in the order of their first template).
// Every bound derivation passes the row operations' node check or ends the
// pass with InvalidPlan. Findings go to `findings`; a plan error ends the
// pass.
std::expected<std::vector<BoundColumnDerivation>, PlanError> bind_column_derivations(
    const ColumnDerivationInputs& inputs, std::span<const TemplateDerivation> column_derivations,
    std::vector<FindingCause>& findings);

}  // namespace quelt::rows
