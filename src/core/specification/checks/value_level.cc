/*
 * Turns the value-level entries of submission columns into either findings or verification
 * records. For a column with entries, the where clauses are borrowed from the specification,
 * validated together, and then compiled against the column list. A problem found by validation
 * becomes a diagnostic and keeps that column out of its verification set, while the walk goes on
 * to the next column. Compilation runs after validation has accepted the entries, so a compile
 * failure there counts as an internal error. The column position ties together the declaration,
 * the column list entry and the verification set.
 */
#include "core/specification/checks/value_level.h"

#include <set>
#include <string>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/checks/terminology.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

// Builds the dotted path that the diagnostics share; column "A" and id "x" give
// "columns.A.submission.value_level.x". Callers append ".id" or ".where" to point at the field
// concerned.
std::string entry_path(std::string_view column, std::string_view id) {
  std::string path = "columns.";
  path += column;
  path += ".submission.value_level.";
  path += id;
  return path;
}

// The path narrows to one condition when the finding names a where column: "….x.where.B" instead
// of "….x.where".
Diagnostic invalid_condition_diagnostic(std::string_view column,
                                        const where_finding::InvalidCondition& invalid) {
  std::string path = entry_path(column, invalid.entry) + ".where";
  if (invalid.where_column) path += "." + *invalid.where_column;
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SubmissionValueWhereInvalid, path);
  diagnostic.with("column", json_string_value(column))
      .with("entry", json_string_value(invalid.entry))
      .with("reason", json_string_value(where_finding_reason_word(invalid.reason)));
  if (invalid.where_column) {
    diagnostic.with("where_column", json_string_value(*invalid.where_column));
  } else {
    // The key is written as null rather than left out, so the diagnostic carries "where_column" in
    // both cases.
    add_context_null(diagnostic, "where_column");
  }
  // The comparator explains a wrong number of values, so it is added for that reason alone, and
  // only when the condition has one.
  if (invalid.reason == WhereFindingReason::ValueCount &&
      invalid.comparator != WhereComparator::None) {
    diagnostic.with("comparator", json_string_value(vocabulary_text(invalid.comparator)));
  }
  if (invalid.reason == WhereFindingReason::NotInCodelist) {
    diagnostic.with("values", JsonValue::array(json_string_array_from_texts(invalid.values)));
  }
  return diagnostic;
}

}  // namespace

Diagnostic value_level_problem_diagnostic(std::string_view column, const WhereFinding& problem) {
  if (const auto* duplicate = std::get_if<where_finding::DuplicateIdentifier>(&problem)) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SubmissionValueDuplicateId,
                                                   entry_path(column, duplicate->id) + ".id");
    diagnostic.with("column", json_string_value(column))
        .with("entry", json_string_value(duplicate->id))
        .with("identifier", json_string_value(duplicate->id));
    return diagnostic;
  }
  if (const auto* overlap = std::get_if<where_finding::Overlap>(&problem)) {
    // The later entry is reported first, then the one it overlaps; the ids
    // name the earlier one first.
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SubmissionValueOverlap,
                                                   entry_path(column, overlap->entry) + ".where");
    diagnostic.spec_paths.push_back(entry_path(column, overlap->earlier) + ".where");
    diagnostic.with("column", json_string_value(column))
        .with("entries", JsonValue::array(json_string_array_from_texts(
                             {std::string_view(overlap->earlier), overlap->entry})));
    return diagnostic;
  }
  // Last of the alternatives: std::get throws if the finding holds another one, so a new kind of
  // finding needs its own branch above.
  return invalid_condition_diagnostic(column, std::get<where_finding::InvalidCondition>(problem));
}

// Nothing is validated here. The entry has to outlive the result, because the clauses borrow from
// it.
WhereClauseEntry value_level_where_clauses(const ValueLevelEntry& entry) {
  WhereClauseEntry clauses{entry.id.text, {}};
  clauses.conditions.reserve(entry.where.size());
  for (const WhereClause& item : entry.where) {
    BorrowedWhereCondition condition{item.column, {}, item.comparator};
    condition.values.reserve(item.values.size());
    for (const LocatedText& value : item.values) condition.values.push_back(value.text);
    clauses.conditions.push_back(std::move(condition));
  }
  return clauses;
}

