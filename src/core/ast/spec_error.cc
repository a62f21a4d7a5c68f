/*
 * Defines the error variant's special members and comparison in a single translation unit, along
 * with the payload-free refusal.
 */
#include "core/ast/spec_error.h"

#include <type_traits>

namespace quelt {

// The moves below are declared noexcept, so an alternative with a throwing move would terminate
// the program.
static_assert(std::is_nothrow_move_constructible_v<SpecError::variant> &&
              std::is_nothrow_move_assignable_v<SpecError::variant>);

SpecError::SpecError() = default;
SpecError::SpecError(const SpecError&) = default;
SpecError::SpecError(SpecError&&) noexcept = default;
SpecError& SpecError::operator=(const SpecError&) = default;
SpecError& SpecError::operator=(SpecError&&) noexcept = default;
SpecError::~SpecError() = default;
bool operator==(const SpecError&, const SpecError&) = default;

SpecError spec_refusal() { return spec_error::Refusal{}; }

}  // namespace quelt
