/*
 * Answers every project failure with the same single diagnostic, leaving its parameter unread.
 */
#include "application/file_entry/project_failure.h"

#include "core/diagnostic/engine_refusal.h"

namespace quelt {

std::vector<Diagnostic> project_failure_diagnostics(const entry_preparation_failure::Project&) {
  return {new_failure_diagnostic(FailureStep::Project, FailureCode::Document)};
}

}  // namespace quelt
