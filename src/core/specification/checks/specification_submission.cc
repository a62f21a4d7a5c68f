/*
 * Runs the submission checks of one specification in a fixed order: the dataset section, each
 * column's section, the value-level entries, and then the steps that work across all columns. The
 * specification's columns, the column list and the verification sets are parallel by index. Passes
 * share one diagnostics vector, and some also add verifications to the sets. A SpecError stops the
 * remaining passes, but diagnostics gathered until then still reach the caller's findings.
 */
#include "core/specification/checks/specification_submission.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/dataset_class.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/checks/origin_agreement.h"
#include "core/specification/checks/submission_rules.h"
#include "core/specification/checks/submission_verifications.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_values/entry_derivations.h"

namespace quelt {
namespace {

using OutputColumnSet = std::set<std::string, std::less<>>;

// The submission section must be present, as it is dereferenced at once; the caller tests for it.
void check_dataset_submission(const Specification& specification,
                              std::vector<Diagnostic>& diagnostics) {
  const DatasetSubmission& submission = *specification.submission;
  if (submission.reference_data && submission.repeating) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionReferenceRepeating,
        render_location(specification, submission.location),
        {{"dataset", json_string_value(specification.domain.text)},
         {"reference_data", JsonValue::boolean(true)},
         {"repeating", JsonValue::boolean(true)}}));
  }
  // The tests below hold declarations against the model, so without a model there is nothing to
  // compare.
  if (specification.model == SubmissionModel::None) return;
  const bool adam = specification.model == SubmissionModel::Adam;
  if (adam && submission.domain) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionAdamField,
        render_spec_path(specification.paths(), submission.domain->path),
        {{"value", json_string_value(submission.domain->text)},
         {"model", json_string_value(submission_model_name(SubmissionModel::Adam))}}));
  }
  // Equality marks the mismatch: an SDTM class under the Adam model gives true == true, and a
  // class outside SDTM under another model gives false == false. Both are reported, while the two
  // matching pairs compare unequal.
  if (submission.class_name && is_sdtm_dataset_class(submission.class_name->text) == adam) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionClassFamily,
        render_spec_path(specification.paths(), submission.class_name->path),
        {{"value", json_string_value(submission.class_name->text)},
         {"model", json_string_value(submission_model_name(specification.model))}}));
  }
}

// The column pass for one column with a submission section.
std::expected<void, SpecError> check_column_submission(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    std::size_t index, const OutputColumnSet& output, const RecordSourceClasses& classes,
    VerificationSet& set, std::vector<Diagnostic>& diagnostics) {
  // Requires a submission section on the column and a column list entry at the same index.
  const ColumnDeclaration& column = specification.columns[index];
  const ColumnSubmissionMetadata& metadata = column.submission->metadata;
  const std::string& name = column.name.text;
  const ColumnType type = columns[index].type;
  const bool root_declared = specification.submission.has_value();
  const std::string path = render_location(specification, column.submission->location);

  // A column missing from the output is reported but still goes through the checks below.
  if (!output.contains(name)) {
    diagnostics.push_back(new_diagnostic_with_context(DiagnosticKind::SubmissionColumnNotOutput,
                                                      path, {{"column", json_string_value(name)}}));
  }
  // The struct holds pointers into the column's metadata, not copies. For the column itself the
  // effective values are simply its own; the value-level pass chooses between entry and column.
  check_data_type_and_length(
      root_declared, column, type, path,
      EffectiveSubmissionValues{&metadata.data_type, &metadata.length, &metadata.significant_digits},
      diagnostics);
  // A core is demanded only when the specification has a submission section of its own; a column
  // section alone does not call for one.
  if (root_declared && !metadata.core) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionCoreMandatory, path,
        {{"column", json_string_value(name)}, {"reason", json_string_value("core_missing")}}));
  }
  if (specification.model != SubmissionModel::None) {
    // This tests whether the flag is stated, not its value, so an explicit false satisfies it.
    if (specification.model == SubmissionModel::Adam && root_declared && !metadata.mandatory) {
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionCoreMandatory, path,
          {{"column", json_string_value(name)},
           {"reason", json_string_value("mandatory_missing")},
           {"model", json_string_value(submission_model_name(SubmissionModel::Adam))}}));
    }
    // The first nullopt is the place where the value-level pass puts an entry's id. The effective
    // core is filled in next, and only if the column states one.
    DesignationSubject subject{&column, type, path, std::nullopt, std::nullopt, metadata.mandatory};
    if (metadata.core) subject.effective_core = metadata.core->text;
    check_model_designations(specification, metadata, subject, specification.model, diagnostics);
  }
  // The only step in this function that can fail. An error skips the origin checks below, while
  // the diagnostics already appended remain.
  if (auto added = add_column_max_length(specification, columns, index, set); !added) {
    return added;
  }
  // The returned origins feed the agreement test below, which does nothing when they or the
  // derivations are empty. Nullopt says that no entry is involved, and false stands where the
  // value-level pass tells whether the column has a method.
  const std::vector<DeclaredOrigin> origins =
      check_column_origins(specification, metadata, name, std::nullopt, path, false, diagnostics);
  const std::vector<AstNodeId> derivations = residual_derivations(specification, column);
  check_column_origin_agreement(specification, name, path, origins, derivations, classes,
                                diagnostics);
  return {};
}

