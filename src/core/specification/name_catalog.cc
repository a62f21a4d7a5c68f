/*
 * Turns lists of outputs and datasets into a typing scope that leads from a name to a position and
 * a type. A pass for empty names covers both lists first, then entries are inserted in list order,
 * and the first collision returns an error with no partial scope.
 */
#include "core/specification/name_catalog.h"

#include <algorithm>
#include <optional>

#include "core/value/owned_cell.h"

namespace quelt {

namespace {

// Code 4 becomes DateTime, while 5 gives no type; the column still enters the scope, only untyped.
std::optional<ColumnType> catalog_column_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

bool any_catalog_name_empty(std::span<const CatalogName> outputs,
                            std::span<const CatalogDataset> datasets) {
  const auto empty = [](const CatalogName& entry) { return entry.name.empty(); };
  if (std::ranges::any_of(outputs, empty)) return true;
  return std::ranges::any_of(datasets, [&](const CatalogDataset& dataset) {
    return dataset.name.empty() || std::ranges::any_of(dataset.fields, empty);
  });
}

}  // namespace

std::expected<TypingScope, CatalogErrorKind> index_key_names(
    std::span<const CatalogName> outputs, std::span<const CatalogDataset> datasets) {
  if (any_catalog_name_empty(outputs, datasets)) {
    return std::unexpected(CatalogErrorKind::EmptyName);
  }
  TypingScope scope;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const CatalogName& output = outputs[index];
    const ScopedColumn column{index, catalog_column_type(output.type)};
    // On a repeated name emplace keeps the first entry and answers false, so one call both inserts
    // and detects the duplicate.
    if (!scope.bare_names.emplace(output.name, column).second) {
      return std::unexpected(CatalogErrorKind::DuplicateOutput);
    }
  }
  for (std::size_t dataset_idx = 0; dataset_idx < datasets.size(); ++dataset_idx) {
    const CatalogDataset& dataset = datasets[dataset_idx];
    QualifiedColumns columns;
    for (std::size_t field_idx = 0; field_idx < dataset.fields.size(); ++field_idx) {
      const CatalogName& field = dataset.fields[field_idx];
      const ScopedColumn column{field_idx, catalog_column_type(field.type)};
      if (!columns.columns.emplace(field.name, column).second) {
        return std::unexpected(CatalogErrorKind::DuplicateField);
      }
    }
    if (!scope.qualified_names.emplace(dataset.name, std::move(columns)).second) {
      return std::unexpected(CatalogErrorKind::DuplicateDataset);
    }
    // Keeps the datasets' list order beside the map keyed by name; reached only after a successful
    // insert, so each name appears once.
    scope.dataset_positions.push_back(dataset.name);
  }
  return scope;
}

}  // namespace quelt
