/*
 * Checks that a row can be matched to another input on the key that input declares. The key names
 * come from the binding context, the input's columns are reduced to names with optional types, and
 * the local name scope compares the two. Its outcome is then sorted three ways: positions mean no
 * finding, a malformed column list becomes a planning error, and the rest is turned into one
 * diagnostic at the caller's path.
 */
#include "core/specification/binder/implicit_join_keys.h"

#include <variant>

#include "core/expression/value_type.h"
#include "core/result.h"
#include "core/specification/finding_cause.h"
#include "core/specification/binder/column_overrides.h"
#include "core/specification/local_name_scope.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt::binder {
namespace {

PlanError join_keys_internal() { return PlanError(plan_error::Internal{}); }

// The range test comes before the cast, so a kind at or above kUnknownKind is never turned into a
// ColumnType. Such a column still enters the scope check, but without a declared type.
std::optional<ColumnType> declared_type_of_kind(KindIndex kind) {
  if (kind >= kUnknownKind) return std::nullopt;
  return static_cast<ColumnType>(kind);
}

// The finding of a key the implicit join cannot match on, at `path`.
std::expected<Diagnostic, PlanError> join_key_failure_diagnostic(
    std::string_view path, const InputEntry& entry, std::span<const std::string> keys,
    const LocalScopeOutcome& failure) {
  const ContextReference none{};
  const std::string_view input = entry.name;
  if (std::holds_alternative<local_scope_outcome::NoNames>(failure)) {
    return lookup_no_applicable_keys_diagnostic(path, input, /*aggregate=*/false,
                                                /*qualified=*/odm_long_table_input(entry));
  }
  if (const auto* undeclared = std::get_if<local_scope_outcome::Undeclared>(&failure)) {
    // The position counts within the key list that was given to the scope check, so the same list
    // has to be passed here. A position past its end is an internal planning error instead of a
    // read out of range.
    if (undeclared->position >= keys.size()) return std::unexpected(join_keys_internal());
    // The missing column belongs to the input, so the finding names it with the input in front:
    // key K of input LB is reported as LB.K. The two cases below report the bare key.
    return lookup_donor_key_reference_diagnostic(
        path, none, std::string(input) + "." + keys[undeclared->position]);
  }
  if (const auto* unbound = std::get_if<local_scope_outcome::Unbound>(&failure)) {
    if (unbound->position >= keys.size()) return std::unexpected(join_keys_internal());
    return lookup_match_value_reference_diagnostic(path, none, keys[unbound->position]);
  }
  if (const auto* mismatch = std::get_if<local_scope_outcome::KindMismatch>(&failure)) {
    if (mismatch->position >= keys.size()) return std::unexpected(join_keys_internal());
    return new_type_mismatch_diagnostic(path, none, keys[mismatch->position],
                                        value_kinds_of(mismatch->bound),
                                        value_kinds_of(mismatch->declared));
  }
  // The caller takes out Positions and Malformed before calling, so an outcome that gets this far
  // is an internal error, not a finding.
  return std::unexpected(join_keys_internal());
}

}  // namespace

std::vector<std::string> input_key_names(const DerivationBindingContext& context,
                                         std::string_view input) {
  for (auto declaration = context.input_declarations.rbegin();
       declaration != context.input_declarations.rend(); ++declaration) {
    if (declaration->name != input) continue;
    // The backward walk stops at the first match even if that declaration has no keys. An earlier
    // declaration of the same name that does have keys is then not consulted.
    return declaration->keys.value_or(std::vector<std::string>{});
  }
  return {};
}

std::vector<ColumnEntry> joined_input_columns(const DerivationBindingContext& context,
                                              const InputEntry& input) {
  std::vector<ColumnEntry> columns;
  columns.reserve(input.columns.size());
  for (const ColumnEntry& column : input.columns) {
    // Only the kind can change here. Names, order and count stay as in the input, so a position in
    // the result is also a position in input.columns.
    columns.push_back(ColumnEntry{
        column.name, override_column_kind(context.column_kinds, input.name, column.name,
                                          column.kind)});
  }
  return columns;
}

std::expected<std::optional<Diagnostic>, PlanError> implicit_join_key_failure(
    const DerivationBindingContext& context, const InputEntry& input,
    std::span<const ColumnEntry> columns, std::string_view path) {
  const std::vector<std::string> keys = input_key_names(context, input.name);
  std::vector<LocalDeclaredColumn> declared;
  declared.reserve(columns.size());
  for (const ColumnEntry& entry : columns) {
    declared.push_back(LocalDeclaredColumn{entry.name, declared_type_of_kind(entry.kind)});
  }
  const LocalScopeOutcome checked = build_local_name_scope(context.typing_scope(), keys, declared);
  if (const auto* malformed = std::get_if<local_scope_outcome::Malformed>(&checked)) {
    const CatalogErrorKind kind = malformed->reason == local_scope_outcome::MalformedReason::EmptyName
                                      ? CatalogErrorKind::EmptyName
                                      : CatalogErrorKind::DuplicateField;
    // A malformed list is a fault of the columns and not of one key, so it leaves as an error
    // before a finding is built. A reason other than EmptyName is reported as DuplicateField.
    return std::unexpected(PlanError(plan_error::Catalog{kind}));
  }
  if (std::holds_alternative<local_scope_outcome::Positions>(checked)) return std::nullopt;
  QUELT_ASSIGN_OR_RETURN(Diagnostic diagnostic,
                         join_key_failure_diagnostic(path, input, keys, checked));
  return std::optional<Diagnostic>(std::move(diagnostic));
}

}  // namespace quelt::binder