// The value-level pass for one column's entries; their own lengths are kept
// for the reconciliation with the column's.
void check_value_level_submission(const Specification& specification,
                                  std::span<const ColumnListEntry> columns, std::size_t index,
                                  const RecordSourceClasses& classes,
                                  std::vector<ValueLevelLength>& lengths,
                                  std::vector<Diagnostic>& diagnostics) {
  const ColumnDeclaration& column = specification.columns[index];
  const ColumnSubmissionMetadata& own_column = column.submission->metadata;
  const std::string& name = column.name.text;
  const ColumnType type = columns[index].type;
  const bool root_declared = specification.submission.has_value();
  const std::vector<ValueLevelEntry>& entries = column.submission->value_level;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const ValueLevelEntry& entry = entries[position];
    const ColumnSubmissionMetadata& own = entry.metadata;
    const std::string path = render_location(specification, entry.location);
    // Stays empty unless the entry declares origins itself. The agreement test at the end of the
    // loop is then skipped, so the column's origins are not tested a second time against the
    // entry's rows.
    std::vector<DeclaredOrigin> origins;
    if (!own.origins.empty()) {
      origins = check_column_origins(specification, own, name, entry.id.text, path,
                                     own_column.method.has_value(), diagnostics);
    }
    // Each value falls back to the column's on its own. An entry that states only a length of 20
    // under a column with length 200 is checked with 20, but with the column's data type and
    // significant digits.
    const EffectiveSubmissionValues effective{
        own.data_type ? &own.data_type : &own_column.data_type,
        own.length.present() ? &own.length : &own_column.length,
        own.significant_digits.present() ? &own.significant_digits
                                         : &own_column.significant_digits};
    check_data_type_and_length(root_declared, column, type, path, effective, diagnostics);
    if (specification.model != SubmissionModel::None) {
      // The fallback goes by presence, so an entry's explicit false is kept and does not give way
      // to a true on the column.
      DesignationSubject subject{&column, type, path, entry.id.text, std::nullopt,
                                 own.mandatory ? own.mandatory : own_column.mandatory};
      const std::optional<LocatedText>& core = own.core ? own.core : own_column.core;
      if (core) subject.effective_core = core->text;
      // Receives the entry's own metadata next to a subject with the inherited values, so what the
      // entry states stays distinguishable from what applies to it.
      check_model_designations(specification, own, subject, specification.model, diagnostics);
    }
    // An entry that yields no length adds nothing to the reconciliation.
    if (auto length = value_level_length(specification, columns, index, position)) {
      lengths.push_back(*std::move(length));
    }
    if (!origins.empty()) {
      // Derivations are looked up per entry, because the origin has to fit those behind the rows
      // the entry selects.
      const std::vector<AstNodeId> derivations = entry_derivations(specification, column, entry);
      check_value_origin_agreement(specification, name, entry.id.text, path, origins, derivations,
                                   classes, diagnostics);
    }
  }
}

