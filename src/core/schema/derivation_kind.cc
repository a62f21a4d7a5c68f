#include "core/schema/derivation_kind.h"

#include <array>

namespace quelt {

namespace {

#define QUELT_DERIVATION_KIND_KEY(kind, key, ...) key,
constexpr std::array<std::string_view, kDerivationKindCount> kNames = {
    QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_KEY, QUELT_DERIVATION_KIND_KEY)};
#undef QUELT_DERIVATION_KIND_KEY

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
  return kind >= DerivationKind::Diff && kind <= DerivationKind::Shift;
}

std::optional<std::string_view> temporal_operation_name(DerivationKind kind) {
  if (!is_temporal_derivation(kind)) return std::nullopt;
  return derivation_kind_name(kind);
}

}  // namespace quelt
