/*
 * Decides for each column whether a value must be present, records that requirement in the
 * column's verification set and reports declarations that contradict or repeat it. The entry point
 * first builds one set per column, then lets terminology binding and the value-level check work on
 * the sets, then designates the columns, and last hands the sets to the submission check. Sets,
 * specification columns and the column list share one index throughout. Most problems become
 * findings and the pass goes on; a SpecError ends it at once.
 */
#include "core/specification/checks/mandatory.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/diagnostic/dataset_class.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/checks/specification_submission.h"
#include "core/specification/checks/terminology.h"
#include "core/specification/checks/value_level.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

// An absent core gives nullopt, which compares unequal to Req, so it cannot make a column
// mandatory.
std::optional<CoreDesignation> core_designation(const std::optional<LocatedText>& core) {
  if (!core) return std::nullopt;
  return read_vocabulary<CoreDesignation>(core->text);
}

// The reported value is the constant false, because both calls come after a stated `mandatory` of
// false on a key column. `entry` holds the value-level entry's id, or nullopt when the column's
// own flag is meant.
void report_key_mandatory(std::string path, std::string_view column,
                          std::optional<std::string_view> entry,
                          std::vector<PreflightFinding>& findings) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SubmissionKeyMandatory, path);
  diagnostic.with("column", json_string_value(column));
  if (entry) diagnostic.with("entry", json_string_value(*entry));
  diagnostic.with("value", JsonValue::boolean(false));
  findings.push_back(preflight_finding::Reported{std::move(diagnostic)});
}

// The subject arrives as a finished JsonValue because its shape differs by caller: one column name
// as a string, or the list of a unique verification's columns as an array.
void report_redundant(DiagnosticKind kind, std::string path, JsonValue subject,
                      std::string_view subject_key, std::string_view stated_by,
                      std::vector<PreflightFinding>& findings) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with(std::string(subject_key), std::move(subject));
  diagnostic.with("stated_by", json_string_value(stated_by));
  findings.push_back(preflight_finding::Reported{std::move(diagnostic)});
}

// The path is that of the declaration the requirement comes from, so the record leads back to the
// text that states it.
VerificationRecord requirement_record(MandatoryRequirement requirement, std::string path) {
  VerificationRecord record;
  record.kind = verification_kind::Mandatory{std::move(requirement)};
  record.path = std::move(path);
  return record;
}

// Steps A to F for one column.
void designate_column(const Specification& specification, std::size_t index,
                      std::span<const ColumnListEntry> columns, bool sdtm, VerificationSet& set,
                      std::vector<PreflightFinding>& findings) {
  const ColumnDeclaration& column = specification.columns[index];
  const std::string& name = column.name.text;
  // The iterator is kept because the matching key's own path later serves as `stated_by`.
  const auto key = std::ranges::find(specification.keys, name, &LocatedText::text);
  const bool is_key = key != specification.keys.end();
  // Stands in for a column without a submission section: core and mandatory are then both absent,
  // and only being a key can make the column mandatory. It is static so that the reference below
  // stays valid without copying metadata.
  static const ColumnSubmissionMetadata kNoMetadata;
  const ColumnSubmissionMetadata& metadata =
      column.submission ? column.submission->metadata : kNoMetadata;
  const std::optional<CoreDesignation> core = core_designation(metadata.core);
  const std::optional<bool> mandatory = metadata.mandatory;
  const std::string sub = render_location(specification, column.location) + ".submission";

  // Precedence is key, then the stated flag, then a Req core in an SDTM class. A non-key with core
  // Req and `mandatory` false is therefore optional, and one with core Req and no flag is
  // mandatory only when sdtm is true.
  const bool effective = is_key || mandatory.value_or(core == CoreDesignation::Req && sdtm);
  // Comparing the optional with false matches only a stated false; an absent flag on a key is no
  // contradiction.
  if (is_key && mandatory == false) {
    report_key_mandatory(sub + ".mandatory", name, std::nullopt, findings);
  }

  // Entries whose requirement differs from the column's, with the text of
  // the declaration that states it.
  std::vector<std::pair<WhereConditionSet, std::string>> kept;
  if (column.submission) {
    const std::vector<ValueLevelEntry>& entries = column.submission->value_level;
    for (std::size_t position = 0; position < entries.size(); ++position) {
      const ValueLevelEntry& entry = entries[position];
      const std::string entry_path = render_location(specification, entry.location);
      if (is_key && entry.metadata.mandatory == false) {
        report_key_mandatory(entry_path + ".mandatory", name, entry.id.text, findings);
      }
      // An entry that states neither value inherits the column's requirement and so cannot differ
      // from it.
      if (!entry.metadata.core && !entry.metadata.mandatory) continue;
      const std::optional<CoreDesignation> entry_core =
          entry.metadata.core ? core_designation(entry.metadata.core) : core;
      // The column's flag outranks the entry's core: with `mandatory` false on the column, an
      // entry that states only core Req stays optional. Where neither states a flag, the same
      // entry is mandatory in an SDTM class even if the column has no core, and is then kept as a
      // difference.
      const bool entry_effective = is_key || entry.metadata.mandatory.value_or(mandatory.value_or(
                                                 entry_core == CoreDesignation::Req && sdtm));
      // For a key both sides are true, so `kept` stays empty for key columns.
      if (entry_effective == effective) continue;
      // The value-level check reports a clause that compiles to nothing.
      auto conditions = compile_where_conditions(entry.where, columns, index);
      if (!conditions || conditions->empty()) continue;
      kept.emplace_back(*std::move(conditions),
                        entry_path + (entry.metadata.mandatory ? ".mandatory" : ".core"));
    }
  }

  // The `.core` ending is right for a non-key without a flag because `stated_by` is read only when
  // the column is effective, and such a column can be effective only through its core.
  const std::string stated_by = is_key ? render_spec_path(specification.paths(), key->path)
                                       : sub + (mandatory ? ".mandatory" : ".core");
  // An explicit not-missing verification repeats the designation only if that covers all rows.
  // With a kept entry some rows are exempt, so the verification still demands more and is not
  // reported.
  if (effective && kept.empty()) {
    for (const ColumnVerification& verification : column.verifications) {
      if (!std::holds_alternative<column_verification::NotMissing>(verification.kind)) continue;
      report_redundant(is_key ? DiagnosticKind::VerificationNotMissingRedundant
                              : DiagnosticKind::SubmissionMandatoryRedundant,
                       render_location(specification, verification.location),
                       json_string_value(name), "column", stated_by, findings);
    }
  }
  // Key columns get their reports above but no Mandatory record from this function.
  if (is_key) return;
  if (effective && kept.empty()) {
    insert_verification(set, requirement_record(MandatoryRequirement{}, stated_by));
  } else if (effective) {
    // Here the kept entries are the optional ones, since they differ from a mandatory column.
    // Their condition sets go together into one requirement that points at the column's
    // declaration, and `within` keeps its default.
    MandatoryRequirement requirement;
    requirement.conditions.emplace();
    for (auto& [conditions, text] : kept) requirement.conditions->push_back(std::move(conditions));
    insert_verification(set, requirement_record(std::move(requirement), stated_by));
  } else {
    // Here the column is optional and the kept entries are mandatory. Each gets its own record
    // with one condition set, `within` set to true and the path of the entry's declaration, so a
    // record can be traced to the entry that asks for it.
    for (auto& [conditions, text] : kept) {
      MandatoryRequirement requirement;
      requirement.conditions.emplace().push_back(std::move(conditions));
      requirement.within = true;
      insert_verification(set, requirement_record(std::move(requirement), std::move(text)));
    }
  }
}

