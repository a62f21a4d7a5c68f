/*
 * Turns a flag's outcome into the cell its node defines for it, and an operand's step in a route
 * into its text.
 */
#include "core/dataset/columnar/evaluator/flag_support.h"

#include <array>
#include <functional>
#include <string_view>

#include "core/dataset/derivation_nodes.h"
#include "core/internal_error.h"

namespace quelt {

CellRef flag_outcome_cell(const ColumnFlagNode& flag, FlagOutcome outcome) {
  switch (outcome) {
    case FlagOutcome::True:
      return borrow_cell(flag.true_value);
    case FlagOutcome::False:
      // A flag without a false value answers Missing, just as one without a missing value does
      // below.
      return flag.false_value ? borrow_cell(*flag.false_value) : CellRef(Missing{});
    case FlagOutcome::Missing:
      return flag.missing ? borrow_cell(*flag.missing) : CellRef(Missing{});
  }
  internal_error("a flag outcome is true, false or missing");
}

std::string operand_route_segment_text(std::uint8_t kind, std::uint64_t position) {
  static constexpr std::array<std::string_view, 12> kSegments = {
      "Child", "Left", "Right", "Value", "Item", "Lower",
      "RepeatedValue", "Upper", "Pattern", "unary", "left", "right"};
  QUELT_CHECK_LT(kind, kSegments.size(), "an operand route segment kind in range");
  // Only kind 4 uses `position`: kind 4 at 2 gives "Item(2)", while kind 1 gives "Left" at any
  // position. Case matters, as kind 10 gives "left".
  if (kind == 4) return "Item(" + std::to_string(position) + ")";
  return std::string(kSegments[kind]);
}

}  // namespace quelt
