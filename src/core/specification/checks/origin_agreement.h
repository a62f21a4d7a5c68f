// Declared origins tested against the derivations that produce the values:
// a column's origins against the types all its derivations admit together,
// a value-level entry's against each derivation of the rows it selects.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/checks/submission_rules.h"

namespace quelt {

struct Specification;
struct RecordSourceClasses;

// SubmissionOriginRefuted at the column's submission path: once when the
// derivations admit no common origin type, else at most once per origin.
void check_column_origin_agreement(const Specification& specification, std::string_view column,
                                   std::string_view submission_path,
                                   std::span<const DeclaredOrigin> origins,
                                   std::span<const AstNodeId> derivations,
                                   const RecordSourceClasses& classes,
                                   std::vector<Diagnostic>& diagnostics);

// SubmissionValueOriginRefuted at the entry's path, at most once per
// origin, naming the class of the derivation that refutes it.
void check_value_origin_agreement(const Specification& specification, std::string_view column,
                                  std::string_view entry, std::string_view entry_path,
                                  std::span<const DeclaredOrigin> origins,
                                  std::span<const AstNodeId> derivations,
                                  const RecordSourceClasses& classes,
                                  std::vector<Diagnostic>& diagnostics);

}  // namespace quelt
