/*
 * Holds the one definition of each OdmReadError special member.
 */
#include "core/odm_source/odm_read_error.h"

#include <type_traits>

namespace quelt {

// The moves below are declared noexcept, so an alternative whose move threw would end the program;
// this rejects it at compile time.
static_assert(std::is_nothrow_move_constructible_v<OdmReadError::variant> &&
              std::is_nothrow_move_assignable_v<OdmReadError::variant>);

OdmReadError::OdmReadError() = default;
OdmReadError::OdmReadError(const OdmReadError&) = default;
OdmReadError::OdmReadError(OdmReadError&&) noexcept = default;
OdmReadError& OdmReadError::operator=(const OdmReadError&) = default;
OdmReadError& OdmReadError::operator=(OdmReadError&&) noexcept = default;
OdmReadError::~OdmReadError() = default;

}  // namespace quelt
