// A set of value kinds: what an expression or a name can yield. Its bit
// order (str, int, float, date, datetime, bool) differs from the order of
// ValueKind and of ColumnType; the conversions below are the only bridges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

enum class ValueKind : std::uint8_t;
enum class ColumnType : std::uint8_t;
enum class CellKind : std::uint8_t;

class ValueKinds {
 public:
  // Bits 0 str, 1 int, 2 float, 3 date, 4 datetime, 5 bool.
  static constexpr std::uint8_t kStr = 1u << 0;
  static constexpr std::uint8_t kInt = 1u << 1;
  static constexpr std::uint8_t kFloat = 1u << 2;
  static constexpr std::uint8_t kDate = 1u << 3;
  static constexpr std::uint8_t kDateTime = 1u << 4;
  static constexpr std::uint8_t kBool = 1u << 5;
  static constexpr std::uint8_t kAll = 0x3F;

  constexpr ValueKinds() = default;  // empty: missing only
  static constexpr ValueKinds from_bits(std::uint8_t bits) { return ValueKinds(bits & kAll); }
  static constexpr ValueKinds all() { return ValueKinds(kAll); }

  constexpr std::uint8_t bits() const noexcept { return bits_; }
  constexpr bool empty() const noexcept { return bits_ == 0; }
  constexpr bool contains(ValueKinds other) const noexcept {
    return (bits_ & other.bits_) == other.bits_;
  }
  constexpr ValueKinds operator|(ValueKinds other) const { return ValueKinds(bits_ | other.bits_); }
  constexpr ValueKinds operator&(ValueKinds other) const { return ValueKinds(bits_ & other.bits_); }
  friend constexpr bool operator==(ValueKinds, ValueKinds) = default;

 private:
  constexpr explicit ValueKinds(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_ = 0;
};

// The one-kind set of a value kind; Missing gives the empty set.
ValueKinds value_kinds_of(ValueKind kind);
// The kind of a set that holds exactly one kind; Missing for the empty set;
// none for a set of several kinds.
std::optional<ValueKind> single_value_kind(ValueKinds kinds);
ValueKinds value_kinds_of(ColumnType type);

// The kinds of a cell or literal value: its one bit, the empty set for
// Missing.
ValueKinds value_kinds_of(CellKind kind);

// Whether a value of the first set may stand where the second is required.
// An empty set on either side fits anything; int and float meet each other;
// any other kind meets only itself. Symmetric.
bool value_kinds_compatible(ValueKinds actual, ValueKinds expected);

// A column type code as the declarations and the reference lookups give it:
// 0 to 4 for the five types, 5 for a type that could not be resolved, and 6
// for an unresolved reference of a pair scope.
using ColumnTypeIndex = std::uint8_t;
inline constexpr ColumnTypeIndex kUnresolvedColumnType = 5;
inline constexpr ColumnTypeIndex kUnresolvedPairReference = 6;

// How a caller reads an unresolved column type: as a set that never
// conflicts (empty), or as a set that may yield anything (inference; 6 stays
// empty there too).
enum class UnresolvedKinds : std::uint8_t { Empty, Any };
ValueKinds value_kinds_of_column_type(ColumnTypeIndex index, UnresolvedKinds unresolved);

// A value kind as a set; Missing (none or several kinds) gives the empty set,
// or every kind when the caller asks for any.
ValueKinds value_kinds_of_kind(ValueKind kind, UnresolvedKinds unresolved);

// The column type index of a set holding exactly one of str, int, float,
// date and datetime and nothing else; 5 for any other set.
ColumnTypeIndex single_column_type_index(ValueKinds kinds);

// Whether a value of these kinds may be converted to a column of the given
// type: the empty set always; otherwise when one member converts (anything
// but bool to str, str and the numbers to int and float, str and the
// matching temporal kind to date and datetime).
bool conversion_admitted(ValueKinds kinds, ColumnType target);

// The kinds' names in the order str, int, float, date, datetime, bool,
// joined with " or "; "missing" for the empty set.
std::string describe_value_kinds(ValueKinds kinds);

}  // namespace quelt
