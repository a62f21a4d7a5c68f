/*
 * Builds, for one driver, the names that a row's expressions can resolve. build_row_name_index
 * comes first and checks the row's fields and the driver's columns together; its result is moved
 * into build_row_typing_scope, which adds a relation for each candidate dataset and a fallback
 * source for each joined input. Relations match their key names against the index's bare names, so
 * the index must be finished before a relation is made. The same column kind table has to be
 * passed to both steps if kinds are to agree. Malformed or repeated names end the build with a
 * catalog refusal.
 */
#include "core/specification/rows/row_typing_scope.h"

#include <algorithm>
#include <utility>

#include "core/ast/specification.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"
#include "core/specification/name_catalog.h"

namespace quelt::rows {
namespace {

// Stands in for a hidden column while the index is checked for repeated
// names: a NUL byte leads it, so no written name can equal it. It never
// leaves build_row_name_index.
std::string hidden_column_placeholder(std::size_t position) {
  // The NUL is built by count because a string literal starting with one would be read as empty.
  // The position keeps placeholders distinct, so columns 1 and 3, both hidden, do not count as a
  // repeated name.
  std::string text(1, '\0');
  text += "hidden";
  text += std::to_string(position);
  return text;
}

// The cast relies on kinds and ColumnType sharing their numbering, with DateTime as the highest
// value accepted; a larger kind has no column type and gives nullopt.
std::optional<ColumnType> column_type_of_kind(binder::KindIndex kind) {
  if (kind > static_cast<binder::KindIndex>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(kind);
}

PlanError catalog_refusal(CatalogErrorKind kind) { return PlanError(plan_error::Catalog{kind}); }

// The key columns of the last input declaration of that name; none when it
// declares no key or no declaration has the name.
std::vector<std::string> relation_key_names(const SpecTypingContext& context,
                                            std::string_view name) {
  // Walking backwards lets the last declaration decide alone: if it has no key, the keys of an
  // earlier one with the same name are not used.
  for (auto input = context.inputs.rbegin(); input != context.inputs.rend(); ++input) {
    if (input->name != name) continue;
    return input->keys.value_or(std::vector<std::string>{});
  }
  return {};
}

bool relation_is_pair(const SpecTypingContext& context, std::string_view name) {
  return std::ranges::any_of(context.intermediates, [name](const PairingIntermediate& entry) {
    return entry.inner_join && entry.id == name;
  });
}

std::expected<ScopeRelation, PlanError> make_scope_relation(
    const SpecTypingContext& context, const TypingScope& index, const CandidateDataset& candidate,
    std::size_t position, const binder::ColumnKindTable& column_kinds) {
  ScopeRelation relation;
  relation.name = candidate.name;
  relation.candidate = position;
  relation.pair = relation_is_pair(context, candidate.name);
  const std::vector<std::string> keys = relation_key_names(context, candidate.name);

  std::vector<binder::ColumnEntry> typed;
  std::vector<LocalDeclaredColumn> declared;
  typed.reserve(candidate.columns.size());
  declared.reserve(candidate.columns.size());
  for (const binder::ColumnEntry& column : candidate.columns) {
    const binder::KindIndex kind =
        binder::override_column_kind(column_kinds, candidate.name, column.name, column.kind);
    typed.push_back(binder::ColumnEntry{column.name, kind});
    declared.push_back(LocalDeclaredColumn{column.name, column_type_of_kind(kind)});
  }

  relation.name_scope = build_local_name_scope(index, keys, declared);
  // Other outcomes are carried along in name_scope. Of the malformed ones, those other than an
  // empty name are reported as a duplicate field.
  if (const auto* malformed = std::get_if<local_scope_outcome::Malformed>(&relation.name_scope)) {
    return std::unexpected(
        catalog_refusal(malformed->reason == local_scope_outcome::MalformedReason::EmptyName
                            ? CatalogErrorKind::EmptyName
                            : CatalogErrorKind::DuplicateField));
  }

  for (const std::string& key : keys) {
    const auto found = index.bare_names.find(key);
    relation.keys.emplace_back(key, found == index.bare_names.end()
                                        ? std::nullopt
                                        : std::optional<std::uint64_t>(found->second.position));
  }

  relation.columns.reserve(typed.size());
  for (std::size_t column_idx = 0; column_idx < typed.size(); ++column_idx) {
    const binder::ColumnEntry& column = typed[column_idx];
    if (column.name.empty() ||
        !relation.column_positions.emplace(column.name, std::pair{column_idx, column.kind})
             .second) {
      return std::unexpected(catalog_refusal(CatalogErrorKind::DuplicateField));
    }
    // Code that must tell an unknown kind from kind 0 has to read column_positions, since the
    // substitution here loses the difference.
    relation.columns.push_back(binder::ColumnEntry{
        column.name, column.kind == binder::kUnknownKind ? binder::KindIndex{0} : column.kind});
  }
  return relation;
}

}  // namespace

SpecTypingContext spec_typing_context(const Specification& specification) {
  SpecTypingContext context;
  context.inputs.reserve(specification.inputs.size());
  for (const InputDeclaration& input : specification.inputs) {
    // The keys stay nullopt for an input without a key and become an engaged list, even if an
    // empty one, for an input that declares it.
    binder::InputDeclaration entry{input.name.text, std::nullopt};
    if (input.key) {
      std::vector<std::string> keys;
      keys.reserve(input.key->size());
      for (const LocatedText& key : *input.key) keys.push_back(key.text);
      entry.keys = std::move(keys);
    }
    context.inputs.push_back(std::move(entry));
  }
  context.intermediates.reserve(specification.intermediates.size());
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    context.intermediates.push_back(
        PairingIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  return context;
}

std::expected<RowNameIndex, PlanError> build_row_name_index(
    std::span<const RowField> fields, std::span<const binder::ColumnEntry> driver_columns,
    std::string_view driver, const binder::BoundSource* source,
    const binder::ColumnKindTable& column_kinds, std::span<const binder::InputEntry> inputs) {
  std::vector<CatalogName> outputs;
  outputs.reserve(fields.size());
  for (const RowField& field : fields) outputs.push_back(CatalogName{field.name, field.kind});

  RowNameIndex index;
  index.driver = std::string(driver);
  CatalogDataset dataset{index.driver, {}};
  dataset.fields.reserve(driver_columns.size());
  // A hidden column still takes its slot: with columns a, b, c and b hidden, hidden_columns is {1}
  // and c is still the third field. Its real name is not entered, so it cannot clash with a
  // visible column of the same name.
  for (std::size_t position = 0; position < driver_columns.size(); ++position) {
    const binder::ColumnEntry& column = driver_columns[position];
    const bool hidden = source != nullptr && !binder::source_column_is_visible(*source, position);
    if (hidden) index.hidden_columns.push_back(position);
    const binder::KindIndex kind =
        source != nullptr
            ? binder::source_column_kind(column_kinds, *source, inputs, position)
            : binder::override_column_kind(column_kinds, driver, column.name, column.kind);
    dataset.fields.push_back(
        CatalogName{hidden ? hidden_column_placeholder(position) : column.name, kind});
  }

  std::expected<TypingScope, CatalogErrorKind> names =
      index_key_names(outputs, std::span<const CatalogDataset>(&dataset, 1));
  if (!names) return std::unexpected(catalog_refusal(names.error()));
  index.names = std::move(*names);
  // The placeholders have served their purpose once the names are checked and must go before the
  // index is returned. Erasing them does not renumber the columns that stay.
  if (!index.hidden_columns.empty()) {
    auto& columns = index.names.qualified_names[index.driver].columns;
    for (const std::size_t position : index.hidden_columns) {
      columns.erase(hidden_column_placeholder(position));
    }
  }
  return index;
}

std::expected<RowTypingScope, PlanError> build_row_typing_scope(
    const SpecTypingContext& context, RowNameIndex index, std::optional<CandidateDataset> own,
    std::span<const binder::InputEntry> input_columns, const binder::ColumnKindTable& column_kinds,
    std::string_view skipped) {
  std::vector<CandidateDataset> candidates;
  candidates.reserve(input_columns.size() + 1);
  // The own dataset takes position 0 and the inputs follow from 1; without it they start at 0.
  // Skipping a candidate further down does not renumber the rest.
  if (own) candidates.push_back(*own);
  for (const binder::InputEntry& input : input_columns) {
    candidates.push_back(CandidateDataset{input.name, input.columns});
  }

  RowTypingScope scope;
  // Moved before the loop because the relations look up their key names in scope.index.names;
  // `index` must not be read after this.
  scope.index = std::move(index);
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const CandidateDataset& candidate = candidates[position];
    if (candidate.name == skipped) continue;
    std::expected<ScopeRelation, PlanError> relation =
        make_scope_relation(context, scope.index.names, candidate, position, column_kinds);
    if (!relation) return std::unexpected(std::move(relation.error()));
    // An input named like the own dataset replaces it and brings its own candidate position,
    // though the replaced relation has already had to pass the malformed-name checks.
    scope.relations.insert_or_assign(candidate.name, std::move(*relation));
  }
  // The other declared inputs are the row's joined inputs: a name qualified
  // by one of them is read through the input's join on its key, and a bare
  // name only one keyed input declares is the one to suggest qualifying.
  for (const binder::InputEntry& input : input_columns) {
    // The driver's columns are already among the index's qualified names. The own dataset is not
    // walked here, so it becomes a relation but no fallback source, unless an input shares its
    // name.
    if (input.name == scope.index.driver || input.name == skipped) continue;
    FallbackSource& joined = scope.index.names.fallback_sources[input.name];
    for (const binder::ColumnEntry& column : input.columns) {
      // Inputs repeated under one name merge their columns here, the later kind winning, whereas a
      // later relation replaces the earlier one whole.
      joined.columns.insert_or_assign(
          column.name, column_type_of_kind(binder::override_column_kind(
                           column_kinds, input.name, column.name, column.kind)));
    }
  }
  return scope;
}

RowTypingScope row_typing_scope(const RowTypingScope& scope, std::string_view dataset,
                                const std::optional<std::vector<std::string>>& group_by) {
  // Copying leaves the passed scope unchanged, so one scope can serve several templates with
  // different group keys.
  RowTypingScope copy = scope;
  copy.template_dataset = std::string(dataset);
  copy.group_by = group_by;
  return copy;
}

}  // namespace quelt::rows
