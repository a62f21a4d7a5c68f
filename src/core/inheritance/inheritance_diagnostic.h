// Diagnostics of inheritance refusals, and the context builders shared with
// the header check of every document.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/document/document_class.h"
#include "core/document/language.h"
#include "core/inheritance/inheritance_error.h"

namespace quelt {

// Nothing for an inconsistent record (an open cycle, a cycle at the entry
// itself, a site that disagrees with its declaring source); the caller then
// decides what to report.
std::optional<Diagnostic> inheritance_error_diagnostic(const InheritanceError& error);

// Where a refused layer is declared: the document itself, a spec path
// ("parent" or "include[<n>]", having set "declaring_source"), or
// inconsistent.
struct SiteIsDocument {};
struct SiteInconsistent {};
using DeclaringSite = std::variant<SiteIsDocument, std::string, SiteInconsistent>;
DeclaringSite declaring_site_path(JsonObject& context, const LayerSite& site,
                                  const std::optional<std::string>& declaring_source);

}  // namespace quelt
