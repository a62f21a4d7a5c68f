/*
 * Pairs declared row templates with their bound forms through the bindings and reduces each pair
 * to one table entry. The bound driver's variant type decides what the entry holds: group
 * positions, an input number, both or neither. The vector is filled while still mutable and
 * becomes const on return.
 */
#include "core/specification/rows/row_template_table.h"

#include <array>
#include <type_traits>
#include <variant>

namespace quelt::rows {
namespace {

// Only the driver's first eight columns can be told apart by the checks
// that read the table.
constexpr std::size_t kTrackedKeyColumns = 8;

std::optional<std::vector<std::size_t>> tracked_key_columns(const driver_part::Grouping& grouping) {
  const auto* grouped = std::get_if<driver_part::GroupedBaseInput>(&grouping);
  if (grouped == nullptr) return std::nullopt;
  std::array<bool, kTrackedKeyColumns> seen{};
  for (const std::size_t column : grouped->key_columns) {
    // Columns from 8 up are dropped and repeats collapse: keys 9, 2, 2 give {2}, while a key list
    // of only 9 gives an empty list, not nullopt.
    if (column < kTrackedKeyColumns) seen[column] = true;
  }
  std::vector<std::size_t> positions;
  for (std::size_t column = 0; column < kTrackedKeyColumns; ++column) {
    if (seen[column]) positions.push_back(column);
  }
  return positions;
}

RowTemplateTableEntry table_entry(const RowTemplate& row, const BoundRowTemplate& bound) {
  // The id comes from the declared template; a driver type that neither branch below matches keeps
  // nullopt and 0.
  RowTemplateTableEntry entry{row.id, std::nullopt, 0};
  std::visit(
      [&entry](const auto& driver) {
        using Driver = std::decay_t<decltype(driver)>;
        if constexpr (std::is_same_v<Driver, driver_part::GroupedBaseInput>) {
          entry.positions = tracked_key_columns(driver_part::Grouping(driver));
        } else if constexpr (std::is_same_v<Driver, driver_part::Source> ||
                             std::is_same_v<Driver, driver_part::Input>) {
          entry.number = driver.input_number;
          entry.positions = tracked_key_columns(driver.grouping);
        }
      },
      bound.driver);
  return entry;
}

}  // namespace

RowTemplateTable build_row_template_table(std::span<const RowTemplate> templates,
                                          std::span<const TemplateBinding> bindings,
                                          std::span<const BoundRowTemplate> bound) {
  auto table = std::make_shared<std::vector<RowTemplateTableEntry>>();
  for (std::size_t template_idx = 0; template_idx < templates.size(); ++template_idx) {
    const std::optional<std::size_t> position = bound_template_position(bindings, template_idx);
    // A skipped template adds nothing, so an index into the table need not equal the template's
    // index.
    if (!position || *position >= bound.size()) continue;
    table->push_back(table_entry(templates[template_idx], bound[*position]));
  }
  return table;
}

}  // namespace quelt::rows
