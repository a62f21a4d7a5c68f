/*
 * Holds the one definition of each special member of ResolvedCallForm, all defaulted to the
 * variant's own behaviour.
 */
#include "core/calls/resolved_call.h"

#include <type_traits>

namespace quelt {

// The moves below are declared noexcept; an alternative whose move could throw would end the
// program there, so it is rejected at compile time.
static_assert(std::is_nothrow_move_constructible_v<ResolvedCallForm::variant> &&
              std::is_nothrow_move_assignable_v<ResolvedCallForm::variant>);

ResolvedCallForm::ResolvedCallForm() = default;
ResolvedCallForm::ResolvedCallForm(const ResolvedCallForm&) = default;
ResolvedCallForm::ResolvedCallForm(ResolvedCallForm&&) noexcept = default;
ResolvedCallForm& ResolvedCallForm::operator=(const ResolvedCallForm&) = default;
ResolvedCallForm& ResolvedCallForm::operator=(ResolvedCallForm&&) noexcept = default;
ResolvedCallForm::~ResolvedCallForm() = default;

}  // namespace quelt
