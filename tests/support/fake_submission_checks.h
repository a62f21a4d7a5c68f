// A stand-in for the submission metadata check that the designation pass
// runs last, until that check lands: it only records that it ran.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/front_end/diagnostics/preflight_diagnostic.h"
#include "core/specification/checks/mandatory.h"

namespace quelt::testing {

class FakeSubmissionMetadataChecks : public SubmissionMetadataChecks {
 public:
  std::expected<void, SpecError> check_specification_submission(
      const Specification&, std::span<const ColumnListEntry>,
      std::span<const std::string> dataset_names, std::span<VerificationSet>,
      std::vector<PreflightFinding>&) const override {
    calls.emplace_back("submission:" + std::to_string(dataset_names.size()));
    return {};
  }

  mutable std::vector<std::string> calls;
};

}  // namespace quelt::testing
