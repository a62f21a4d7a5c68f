/*
 * Prepares what pair expressions are bound against: names for the record's columns, one column
 * type for a set of value kinds, and a typing scope whose dataset fields carry record positions.
 * Bare names go through index_key_names with no datasets; the datasets are added afterwards
 * because their positions are given, not counted. The fields a pair exposes are read from its plan
 * alone, so they can be had without binding it.
 */
#include "core/specification/pairs/pair_catalog.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/specification/finding_cause.h"
#include "core/specification/name_catalog.h"

namespace quelt {

namespace {

std::optional<ColumnType> pair_catalog_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

}  // namespace

std::string pair_record_column_name(PairColumnWord word, std::uint64_t index) {
  // The NUL is placed by count because a string made from a literal such as "\0left" would stop at
  // the NUL and be empty. Left with index 0 gives six characters.
  std::string name(1, '\0');
  switch (word) {
    case PairColumnWord::Left:
      name += "left";
      break;
    case PairColumnWord::Right:
      name += "right";
      break;
    case PairColumnWord::Value:
      name += "value";
      break;
  }
  name += std::to_string(index);
  return name;
}

std::optional<std::uint8_t> single_column_type(ValueKinds kinds) {
  const ColumnTypeIndex index = single_column_type_index(kinds);
  if (index == kUnresolvedColumnType) return std::nullopt;
  return index;
}

std::uint8_t column_type_of_kinds(ValueKinds kinds) {
  if (const std::optional<std::uint8_t> single = single_column_type(kinds)) return *single;
  const ValueKinds numeric = ValueKinds::from_bits(ValueKinds::kInt | ValueKinds::kFloat);
  // The subset test also holds for an empty set, hence the separate check. Int with float gives
  // Float; int with str loses str in the mask, so it differs from `kinds` and falls to Str.
  if (!kinds.empty() && (kinds & numeric) == kinds) {
    return static_cast<std::uint8_t>(ColumnType::Float);
  }
  return static_cast<std::uint8_t>(ColumnType::Str);
}

std::expected<TypingScope, CatalogErrorKind> index_positioned_key_names(
    std::span<const IntermediateField> outputs, std::span<const PositionedDataset> datasets) {
  std::vector<CatalogName> names;
  names.reserve(outputs.size());
  for (const IntermediateField& output : outputs) {
    names.push_back(CatalogName{output.name, output.type});
  }
  std::expected<TypingScope, CatalogErrorKind> scope = index_key_names(names, {});
  if (!scope) return scope;
  for (const PositionedDataset& dataset : datasets) {
    // Checked dataset by dataset, so a repeated field in the first one is reported before an empty
    // name in the second.
    const bool empty =
        dataset.name.empty() ||
        std::ranges::any_of(dataset.fields, &std::string::empty, &PositionedField::name);
    if (empty) return std::unexpected(CatalogErrorKind::EmptyName);
    QualifiedColumns columns;
    for (const PositionedField& field : dataset.fields) {
      // The given position is used, not the loop's count: after two left columns, the first right
      // field sits at 2.
      const ScopedColumn column{field.position, pair_catalog_type(field.type)};
      if (!columns.columns.emplace(field.name, column).second) {
        return std::unexpected(CatalogErrorKind::DuplicateField);
      }
    }
    if (!scope->qualified_names.emplace(dataset.name, std::move(columns)).second) {
      return std::unexpected(CatalogErrorKind::DuplicateDataset);
    }
  }
  return scope;
}

std::expected<PairCatalog, PlanError> build_pair_catalog(
    std::span<const IntermediateField> outputs, std::span<const std::uint8_t> column_types,
    std::span<const PositionedDataset> datasets) {
  std::expected<TypingScope, CatalogErrorKind> catalog =
      index_positioned_key_names(outputs, datasets);
  if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));
  return PairCatalog{*std::move(catalog),
                     std::vector<std::uint8_t>(column_types.begin(), column_types.end())};
}

std::expected<std::vector<IntermediateField>, PlanError> exposed_pair_fields(
    const IntermediatePlan& plan) {
  std::vector<IntermediateField> fields;
  std::set<std::string_view> names;
  for (const IntermediateDerivationEntry& derivation : plan.derivations) {
    // Runs before the name check, so a derivation that `columns` leaves out is never refused for
    // its name.
    if (plan.columns && std::ranges::find(*plan.columns, derivation.name) == plan.columns->end()) {
      continue;
    }
    if (derivation.name.empty() || !names.insert(derivation.name).second) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    fields.push_back(
        IntermediateField{derivation.name, static_cast<std::uint8_t>(derivation.type)});
  }
  return fields;
}

}  // namespace quelt
