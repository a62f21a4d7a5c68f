/*
 * Pairs a run of a verb's operands with their spec paths, going up by position; a missing path
 * discards the operands gathered so far and hands back only its position.
 */
#include "core/calls/temporal_checks.h"

#include "core/internal_error.h"

namespace quelt {

std::expected<std::vector<TemporalOperand>, OperandWithoutPath> list_temporal_operands(
    const TemporalVerbOperands& verb, std::size_t first, std::size_t last) {
  std::vector<TemporalOperand> operands;
  for (std::size_t position = first; position < last; ++position) {
    QUELT_CHECK_LT(position, verb.operand_texts.size(), "an operand position of the verb");
    TemporalOperand operand;
    // The literals list may be shorter than the operand texts, so its size is tested before
    // indexing.
    if (position < verb.literals.size() && verb.literals[position]) {
      operand.value = *verb.literals[position];
    } else {
      operand.value = verb.operand_texts[position];
    }
    std::optional<std::string> path = temporal_operand_path(verb, position);
    if (!path) return std::unexpected(OperandWithoutPath{position});
    operand.path = std::move(*path);
    operands.push_back(std::move(operand));
  }
  return operands;
}

}  // namespace quelt
