// The diagnostics of the column dependency findings of the rows analysis: a
// cycle among column derivations, a column reading one declared after it,
// and key columns not computed from one base record and earlier keys.
#pragma once

#include <span>
#include <string>

#include "core/dependency_analysis/column_dependencies.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

// `names` and `paths` are indexed by column position. A finding that
// cannot be reported (a position outside its table, a cycle that is not
// closed) is an engine refusal rather than nothing, so that no cycle goes
// unreported.
Diagnostic check_column_dependencies(const ColumnDependencyFinding& finding,
                                     std::span<const std::string> names,
                                     std::span<const std::string> paths);

}  // namespace quelt
