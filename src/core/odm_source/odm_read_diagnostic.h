// The display texts of ODM read failures and their diagnostics.
#pragma once

#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

// An unreadable source is an engine refusal (step "ingest", code
// "resource_unreadable"). A refused read option names no source: its spec
// path is the option's name. Every other failure carries "path" and, for a
// declared input, "dataset" and the spec path "input.<dataset>.path";
// without a dataset it has no spec path at all.
Diagnostic odm_read_error_diagnostic(const OdmReadFailure& failure);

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
