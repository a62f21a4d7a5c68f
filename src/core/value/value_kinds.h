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

// The kinds' names in the order str, int, float, date, datetime, bool,
// joined with " or "; "missing" for the empty set.
std::string describe_value_kinds(ValueKinds kinds);

}  // namespace quelt
