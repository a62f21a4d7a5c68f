// The names of every finding lint reports, and the suppression check that
// drops the findings a valid suppression comment covers.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintSource;

inline constexpr std::string_view kInvalidSuppression = "invalid_suppression";
inline constexpr std::string_view kFieldOrder = "field_order";
inline constexpr std::string_view kRepeatedRowDerivation = "repeated_row_derivation";
inline constexpr std::string_view kRedundantIntermediate = "redundant_intermediate";
inline constexpr std::string_view kMissingLabel = "missing_label";
inline constexpr std::string_view kRedundantLongForm = "redundant_long_form";
inline constexpr std::string_view kRestatedDefault = "restated_default";
inline constexpr std::string_view kScalarAsText = "scalar_as_text";
inline constexpr std::string_view kUnusedInputKey = "unused_input_key";
inline constexpr std::string_view kEqualityFilter = "equality_filter";
inline constexpr std::string_view kPartialRestatement = "partial_restatement";
inline constexpr std::string_view kRootSpacing = "root_spacing";
inline constexpr std::string_view kEntrySpacing = "entry_spacing";
inline constexpr std::string_view kBlankLines = "blank_lines";
inline constexpr std::string_view kLineWidth = "line_width";

// Every name but invalid_suppression.
std::span<const std::string_view> suppressible_finding_names();

// The findings no valid suppression covers, with one invalid_suppression
// finding per malformed or unknown suppression comment, sorted.
std::vector<LintFinding> apply_suppressions(const LintSource& source,
                                            std::vector<LintFinding> findings);

}  // namespace quelt
