// What a bare name refers to in a binding scope. The scope is a typing
// scope: its bare names are the bindings (a binding's id is its position,
// dense from 0), and the columns of the dataset at each scope position are
// the names declared there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/value/value_kinds.h"

namespace quelt {
struct TypingScope;
}  // namespace quelt

namespace quelt::reference_binding {

// Why a name was not looked up at all; the codes are those of the name
// catalog's failures of the same meaning.
enum class ReferenceRefusal : std::uint8_t {
  InvalidVisibleBinding = 4,  // a visible-list id is not a binding of the scope
  InvalidScopePosition = 5,   // a listed position is not a position of the scope
  QualifiedName = 6,          // the name holds "."; qualified names are joined reads
};

namespace reference_resolution {
// Neither a binding nor declared at any listed position.
struct Unbound {
  friend bool operator==(const Unbound&, const Unbound&) = default;
};
// Declared at the first listed position (in position order) that declares it.
struct DeclaredAt {
  std::uint64_t position = 0;
  friend bool operator==(const DeclaredAt&, const DeclaredAt&) = default;
};
// A binding missing from the visible list.
struct NotVisible {
  std::uint64_t binding = 0;
  friend bool operator==(const NotVisible&, const NotVisible&) = default;
};
// A visible binding whose kind differs from the one expected.
struct KindMismatch {
  ColumnTypeIndex expected = kUnresolvedColumnType;
  ColumnTypeIndex actual = kUnresolvedColumnType;
  friend bool operator==(const KindMismatch&, const KindMismatch&) = default;
};
// A visible binding of an agreeing kind (or with either kind unknown).
struct Bound {
  ColumnTypeIndex kind = kUnresolvedColumnType;
  friend bool operator==(const Bound&, const Bound&) = default;
};
struct Refused {
  ReferenceRefusal reason = ReferenceRefusal::QualifiedName;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace reference_resolution

using ReferenceResolution =
    std::variant<reference_resolution::Unbound, reference_resolution::DeclaredAt,
                 reference_resolution::NotVisible, reference_resolution::KindMismatch,
                 reference_resolution::Bound, reference_resolution::Refused>;

// Resolves a bare name: first as a binding (visible when `visible` is absent
// or lists it; its kind checked against `expected`, 5 accepting any), then
// among the names declared at `positions`, walked in ascending position
// order whatever the order of the list. The lists are checked before the
// name is looked up.
ReferenceResolution resolve_reference_name(const TypingScope& scope, std::string_view name,
                                           ColumnTypeIndex expected,
                                           std::optional<std::span<const std::uint64_t>> visible,
                                           std::span<const std::uint64_t> positions);


}  // namespace quelt::reference_binding
