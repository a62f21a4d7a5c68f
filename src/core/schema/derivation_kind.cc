/*
 * Turns operation keys into kind codes and back through one array of keys, indexed by code. The
 * enumeration and the array expand from the same list, so position and code agree; None, equal to
 * the count of kinds, lies just past the array's end.
 */
#include "core/schema/derivation_kind.h"

#include <array>

namespace quelt {

namespace {

#define QUELT_DERIVATION_KIND_KEY(kind, key, ...) key,
constexpr std::array<std::string_view, kDerivationKindCount> kNames = {
    QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_KEY, QUELT_DERIVATION_KIND_KEY)};
#undef QUELT_DERIVATION_KIND_KEY

// A key names one kind: a repeated key would leave its later kind unreachable.
#define QUELT_DERIVATION_KIND_KEY_TEXT(kind, key, ...) std::string_view(key),
static_assert(kind_table::codes_distinct({QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_KEY_TEXT,
                                                                 QUELT_DERIVATION_KIND_KEY_TEXT)}),
              "two derivation kinds share a key");
#undef QUELT_DERIVATION_KIND_KEY_TEXT

}  // namespace

DerivationKind derivation_kind_from_name(std::string_view name) {
  for (std::size_t code = 0; code < kNames.size(); ++code) {
    if (kNames[code] == name) return static_cast<DerivationKind>(code);
  }
  return DerivationKind::None;
}

std::string_view derivation_kind_name(DerivationKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  return code < kNames.size() ? kNames[code] : std::string_view{};
}

bool is_temporal_derivation(DerivationKind kind) {
  // The test rests on list order, not on the family: Impute (18) passes although it is an
  // Imputation call, while DurationValue (28), a Temporal call, does not.
  return kind >= DerivationKind::Diff && kind <= DerivationKind::Shift;
}

std::optional<std::string_view> temporal_operation_name(DerivationKind kind) {
  if (!is_temporal_derivation(kind)) return std::nullopt;
  return derivation_kind_name(kind);
}

}  // namespace quelt
