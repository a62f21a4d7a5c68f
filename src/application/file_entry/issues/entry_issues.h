// The diagnostics of a file entry, prepared or failed, in order and capped
// at 10,000, for the facade to turn into issues.
#pragma once

#include <vector>

#include "application/file_entry/issues/entry_issue_limit.h"
#include "application/file_entry/preparation/file_entry_fwd.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct SpecificationFileError;

// The first 10,000 diagnostics, cut in place before any is converted.
void cap_diagnostics(std::vector<Diagnostic>& diagnostics);

struct EntryIssues {
  std::vector<Diagnostic> diagnostics;
  IssueLocationIndex index;
};

// A prepared entry's specification diagnostics, or the diagnostics its
// failure converts to (never none), with the index that locates them.
EntryIssues entry_issues(const FileEntryPreparation& outcome);

// The entry's layers, then the project's documents.
IssueLocationIndex issue_location_index_of_entry(const PreparedEntry& entry);
// What the failure read: nothing before the entry was opened; the
// specification's layers when it loaded, the project's documents, then
// every other document read, as plain documents.
IssueLocationIndex issue_location_index_of_failure(const FileEntryFailure& failure);

std::vector<Diagnostic> failure_diagnostics(const FileEntryFailure& failure);

// Why a specification file did not load, as diagnostics (never none).
std::vector<Diagnostic> specification_file_error_diagnostics(const SpecificationFileError& error);

}  // namespace quelt
