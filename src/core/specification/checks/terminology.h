// The terminology of a specification's columns: each codelist binding of a
// column or of one of its value-level entries resolved against the
// project's codelists and turned into membership records of the column's
// verification set; without any project, each binding reported as needing
// one. Beside it, the compiling of value-level where clauses, which the
// core designations share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/codelist_source/codelist_binding.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

struct Specification;
struct WhereClause;
struct CodelistCatalogue;

// The conditions of an entry's where clause in item order; none when an
// item's column is undeclared, is the entry's own column or is not of type
// str, or when an item lists no values. An empty clause gives an empty set.
// The value-level check reports every clause that gives none or an empty
// set, so the passes that compile clauses leave such entries out.
std::optional<WhereConditionSet> compile_where_conditions(std::span<const WhereClause> where,
                                                          std::span<const ColumnListEntry> columns,
                                                          std::size_t own_column);

// One codelist reference, in binding order: a column's own, then its
// value-level entries'. An entry's binding carries its compiled where
// clause.
struct CodelistBinding {
  std::string path;
  std::optional<WhereConditionSet> conditions;
  std::string_view codelist;
  std::uint32_t column = 0;
  ColumnType column_type = ColumnType::Str;
  std::string_view column_name;
  // The allowed_values declarations of the column, for its own binding.
  std::vector<std::string> allowed_values;
};

// A binding whose codelist lists its items.
struct ResolvedCodelist {
  std::string codelist;
  MembershipValues values;
  std::string path;
  std::uint32_t column = 0;
};

// Every fault of every binding in order, or, without one, the resolved
// codelist of each binding (none for a codelist without items).
std::expected<std::vector<std::optional<ResolvedCodelist>>, std::vector<CodelistBindingFinding>>
resolve_codelist_bindings(const CodelistCatalogue& catalogue,
                          std::span<const CodelistBinding> bindings);

// All or nothing: with any fault, the faults and no record added; else a
// fixed-list membership record for a column without value-level bindings,
// a conditional membership record for one with them. A value-level binding
// whose where clause compiles to nothing is left out.
std::expected<void, std::vector<CodelistBindingFinding>> bind_terminology(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    const CodelistCatalogue& catalogue, std::span<VerificationSet> sets);

// Without any project: ProjectBindingMissing for each codelist and each
// inventory_vocabulary stated true, a column's metadata before its entries'.
std::vector<Diagnostic> check_project_bindings(const Specification& specification);

}  // namespace quelt
