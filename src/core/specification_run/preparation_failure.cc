/*
 * Defines the special members of the failure variant where `PreparationChild` is complete, because
 * copying or destroying a group's vector of children needs the whole type.
 */
#include "core/specification_run/preparation_failure.h"

namespace quelt {

PreparationFailure::PreparationFailure() = default;
PreparationFailure::PreparationFailure(const PreparationFailure&) = default;
PreparationFailure::PreparationFailure(PreparationFailure&&) noexcept = default;
PreparationFailure& PreparationFailure::operator=(const PreparationFailure&) = default;
PreparationFailure& PreparationFailure::operator=(PreparationFailure&&) noexcept = default;
PreparationFailure::~PreparationFailure() = default;

}  // namespace quelt
