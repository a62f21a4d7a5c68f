// The path and operands of a temporal scalar verb, as far as the shared
// checks of the temporal verbs read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

struct TemporalVerbOperands {
  std::string path;  // the verb's rendered spec path
  // The operand names the verb's kind gives its positions, in order.
  std::vector<std::string_view> operand_names;
  // By position: the operand's source text, its decoded literal (none when
  // the position holds no literal) and its explicit spec path, if any.
  std::vector<std::string> operand_texts;
  std::vector<std::optional<OwnedCell>> literals;
  std::vector<std::optional<std::string>> operand_paths;
};

// The explicit path of the operand at `position`, else the verb's path, "."
// and the operand name its kind gives the position; none beyond the names.
std::optional<std::string> temporal_operand_path(const TemporalVerbOperands& verb,
                                                 std::size_t position);

}  // namespace quelt
