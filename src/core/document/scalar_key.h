// The identity under which mapping keys are compared.
//
// Keys compare by value, not by spelling: `true`, `1` and `1.0` are one key,
// as are `false`, `0`, `0.0` and `-0.0`, while the text "1" is another. The
// alternatives are ordered Null < Integer < Float < Text, and that order is
// also the sort order of keys.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quelt {

class DocumentNode;

struct NullKey {
  friend auto operator<=>(const NullKey&, const NullKey&) = default;
};
// Canonical decimal text, compared byte-wise and then by length.
struct IntegerKey {
  std::string decimal_text;
  friend auto operator<=>(const IntegerKey&, const IntegerKey&) = default;
};
// The bits of a double with a fractional part, compared as unsigned integers.
struct FloatKey {
  std::uint64_t bits = 0;
  friend auto operator<=>(const FloatKey&, const FloatKey&) = default;
};
// The key's bytes, borrowed from the node: the key lives no longer than it.
struct TextScalarKey {
  std::string_view bytes;
  friend auto operator<=>(const TextScalarKey&, const TextScalarKey&) = default;
  friend bool operator==(const TextScalarKey&, const TextScalarKey&) = default;
};

using ScalarKey = std::variant<NullKey, IntegerKey, FloatKey, TextScalarKey>;

// The key of a scalar node; nothing for a sequence or a mapping.
std::optional<ScalarKey> scalar_key(const DocumentNode& node);

// The exact decimal text of a finite double whose value is a whole number
// ("0" for both zeros), or nothing when it has a fractional part or is not
// finite.
std::optional<std::string> whole_float_decimal_text(double value);

}  // namespace quelt
