// The fixed numbers of the derivation operations of the `expressions`
// registry, shared by the dictionary resource walk, operation argument
// validation, lint and the lowering of derivations. The kinds and their keys
// come from the list of derivation_kind_table.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/derivation_kind_table.h"

namespace quelt {

// The kinds by their fixed codes, in the order of the list; None follows the
// last kind.
enum class DerivationKind : std::uint8_t {
#define QUELT_DERIVATION_KIND_ENUMERATOR(kind, ...) kind,
  QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_ENUMERATOR, QUELT_DERIVATION_KIND_ENUMERATOR)
#undef QUELT_DERIVATION_KIND_ENUMERATOR
  None,
};

inline constexpr std::size_t kDerivationKindCount = static_cast<std::size_t>(DerivationKind::None);

// The case labels of every built-in call kind, and of every kind that is not
// a call, expanded from the list. A switch over the kinds that treats one of
// the two groups alike names it by these and lists the other group's kinds one
// by one, with no default: a new kind of the first group joins its arm, and a
// new kind of the second fails the build until the switch decides it.
#define QUELT_DERIVATION_KIND_CASE(kind, ...) case DerivationKind::kind:
#define QUELT_DERIVATION_KIND_NO_CASE(...)
#define QUELT_DERIVATION_KIND_CALL_CASES \
  QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_CASE, QUELT_DERIVATION_KIND_NO_CASE)
#define QUELT_DERIVATION_KIND_FORM_CASES \
  QUELT_DERIVATION_KINDS(QUELT_DERIVATION_KIND_NO_CASE, QUELT_DERIVATION_KIND_CASE)

// The kind of an operation key, compared byte for byte (case matters);
// None for any other text.
DerivationKind derivation_kind_from_name(std::string_view name);

// The operation key of a kind; the empty text for None.
std::string_view derivation_kind_name(DerivationKind kind);

// Diff through Shift (codes 17 to 27) are the temporal operations.
bool is_temporal_derivation(DerivationKind kind);

// The operation name of a temporal kind; nothing for any other kind.
std::optional<std::string_view> temporal_operation_name(DerivationKind kind);

}  // namespace quelt
