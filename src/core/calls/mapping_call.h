// The mapping call: a dictionary from source texts to results, and the
// report of a temporal-arithmetic unit that its place does not admit.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

enum class DurationUnit : std::uint8_t;

struct MappingCallEntry {
  std::string key;
  OwnedCell value;
  friend bool operator==(const MappingCallEntry&, const MappingCallEntry&) = default;
};

struct MappingCall {
  std::string source;
  std::string call_path;
  std::vector<MappingCallEntry> entries;
  std::optional<OwnedCell> missing;
  std::optional<OwnedCell> unmapped;
  bool case_sensitive = true;
  friend bool operator==(const MappingCall&, const MappingCall&) = default;
};

// The call; MappingAmbiguousDictionary at call path + ".dict" for the first
// group (by folded key) of keys that fold alike when the mapping ignores
// case; or nothing when the source name or the call path is empty.
using MappingBuild = std::variant<std::monostate, MappingCall, Diagnostic>;
MappingBuild build_mapping_call(std::string_view source, std::string_view call_path,
                                std::vector<MappingCallEntry> entries, bool case_sensitive,
                                std::optional<OwnedCell> missing,
                                std::optional<OwnedCell> unmapped);

// DurationUnit at `spec_path`: the unit's word and the four permitted words.
Diagnostic report_duration_unit_not_permitted(std::string_view spec_path, DurationUnit unit,
                                              const std::array<DurationUnit, 4>& permitted);

}  // namespace quelt
