// Checks shared by the temporal scalar verbs: the component gaps of a date
// built from separate fields, and the listing of a verb's operands with their
// spec paths.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/calls/scalar_temporal_verb.h"

namespace quelt {

// Date components in order: "year", "month", "day", "hour", "minute",
// "second".
inline constexpr std::size_t date_component_count = 6;
using DateComponentFlags = std::array<bool, date_component_count>;
std::string_view date_component_name(std::size_t position);

// The position plus one of the finest given component: 1 when only the year
// is given; otherwise second 6, minute 5, hour 4, day 3, else month 2. None
// when no component is given.
std::optional<std::uint8_t> finest_given_component(const DateComponentFlags& given);

// One DateTextGap for each component coarser than the finest given one that
// is left out, at the verb's path, "." and the missing component's name,
// with the context "field" (the missing one) and "finer" (the finest given).
// A finest component outside 1 to 6 is a broken invariant.
std::vector<Diagnostic> check_date_text_gaps(const DateComponentFlags& given,
                                             std::string_view verb_path, std::uint8_t finest);

// One operand of a temporal verb: its spec path and its value, the decoded
// literal when the verb holds one at that position, else its source text.
struct TemporalOperand {
  std::string path;
  std::variant<OwnedCell, std::string> value;
  friend bool operator==(const TemporalOperand&, const TemporalOperand&) = default;
};

// The position whose operand has no spec path.
struct OperandWithoutPath {
  std::size_t position = 0;
  friend bool operator==(const OperandWithoutPath&, const OperandWithoutPath&) = default;
};

// The operands at positions first to last - 1, in order; the first position
// without a path ends the listing with its failure. A position beyond the
// verb's operand texts is a broken invariant.
std::expected<std::vector<TemporalOperand>, OperandWithoutPath> list_temporal_operands(
    const TemporalVerbOperands& verb, std::size_t first, std::size_t last);

}  // namespace quelt