// Step G: a unique verification over exactly the key columns.
void check_unique_redundancy(const Specification& specification,
                             std::vector<PreflightFinding>& findings) {
  // Sets make the comparison blind to order and repetition: with keys A and B, a unique over B, A,
  // B matches, while one over A alone does not. The reported array still lists the columns as
  // declared.
  std::set<std::string_view> keys;
  for (const LocatedText& key : specification.keys) keys.insert(key.text);
  for (const DatasetVerification& verification : specification.verifications) {
    const auto* unique = std::get_if<dataset_verification::Unique>(&verification.kind);
    // Without the test for empty columns, a unique that lists nothing would equal an empty key
    // list and be reported.
    if (unique == nullptr || unique->columns.empty()) continue;
    std::set<std::string_view> names;
    JsonArray columns;
    for (const LocatedText& column : unique->columns) {
      names.insert(column.text);
      columns.push_back(json_string_value(column.text));
    }
    if (names != keys) continue;
    report_redundant(DiagnosticKind::VerificationUniqueRedundant,
                     render_location(specification, verification.location),
                     JsonValue::array(std::move(columns)), "columns", "keys", findings);
  }
}

}  // namespace

std::expected<std::vector<VerificationSet>, SpecError> check_mandatory_designations(
    const Specification& specification, const DesignationContext& context,
    std::vector<PreflightFinding>& findings) {
  // The column list may be longer than the declarations, but its leading entries must match them
  // by index, as the passes below look up both with the same number.
  QUELT_CHECK_LE(specification.columns.size(), context.columns.size(),
                 "a column list entry per column");
  std::vector<VerificationSet> sets;
  sets.reserve(specification.columns.size());
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    // The first failing column ends the pass here, before anything has been appended to
    // `findings`.
    QUELT_ASSIGN_OR_RETURN(
        VerificationSet set,
        check_column_verifications(specification, context.columns, index));
    sets.push_back(std::move(set));
  }

  if (context.codelists != nullptr) {
    // A failed binding does not stop the pass: its faults become findings and the later checks
    // still run. With neither codelists nor `no_project`, both branches are skipped.
    auto bound = bind_terminology(specification, context.columns, *context.codelists, sets);
    if (!bound) {
      for (CodelistBindingFinding& fault : bound.error()) {
        findings.push_back(preflight_finding::CodelistBinding{
            std::make_shared<const CodelistBindingFinding>(std::move(fault))});
      }
    }
  } else if (context.no_project) {
    for (Diagnostic& missing : check_project_bindings(specification)) {
      findings.push_back(preflight_finding::Reported{std::move(missing)});
    }
  }

  QUELT_RETURN_IF_ERROR(
      check_value_level(specification, context.columns, context.codelists, sets, findings));
  // Without a submission section or a class name this is false, and a Req core alone then makes no
  // column mandatory.
  const bool sdtm = specification.submission && specification.submission->class_name &&
                    is_sdtm_dataset_class(specification.submission->class_name->text);
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    designate_column(specification, index, context.columns, sdtm, sets[index], findings);
  }
  check_unique_redundancy(specification, findings);
  // Runs last, so the sets it receives already hold the Mandatory records added by the loop above.
  QUELT_RETURN_IF_ERROR(check_specification_submission(specification, context.columns,
                                                       context.dataset_names, sets, findings));
  return sets;
}

}  // namespace quelt
