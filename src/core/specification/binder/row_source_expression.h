// The row-scope road of source expressions: a `source` derivation (or a
// first_available candidate) of a row template or row-level intermediate,
// read through the row's driver, a lookup or another declared source.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

std::expected<BoundDerivation, PlanError> bind_row_source_expression(DerivationBindingContext& scope,
                                                                     const SourceExpression& source,
                                                                     std::uint64_t owner,
                                                                     std::string_view path);

// The column schema of an entry read through a lookup: one kind byte per
// column and the names, shared by every lookup binding of the entry.
struct SourceColumns {
  std::vector<KindIndex> types;
  std::shared_ptr<const std::vector<std::string>> names;
};
// Fails with the position of the first empty or repeated name.
std::expected<SourceColumns, std::size_t> build_source_columns(
    std::vector<std::pair<std::string, KindIndex>> columns);

}  // namespace quelt::binder
