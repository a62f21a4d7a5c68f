// Verification outcomes as the run reports them: the result record of each
// verification evaluated, and a diagnostic draft for each failure of error
// severity.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/context_value.h"
#include "core/diagnostic/dataset_class.h"

namespace quelt {

struct Specification;
struct VerificationOutcome;

// The output key checks (stage "output") or everything else ("verification").
enum class VerificationStage : std::uint8_t { Output, Verification };
std::string_view verification_stage_text(VerificationStage stage);
// "output" and "verification"; any other text names no stage.
std::optional<VerificationStage> verification_stage_from_text(std::string_view text);

enum class VerificationReportFailure : std::uint8_t {
  // An outcome of a kind the stage does not report.
  UnsupportedRequest,
  // An outcome that does not agree with the specification or with itself.
  InconsistentOutcome,
};

struct VerificationDiagnostics {
  // One per outcome of the verification stage, in outcome order.
  std::vector<ContextMap> results;
  std::vector<DiagnosticDraft> diagnostics;
};

// Nothing partial is returned: a failure ends the whole call.
std::expected<VerificationDiagnostics, VerificationReportFailure> verification_result_diagnostics(
    const Specification& specification, std::span<const VerificationOutcome> outcomes,
    VerificationStage stage, std::string_view specification_name);

// The consistency pass over the codelist outcomes, with one
// VerificationCodelistFailed draft per codelist outcome that failed.
std::expected<std::vector<DiagnosticDraft>, VerificationReportFailure> codelist_failure_diagnostics(
    const Specification& specification, std::span<const VerificationOutcome> outcomes);

std::optional<std::string_view> verification_id_of(const Specification& specification,
                                                   std::string_view spec_path);
bool is_warning_verification(const Specification& specification, std::string_view spec_path);

struct IntermediateUniqueMatch {
  std::vector<std::string_view> columns;
  std::string_view intermediate;
  // "SELF" for the dataset being built, else the input's or intermediate's
  // name (the intermediate's own name for any other source).
  std::string_view dataset;
  std::optional<std::string_view> verification_id;
  bool warning = false;
};
// The first intermediate, in declaration order, with a unique verification
// at the spec path.
std::optional<IntermediateUniqueMatch> find_intermediate_unique(const Specification& specification,
                                                                std::string_view spec_path);

}  // namespace quelt
