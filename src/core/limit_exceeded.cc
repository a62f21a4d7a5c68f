/*
 * Holds a table's geometry to its fixed budgets and renders a refusal as text. Both text forms
 * build the amount the same way, so an absent one reads None.
 */
#include "core/limit_exceeded.h"

#include <fmt/format.h>

namespace quelt {

std::string limit_exceeded_display(const LimitExceeded& limit) {
  const std::string amount =
      limit.actual ? fmt::format("Some({})", *limit.actual) : std::string("None");
  return fmt::format("{}: required {}, limit {}", limit.resource, amount, limit.limit);
}

std::string limit_exceeded_debug_form(const LimitExceeded& limit) {
  const std::string amount =
      limit.actual ? fmt::format("Some({})", *limit.actual) : std::string("None");
  return fmt::format("LimitExceeded {{ resource: \"{}\", limit: {}, actual: {} }}", limit.resource,
                     limit.limit, amount);
}

std::optional<LimitExceeded> check_table_budgets(std::uint64_t columns, std::uint64_t rows) {
  if (columns > kColumnsLimit) return LimitExceeded{kColumnsResource, kColumnsLimit, columns};
  if (rows > kTableRowsLimit) return LimitExceeded{kTableRowsResource, kTableRowsLimit, rows};
  // Both factors are within their budgets here, so the product fits.
  const std::uint64_t cells = columns * rows;
  // A product equal to the limit passes: 1024 columns of 625000 rows make exactly 640000000 cells,
  // while one row more makes 640001024 and is refused, though each factor is within its own
  // budget.
  if (cells > kTableCellsLimit) return LimitExceeded{kTableCellsResource, kTableCellsLimit, cells};
  return std::nullopt;
}

}  // namespace quelt
