/*
 * Holds the defaulted special members and comparison of FindingValue.
 */
#include "core/schema/validation_finding.h"

#include <type_traits>

namespace quelt {

// The moves below are noexcept, so an alternative with a throwing move would end in
// std::terminate; this rejects it at compile time.
static_assert(std::is_nothrow_move_constructible_v<FindingValue::variant> &&
              std::is_nothrow_move_assignable_v<FindingValue::variant>);

FindingValue::FindingValue() = default;
FindingValue::FindingValue(const FindingValue&) = default;
FindingValue::FindingValue(FindingValue&&) noexcept = default;
FindingValue& FindingValue::operator=(const FindingValue&) = default;
FindingValue& FindingValue::operator=(FindingValue&&) noexcept = default;
FindingValue::~FindingValue() = default;
bool operator==(const FindingValue&, const FindingValue&) = default;

}  // namespace quelt
