// The mapping call: a dictionary from source texts to results, and the
// report of a temporal-arithmetic unit that its place does not admit.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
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

// A mapping's dictionary: its entries in declaration order, held behind a
// shared pointer so that every mapping declaring the same entries can hold
// one copy of them. Two dictionaries are equal when their entries are.
class MappingEntries {
 public:
  MappingEntries();
  MappingEntries(std::vector<MappingCallEntry> entries);  // NOLINT: a list of entries is one
  MappingEntries(std::initializer_list<MappingCallEntry> entries);

  const std::vector<MappingCallEntry>& entries() const { return *entries_; }
  std::vector<MappingCallEntry>::const_iterator begin() const { return entries_->begin(); }
  std::vector<MappingCallEntry>::const_iterator end() const { return entries_->end(); }
  std::size_t size() const { return entries_->size(); }
  bool empty() const { return entries_->empty(); }
  // Whether both hold the one copy of their entries.
  bool shares_entries_with(const MappingEntries& other) const {
    return entries_ == other.entries_;
  }

  friend bool operator==(const MappingEntries& a, const MappingEntries& b);

 private:
  std::shared_ptr<const std::vector<MappingCallEntry>> entries_;
};

struct MappingCall {
  std::string source;
  std::string call_path;
  MappingEntries entries;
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
