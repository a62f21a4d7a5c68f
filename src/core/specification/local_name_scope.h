// The check of a read of another table through a list of names (the key
// names of an input that a source expression or a qualified reference
// reads): every name is a declared column of the read table, is bound where
// the read happens, and carries a fitting kind on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt {

struct TypingScope;

// A column of the read table; no type when its kind is not known.
struct LocalDeclaredColumn {
  std::string name;
  std::optional<ColumnType> type;
};

namespace local_scope_outcome {
struct NoNames {
  friend bool operator==(const NoNames&, const NoNames&) = default;
};
struct KindMismatch {
  std::uint64_t position = 0;
  ColumnType bound{};
  ColumnType declared{};
  friend bool operator==(const KindMismatch&, const KindMismatch&) = default;
};
// Every name passed: its positions 0 to n - 1.
struct Positions {
  std::vector<std::uint64_t> positions;
  friend bool operator==(const Positions&, const Positions&) = default;
};
// The name is no declared column of the read table.
struct Undeclared {
  std::uint64_t position = 0;
  friend bool operator==(const Undeclared&, const Undeclared&) = default;
};
// The name is not bound in the scope of the read.
struct Unbound {
  std::uint64_t position = 0;
  friend bool operator==(const Unbound&, const Unbound&) = default;
};
enum class MalformedReason : std::uint8_t { EmptyName = 0, RepeatedColumn = 3 };
struct Malformed {
  MalformedReason reason{};
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
}  // namespace local_scope_outcome

using LocalScopeOutcome =
    std::variant<local_scope_outcome::NoNames, local_scope_outcome::KindMismatch,
                 local_scope_outcome::Positions, local_scope_outcome::Undeclared,
                 local_scope_outcome::Unbound, local_scope_outcome::Malformed>;

// An empty name in either list, then a repeated declared column, are
// malformed before anything else; an empty list has no names; otherwise the
// first name that fails decides. Kinds fit when either side is unknown, when
// they are equal, or when one is int and the other float.
LocalScopeOutcome build_local_name_scope(const TypingScope& scope,
                                         std::span<const std::string> names,
                                         std::span<const LocalDeclaredColumn> declared);

}  // namespace quelt
