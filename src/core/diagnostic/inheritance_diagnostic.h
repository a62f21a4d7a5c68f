// Diagnostics of inheritance refusals, and the context builders shared with
// the header check of every document.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/document_class.h"
#include "core/inheritance_error.h"

namespace quelt {

// Nothing for an inconsistent record (an open cycle, a cycle at the entry
// itself, a site that disagrees with its declaring source); the caller then
// decides what to report.
std::optional<Diagnostic> inheritance_error_diagnostic(const InheritanceError& error);

// Sets "version" and "language_versions" (in list order).
void language_version_context(JsonObject& context, std::string_view version,
                              std::span<const std::string> language_versions);

// Sets "type" (the declared text) and "expected" (the class's type word).
void file_type_context(JsonObject& context, std::string_view type, DocumentClass expected);

// Where a refused layer is declared: the document itself, a spec path
// ("parent" or "include[<n>]", having set "declaring_source"), or
// inconsistent.
struct SiteIsDocument {};
struct SiteInconsistent {};
using DeclaringSite = std::variant<SiteIsDocument, std::string, SiteInconsistent>;
DeclaringSite declaring_site_path(JsonObject& context, const LayerSite& site,
                                  const std::optional<std::string>& declaring_source);

}  // namespace quelt
