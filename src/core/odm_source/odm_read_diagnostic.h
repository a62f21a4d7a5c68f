// The display texts of ODM read failures and their diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

// An unreadable source is an engine refusal (step "ingest", code
// "resource_unreadable"). A refused read option names no source: its spec
// path is the option's name. Every other failure carries "path" and, for a
// declared input, "dataset" and the spec path "input.<dataset>.path";
// without a dataset it has no spec path at all.
// A source failure (`SourceResourceFailed`) gives the resource diagnostic
// of its kind, and a table failure the engine refusal of step "ingest"
// ("table_limit" for a limit, else "internal").
Diagnostic odm_read_error_diagnostic(const OdmReadFailure& failure);

// The diagnostics of a failed direct read of `path`: none for a table
// failure, which the caller reports itself; else the one diagnostic above.
std::vector<Diagnostic> odm_read_failure_diagnostics(const OdmReadError& error,
                                                     std::string_view path);

// A source that could not be resolved, opened or read: a missing file, no
// regular file, a link, a changed file, or a declared path refused for its
// spelling give their resource diagnostics with "path"; every other kind is
// the engine refusal of step "prepare" with the code of its kind.
Diagnostic odm_source_resource_diagnostic(const FileResolveError& failure, std::string_view path);

std::string odm_read_error_text(const OdmReadError& error);
std::string odm_read_limit_text(const OdmReadLimit& limit);
// For internal reports: "Depth(64)", "Token { token: \"name\", limit: 1024 }".
std::string odm_read_limit_debug_form(const OdmReadLimit& limit);
std::string odm_archive_member_problem_text(const OdmArchiveMemberProblem& problem);
std::string odm_document_problem_text(const OdmDocumentProblem& problem);
std::string odm_layout_problem_text(const OdmLayoutProblem& problem);
std::string_view odm_value_problem_text(OdmValueProblem problem);
// "event", "form", "group", "item".
std::string_view odm_definition_word(OdmDefinitionKind definition);

}  // namespace quelt
