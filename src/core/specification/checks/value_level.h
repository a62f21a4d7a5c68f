// The value-level entries of the submission columns: each column's entries
// are validated once before any data is read; every problem becomes a
// diagnostic, and a column without problems gets the value-level
// verifications the run enforces on the completed data.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_set.h"
#include "core/submission_values/where_clauses.h"

namespace quelt {

struct Specification;
struct CodelistCatalogue;
struct PreflightFinding;

// Appends the problems of every column, in column order, to `findings`, and
// inserts into each clean column's set one column value-level record and
// one record per entry, recording the entries' paths.
std::expected<void, SpecError> check_value_level(const Specification& specification,
                                                 std::span<const ColumnListEntry> columns,
                                                 const CodelistCatalogue* codelists,
                                                 std::span<VerificationSet> sets,
                                                 std::vector<PreflightFinding>& findings);

// The diagnostic of one problem of the column's entries.
Diagnostic value_level_problem_diagnostic(std::string_view column, const WhereFinding& problem);

// The entry's where conditions, borrowed, in declaration order.
WhereClauseEntry value_level_where_clauses(const ValueLevelEntry& entry);

// The entries with their where clauses compiled against the column list, or
// none when an entry's clause compiles to nothing.
std::optional<std::vector<CompiledValueLevelEntry>> collect_value_level_entries(
    std::span<const ValueLevelEntry> entries, std::span<const ColumnListEntry> columns,
    std::size_t own_column);

}  // namespace quelt
