/*
 * Defines the special members of the check parameters in one place.
 */
#include "core/ast/column_check.h"

#include <type_traits>

namespace quelt {

// The move members below are defaulted under a declared noexcept, so an alternative whose move can
// throw must fail the build here rather than terminate at run time.
static_assert(std::is_nothrow_move_constructible_v<ColumnCheckParameters::variant> &&
              std::is_nothrow_move_assignable_v<ColumnCheckParameters::variant>);

ColumnCheckParameters::ColumnCheckParameters() = default;
ColumnCheckParameters::ColumnCheckParameters(const ColumnCheckParameters&) = default;
ColumnCheckParameters::ColumnCheckParameters(ColumnCheckParameters&&) noexcept = default;
ColumnCheckParameters& ColumnCheckParameters::operator=(const ColumnCheckParameters&) = default;
ColumnCheckParameters& ColumnCheckParameters::operator=(ColumnCheckParameters&&) noexcept = default;
ColumnCheckParameters::~ColumnCheckParameters() = default;

}  // namespace quelt
