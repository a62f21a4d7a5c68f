// The findings of warning-severity intermediate verifications, as a run
// keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The kind a warning-severity verification's finding has unless it names
// another, answered where the kinds are listed so that this header needs
// only their name.
DiagnosticKind duplicate_records_kind();

// The outcome of one warning-severity verification: the values of its
// distinct columns at the first row of each duplicate group.
struct IntermediateFinding {
  std::uint64_t sequence = 0;
  std::uint64_t position = 0;  // in its relation's verification list
  DiagnosticKind kind = duplicate_records_kind();
  std::string spec_path;
  std::vector<std::vector<OwnedCell>> duplicates;
  std::uint64_t groups = 0;
  std::uint64_t duplicate_groups = 0;
  friend bool operator==(const IntermediateFinding&, const IntermediateFinding&) = default;
};

// The run's findings, one per spec path: a finding replaces the one of its
// spec path, any other is appended.
void merge_intermediate_finding(std::vector<IntermediateFinding>& findings, IntermediateFinding finding);

}  // namespace quelt