// All or nothing: one entry that fails to compile, or compiles to no conditions, discards the
// whole list. A returned list therefore matches `entries` position by position, which
// check_value_level relies on when it pairs compiled entries with paths.
std::optional<std::vector<CompiledValueLevelEntry>> collect_value_level_entries(
    std::span<const ValueLevelEntry> entries, std::span<const ColumnListEntry> columns,
    std::size_t own_column) {
  std::vector<CompiledValueLevelEntry> compiled;
  compiled.reserve(entries.size());
  for (const ValueLevelEntry& entry : entries) {
    auto conditions = compile_where_conditions(entry.where, columns, own_column);
    if (!conditions || conditions->empty()) return std::nullopt;
    compiled.push_back(CompiledValueLevelEntry{entry.id.text, *std::move(conditions)});
  }
  return compiled;
}

// Problems in entries go to `findings` and not into the returned error. Existing findings are
// kept, since the function only appends.
std::expected<void, SpecError> check_value_level(const Specification& specification,
                                                 std::span<const ColumnListEntry> columns,
                                                 const CodelistCatalogue* codelists,
                                                 std::span<VerificationSet> sets,
                                                 std::vector<PreflightFinding>& findings) {
  // One index addresses the declarations, `columns` and `sets`, so both lists must be at least as
  // long as the declarations; extra elements are allowed.
  QUELT_CHECK_LE(specification.columns.size(), columns.size(), "a column list entry per column");
  QUELT_CHECK_LE(specification.columns.size(), sets.size(), "a verification set per column");
  std::set<std::string, std::less<>> output_columns;
  for (const LocatedText& name : specification.output.columns) output_columns.insert(name.text);
  std::vector<WhereColumn> where_columns;
  where_columns.reserve(columns.size());
  for (const ColumnListEntry& column : columns) {
    // The flag is true for every column type other than Str.
    where_columns.push_back(WhereColumn{column.name, column.type != ColumnType::Str});
  }
  const WhereValidationContext context{where_columns, output_columns, codelists, specification};
  // A dataset declared without data selects no row by nature: an entry that
  // matches none is no finding there, or such a dataset could never pass.
  const bool has_no_data = specification.submission && specification.submission->has_no_data;

  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    if (!column.submission || column.submission->value_level.empty()) continue;
    const std::vector<ValueLevelEntry>& entries = column.submission->value_level;
    std::vector<WhereClauseEntry> clauses;
    clauses.reserve(entries.size());
    for (const ValueLevelEntry& entry : entries) {
      clauses.push_back(value_level_where_clauses(entry));
    }
    // All entries of the column are validated in one call, because duplicate ids and overlaps can
    // only be seen between entries.
    const std::vector<WhereFinding> problems =
        validate_entry_where_clauses(clauses, column.name.text, context);
    if (!problems.empty()) {
      for (const WhereFinding& problem : problems) {
        findings.push_back(
            preflight_finding::Reported{value_level_problem_diagnostic(column.name.text, problem)});
      }
      // Skips just this column: it gets no records, not even for its sound entries, and later
      // columns are still checked.
      continue;
    }
    std::optional<std::vector<CompiledValueLevelEntry>> compiled =
        collect_value_level_entries(entries, columns, index);
    if (!compiled) internal_error("value-level entries the validation accepted compile");
    VerificationSet& set = sets[index];
    VerificationRecord column_record;
    // Copies the compiled entries. The loop below moves them out of `compiled` one by one, so
    // moving the list here would leave that loop with nothing to read.
    column_record.kind = verification_kind::ValueLevel{*compiled};
    column_record.path =
        render_location(specification, column.location) + ".submission.value_level";
    insert_verification(set, std::move(column_record));
    // The column record has already been inserted at this point; without data only the per-entry
    // records and their paths are dropped.
    if (has_no_data) continue;
    for (std::size_t position = 0; position < entries.size(); ++position) {
      std::string path = render_location(specification, entries[position].location);
      // Keeps a copy of the path in the set before the original is moved into the record below.
      set.value_level_entry_paths.push_back(path);
      VerificationRecord entry_record;
      entry_record.kind = verification_kind::ValueLevelEntry{std::move((*compiled)[position])};
      entry_record.path = std::move(path);
      insert_verification(set, std::move(entry_record));
    }
  }
  return {};
}

}  // namespace quelt
