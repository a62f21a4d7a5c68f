// The binding of a verification predicate's names: before data is read,
// against the declared columns and the names read through declared
// lookups, and again at row analysis against the plan's sources. Each
// binding gives the predicate a scope of its own, in which its references
// must account one to one for the expression's identifiers and in which
// its NULLIF calls are typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/specification/checks/verification_set.h"
#include "core/specification/expression_binding.h"
#include "core/value/value_enums.h"

namespace quelt {

struct BoundExpression;

enum class PlanSourceForm : std::uint8_t { Input, Lookup, JoinedRelation, Unavailable };

struct PlanSourceColumn {
  std::string name;
  std::optional<ColumnType> type;
  // Whether a predicate may bind it.
  bool visible = true;
};

// One of the plan's sources as the row analysis holds it.
struct PlanSourceView {
  std::string name;
  PlanSourceForm form = PlanSourceForm::Input;
  std::vector<PlanSourceColumn> columns;
};

// What the row analysis knows once the plan's sources are: the sources,
// and the declared type of each declared column by its position (none for
// a type that is no column type).
struct VerificationSourceScope {
  std::vector<PlanSourceView> sources;
  std::vector<std::optional<ColumnType>> column_types;
};

// The source of the first "." from the left whose prefix names one of the
// sources, and the rest of the name after it.
std::optional<std::pair<std::size_t, std::string_view>> resolve_plan_source_prefix(
    std::span<const PlanSourceView> sources, std::string_view name);

// Binds the compiled predicate's references in a scope made for it: each
// admitted column is a plain column read of the declared column at its
// position, every other name a read through a declared lookup. `types`
// holds the type each admitted name has in that scope (none: not known),
// one per name. The copy the scope keeps marks the NULLIF calls whose value
// is a float there. A refusal is the reason the references do not account
// for the expression's reads.
std::expected<std::shared_ptr<const BoundExpression>, ReferenceError> bind_predicate_names(
    const BoundExpression& compiled, std::span<const AdmittedName> names,
    std::span<const std::optional<ColumnType>> types);

}  // namespace quelt
