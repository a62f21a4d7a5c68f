// Value and cut mappings applied to one value: a dictionary lookup of a text,
// and the label of the interval between declared breaks that holds a
// number. The mappings themselves are the built mapping and cut calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/calls/cut_call.h"
#include "core/calls/mapping_call.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The declared value that answered, by the outcome kind it counts: 1 the
// `missing` value, 2 the `unmapped` value.
enum class MappingRule : std::uint8_t { Missing = 1, Unmapped = 2 };
// "missing" or "unmapped".
std::string_view mapping_rule_word(MappingRule rule);

// A value borrowed from the mapping (an entry's value, a label, a declared
// value) or Missing; `rule` names the declared value that answered.
struct MappedValue {
  CellRef value;
  std::optional<MappingRule> rule;
};
// A condition (MappingInput, MappingUnmapped or CutInput) in place of a value.
using MappingAnswer = std::expected<MappedValue, Diagnostic>;

// Missing: the declared `missing` value, else Missing. A text: the first
// entry whose key matches (bytewise, or with ASCII letters folded when the
// mapping ignores case), else the declared `unmapped` value, else
// MappingUnmapped. Any other kind: MappingInput; numbers are never looked up.
MappingAnswer apply_value_mapping(const MappingCall& mapping, const CellRef& value);

// Missing: the declared `missing` value, else Missing. An int or a float: the
// label of the interval holding it, compared exactly with the breaks. Any
// other kind: CutInput.
MappingAnswer apply_cut_mapping(const CutCall& cut, const CellRef& value);

// CutInput at the path followed by ".source": expected "numeric".
Diagnostic report_mapping_numeric_mismatch(std::string_view source, std::string_view path,
                                           std::string_view actual);
// MappingInput at the path followed by ".source": expected "str".
Diagnostic report_mapping_text_mismatch(std::string_view source, std::string_view path,
                                        std::string_view actual);

}  // namespace quelt
