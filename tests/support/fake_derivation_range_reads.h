// Stands in for the check of the range lookups a bound derivation holds
// itself: records which derivations it was asked about and with which
// reader entries, and appends nothing.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/specification/row_analysis/intermediate_range_reads.h"

namespace quelt::testing {

class FakeDerivationRangeReads : public rows::DerivationRangeReads {
 public:
  void check_derivation_range_reads(const binder::BoundDerivation& derivation,
                                    std::span<const binder::DeclaredSource>,
                                    rows::ReportedRangePaths&,
                                    std::span<const rows::RangeEntry> entries,
                                    std::vector<FindingCause>&) override {
    calls.emplace_back(&derivation, std::vector<rows::RangeEntry>(entries.begin(), entries.end()));
  }

  std::vector<std::pair<const binder::BoundDerivation*, std::vector<rows::RangeEntry>>> calls;
};

}  // namespace quelt::testing
