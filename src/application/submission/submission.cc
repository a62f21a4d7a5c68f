/*
 * Converts the submission's codes to and from their fixed texts and provides two small helpers for
 * its steps. Unknown text coming in gives none, while an enum value outside its list, or an owner
 * asked for before selection, is an internal error.
 */
#include "application/submission/submission.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

std::string_view submission_section_name(SubmissionSectionCode section) {
  switch (section) {
    case SubmissionSectionCode::Sdtm: return "sdtm";
    case SubmissionSectionCode::Adam: return "adam";
    case SubmissionSectionCode::Send: return "send";
  }
  internal_error("submission section");
}

// The match is exact and case-sensitive, so "SDTM" names no section. A section added to
// submission_section_name must be added here as well to be recognised.
std::optional<SubmissionSectionCode> submission_section_of(std::string_view name) {
  if (name == "sdtm") return SubmissionSectionCode::Sdtm;
  if (name == "adam") return SubmissionSectionCode::Adam;
  if (name == "send") return SubmissionSectionCode::Send;
  return std::nullopt;
}

std::string_view transport_extension(TransportFormat format) {
  switch (format) {
    case TransportFormat::Xpt: return "xpt";
    case TransportFormat::Json: return "json";
    case TransportFormat::Ndjson: return "ndjson";
  }
  internal_error("transport format");
}

// This is not the inverse of transport_extension: "dataset_json" gives Json, whose extension is
// "json", yet "json" itself is not a declared value.
std::optional<TransportFormat> transport_format_of(std::string_view declared) {
  if (declared == "xpt") return TransportFormat::Xpt;
  if (declared == "dataset_json") return TransportFormat::Json;
  if (declared == "dataset_ndjson") return TransportFormat::Ndjson;
  return std::nullopt;
}

const ResourceOwner& selected_resource_owner(const SubmissionContext& context) {
  // The reference returned below points into the context, so it must not be used after the owner
  // is selected again.
  if (!context.owner) internal_error("selected resource owner");
  return *context.owner;
}

std::string_view submission_file_state_name(SubmissionFileState state) {
  switch (state) {
    case SubmissionFileState::Planned: return "planned";
    case SubmissionFileState::Published: return "published";
    case SubmissionFileState::Failed: return "failed";
    case SubmissionFileState::NotPublished: return "not_published";
  }
  internal_error("submission file state");
}

SubmissionFailure path_diagnostic_failure(PathDiagnostic diagnostic) {
  std::vector<PathDiagnostic> diagnostics;
  diagnostics.push_back(std::move(diagnostic));
  return submission_failure::PathDiagnostics{std::move(diagnostics)};
}

}  // namespace quelt
