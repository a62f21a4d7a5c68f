// The diagnostic of a section an ODM input may not declare: its types and
// schema come from the ODM metadata, and its rows have no ordinal.
#pragma once

#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/source_problem.h"

namespace quelt {

// OdmDeclaredOrdinal for the ordinal, OdmFieldType otherwise, at
// "input.<dataset>.<section>" with the context {"dataset", "declared"}.
Diagnostic declared_section_diagnostic(std::string_view dataset, DeclaredSectionKind section);

}  // namespace quelt