void check_sdtm_datetime_columns(const Specification& specification,
                                 std::span<const ColumnListEntry> columns,
                                 const OutputColumnSet& output,
                                 std::vector<Diagnostic>& diagnostics) {
  // The section is dereferenced without a test here; the only call is made when it is present.
  const std::optional<LocatedText>& class_name = specification.submission->class_name;
  if (!class_name || specification.columns.empty() ||
      !is_sdtm_dataset_class(class_name->text)) {
    return;
  }
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    // Goes by the type in the column list, and a datetime column that is not part of the output is
    // left alone.
    if (!output.contains(column.name.text) || columns[index].type != ColumnType::DateTime) continue;
    // The list only informs the reader of the diagnostic; the test above looks for DateTime alone.
    JsonArray permitted;
    permitted.push_back(json_string_value("str"));
    permitted.push_back(json_string_value("date"));
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionDatetimeColumn,
        render_location(specification, column.location) + ".type",
        {{"column", json_string_value(column.name.text)},
         {"value", json_string_value("datetime")},
         {"class", json_string_value(class_name->text)},
         {"permitted", JsonValue::array(std::move(permitted))}}));
  }
}

std::expected<void, SpecError> run_submission_passes(const Specification& specification,
                                                     std::span<const ColumnListEntry> columns,
                                                     std::span<const std::string> inventory,
                                                     std::span<VerificationSet> sets,
                                                     std::vector<Diagnostic>& diagnostics) {
  // Built once from the output's column names, for the membership tests in the column pass and the
  // datetime check.
  OutputColumnSet output;
  for (const LocatedText& name : specification.output.columns) output.insert(name.text);
  // Classified once here and passed by reference to both passes, whose origin checks need it for
  // each derivation.
  const RecordSourceClasses classes = classify_record_sources(specification);

  check_reserved_metadata(specification, specification.metadata, std::nullopt, diagnostics);
  if (specification.submission) check_dataset_submission(specification, diagnostics);
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    // Comes before the `continue`, so the metadata of a column without a submission section is
    // checked too.
    check_reserved_metadata(specification, column.metadata, column.name.text, diagnostics);
    if (!column.submission) continue;
    if (auto checked = check_column_submission(specification, columns, index, output, classes,
                                               sets[index], diagnostics);
        !checked) {
      return checked;
    }
  }
  // Shared by all columns, so the reconciliation below runs once over the complete list. The
  // entries have a loop of their own, which starts only after the column pass has succeeded for
  // every column and added its maximum lengths to the sets.
  std::vector<ValueLevelLength> lengths;
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    if (!specification.columns[index].submission) continue;
    check_value_level_submission(specification, columns, index, classes, lengths, diagnostics);
  }
  // A conflict here ends the passes before the inventory and ISO 8601 verifications are added.
  if (auto reconciled = reconcile_value_level_lengths(specification, lengths, sets); !reconciled) {
    return reconciled;
  }
  // This step and the next run even when the specification has no submission section; only the
  // datetime check depends on one.
  add_inventory_verifications(specification, columns, inventory, sets, diagnostics);
  add_iso8601_verifications(specification, columns, sets);
  if (specification.submission) {
    check_sdtm_datetime_columns(specification, columns, output, diagnostics);
  }
  return {};
}

}  // namespace

std::expected<void, SpecError> check_specification_submission(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    std::span<const std::string> inventory, std::span<VerificationSet> sets,
    std::vector<PreflightFinding>& findings) {
  // Both lists are indexed by column position in the passes without further tests, so a shorter
  // one would be read past its end. Longer ones are accepted.
  QUELT_CHECK_LE(specification.columns.size(), columns.size(), "a column type per column");
  QUELT_CHECK_LE(specification.columns.size(), sets.size(), "a verification set per column");
  std::vector<Diagnostic> diagnostics;
  auto checked = run_submission_passes(specification, columns, inventory, sets, diagnostics);
  // The diagnostics move into `findings` before the result is returned, so a failed pass still
  // reports what was found up to the failure.
  for (Diagnostic& diagnostic : diagnostics) {
    findings.push_back(preflight_finding::Reported{std::move(diagnostic)});
  }
  return checked;
}

}  // namespace quelt
