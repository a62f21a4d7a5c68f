// Which derivations produce the values a column's value-level entry
// describes: each row template (or the implicit base row) gives the column
// a derivation, and a where clause may tell from the literal derivations of
// its where columns that a template's rows are never, certainly or possibly
// selected.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/ast/ast_ids.h"

namespace quelt {

struct Specification;
struct RowTemplateDeclaration;
struct ColumnDeclaration;
struct ValueLevelEntry;
struct WhereClause;

enum class TemplateSelection : std::uint8_t { Never = 0, Certainly = 1, Possibly = 2 };

// Whether the rows of the template (none: the implicit base row) are
// selected by the clause, judged from the literals its where columns are
// derived by.
TemplateSelection row_template_may_select(const Specification& specification,
                                          const RowTemplateDeclaration* row_template,
                                          std::span<const WhereClause> where);

// The column's derivations, in template order, in the templates whose rows
// the entry may select.
std::vector<AstNodeId> entry_derivations(const Specification& specification,
                                         const ColumnDeclaration& column,
                                         const ValueLevelEntry& entry);

// The column's derivations in the templates that no value-level entry of
// the column certainly selects.
std::vector<AstNodeId> residual_derivations(const Specification& specification,
                                            const ColumnDeclaration& column);

}  // namespace quelt
