// Resolution of the names a derivation reads (AGE, DM.AGE, ROW.COLUMN)
// against a binding scope, and the rewriting of findings about output
// columns once a derivation is bound.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// A name kind (NamedValue, DeclaredColumn, SourceColumn, NameText) or
// Unbound with a finding appended. `path` is the derivation's spec path.
std::expected<BoundDerivation, PlanError> bind_identifier(DerivationBindingContext& scope,
                                                          std::string_view name,
                                                          std::string_view path);

// Whether `name` reads a pair relation by name from outside it: its records
// are read only through a lookup over it (an intermediate whose dataset it
// is).
bool reads_pair_relation(const DerivationBindingContext& scope, std::string_view name);
// Appends LookupNoApplicableKeys at `path` and answers true for such a read.
bool refuse_pair_relation_read(DerivationBindingContext& scope, std::string_view name,
                               std::string_view path);

// The resolution of row scopes: declared rows, dotted references, output
// columns at the reader's phase, then declared names.
std::expected<BoundDerivation, PlanError> bind_plain_name(DerivationBindingContext& scope,
                                                          std::string_view name,
                                                          std::string_view path);

// Rewrites the OutputReference findings from `position` on whose reason is
// UnknownField or UnresolvableName, in place.
void refine_output_references(DerivationBindingContext& scope, std::size_t position);

// The finding as stored: kept, or Withheld when the scope's own source does
// not let the name be read.
FindingCause withhold_output_reference(const DerivationBindingContext& scope, std::string_view name,
                                       FindingCause finding);

// The value kind of a name for argument checks; 5 when unknown.
KindIndex dotted_name_kind(const DerivationBindingContext& scope, std::string_view name);

// The column position of `column` in the source's column list when the scope
// may read it there.
std::optional<std::size_t> readable_source_column(const DerivationBindingContext& scope,
                                                  const BoundSource& entry,
                                                  std::string_view column);

// The finding of an expression's name read through a declared source that
// holds no readable column of that name: a column the source holds but does
// not show, or any column outside the `columns` a lookup declares, is
// LookupValueReference with the whole name whatever the input file holds; a
// column an unrestricted source lacks is an unknown reference.
FindingCause unreadable_source_column(const DerivationBindingContext& scope, const BoundSource& entry,
                                      std::string_view column, std::string_view path,
                                      std::string_view name);

}  // namespace quelt::binder
