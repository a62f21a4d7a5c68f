// The codelists a project declares, in the order of its codelist files, and
// the lookup by which a column's codelist binding finds its codelist.
#pragma once

#include <string_view>
#include <vector>

#include "core/codelist_source/codelist_binding.h"
#include "core/codelist_source/codelist_source.h"

namespace quelt {

// The project's codelist files in declaration order; the project owns them.
struct CodelistCatalogue {
  std::vector<const CodelistSource*> files;
};

// The first codelist, walking the files in order, whose identifier equals
// `id` byte for byte.
const Codelist* find_codelist(const CodelistCatalogue& catalogue, std::string_view id);

// What is wrong with binding the codelist to a column of the type: Unknown
// when no file declares it; else a TypeMismatch when its data type does not
// admit the type (text admits str, integer int, float float); and, when the
// binding carries allowed_values declarations and the codelist has items,
// RedundantAllowedValues with an empty path for the caller to fill in. A
// mismatch without allowed_values declarations stands alone.
std::vector<CodelistBindingProblem> find_project_codelist(const CodelistCatalogue& catalogue,
                                                          std::string_view id,
                                                          ColumnType column_type,
                                                          bool has_allowed_values);

}  // namespace quelt
