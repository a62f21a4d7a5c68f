// Checks shared by the temporal scalar verbs: the listing of a verb's
// operands with their spec paths.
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
