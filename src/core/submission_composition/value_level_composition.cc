// The value-level entries of a composed dataset's columns: their where
// clauses validated as the document writes them, then each entry composed
// as a column of its own under its column.

#include <algorithm>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/dataset_composition.h"
#include "core/submission_composition/value_inheritance.h"
#include "core/submission_composition/variable_composition.h"
#include "core/submission_values/document_value_entries.h"
#include "core/submission_values/entry_derivations.h"
#include "core/submission_values/where_clauses.h"

namespace quelt {
namespace {

// A where finding at spec_path + "." + its relative path, with "column" last.
PathDiagnostic where_finding_diagnostic(const WhereFinding& finding, std::string_view spec_path,
                                        const std::string& column) {
  // With spec path S, column VSORRES and id HT this gives
  // S.columns.VSORRES.submission.value_level.HT, to which each case adds the part it is about.
  const auto entry_path = [&](std::string_view id) {
    return std::string(spec_path) + ".columns." + column + ".submission.value_level." +
           std::string(id);
  };
  PathDiagnostic diagnostic = std::visit(
      Overloaded{
          [&](const where_finding::DuplicateIdentifier& found) {
            PathDiagnostic built = new_path_diagnostic(DiagnosticKind::SubmissionValueDuplicateId,
                                                       entry_path(found.id) + ".id", found.id);
            built = with_context_text(std::move(built), "entry", found.id);
            return with_context_text(std::move(built), "identifier", found.id);
          },
          [&](const where_finding::InvalidCondition& found) {
            std::string path = entry_path(found.entry) + ".where";
            if (found.where_column) path += "." + *found.where_column;
            const std::string_view reason = where_finding_reason_word(found.reason);
            PathDiagnostic built =
                new_path_diagnostic(DiagnosticKind::SubmissionValueWhereInvalid, path, reason);
            built = with_context_text(std::move(built), "entry", found.entry);
            built = with_context_text(std::move(built), "reason", reason);
            // The "where_column" entry is present either way: the name when the finding concerns
            // one where column, otherwise null, in which case the path also stops at ".where".
            built = found.where_column
                        ? with_context_text(std::move(built), "where_column", *found.where_column)
                        : with_context_value(std::move(built), "where_column", JsonValue::null());
            if (found.reason == WhereFindingReason::NotInCodelist) {
              built = with_context_value(std::move(built), "values", json_text_list(found.values));
            }
            // A condition without a declared comparator carries None, and then no "comparator"
            // entry is attached.
            if (found.reason == WhereFindingReason::ValueCount &&
                found.comparator != WhereComparator::None) {
              built = with_context_text(std::move(built), "comparator",
                                        vocabulary_text(found.comparator));
            }
            return built;
          },
          [&](const where_finding::Overlap& found) {
            // The path points at the entry that overlaps, while the detail names the earlier one
            // it collides with. The "entries" list holds both, the earlier first.
            PathDiagnostic built =
                new_path_diagnostic(DiagnosticKind::SubmissionValueOverlap,
                                    entry_path(found.entry) + ".where", found.earlier);
            return with_context_value(
                std::move(built), "entries",
                json_text_list(std::vector<std::string>{found.earlier, found.entry}));
          },
      },
      finding);
  return with_context_text(std::move(diagnostic), "column", column);
}

// The specification's declaration of the entry, for its derivations.
std::vector<AstNodeId> value_entry_derivations(const Specification& specification,
                                               std::string_view column, std::string_view id) {
  // The lookup goes by text: the first declaration with this column name, a submission section and
  // an entry with this id wins. When there is no match the list is empty, and the caller gets no
  // error.
  for (const ColumnDeclaration& declaration : specification.columns) {
    if (declaration.name.text != column || !declaration.submission) continue;
    for (const ValueLevelEntry& entry : declaration.submission->value_level) {
      if (entry.id.text == id) return entry_derivations(specification, declaration, entry);
    }
  }
  return {};
}

}  // namespace

// Runs after the dataset's columns are composed, since each entry is stored in the value_level
// list of its composed column. Findings are appended to the caller's diagnostics, and codelists
// bound by entries are added to used_codelists by the column composer.
void compose_dataset_value_levels(const ColumnCompositionContext& context,
                                  const SpecificationSubmissionDocument& decoded,
                                  std::string_view spec_path, std::vector<ComposedColumn>& columns,
                                  std::vector<PathDiagnostic>& diagnostics,
                                  std::set<std::string, std::less<>>& used_codelists) {
  // The document, the specification and the decoded columns are dereferenced below without further
  // tests.
  QUELT_CHECK(context.document != nullptr && context.specification != nullptr &&
                  decoded.columns.has_value(),
              "a decoded dataset to compose");
  const Document& document = *context.document;
  // The order of these names fixes the positions stored in the resolved where conditions. The loop
  // below only appends to value_level lists, so the positions keep matching the columns.
  const std::vector<std::string> names = collect_composed_column_names(columns);
  std::set<std::string, std::less<>> outputs;
  {
    // Reads output.columns from the raw document. If the root or output is not a mapping, or the
    // list is missing, outputs stays empty and the loop below skips every column.
    const DocumentNode& root = document.node(document.root());
    if (root.kind() == DocumentNodeKind::Mapping) {
      if (const auto output = find_text_key(document, root, "output");
          output && document.node(*output).kind() == DocumentNodeKind::Mapping) {
        if (const auto listed = find_text_key(document, document.node(*output), "columns")) {
          for (std::string& name : collect_sequence_texts(document, *listed)) {
            outputs.insert(std::move(name));
          }
        }
      }
    }
  }

  for (const SubmissionColumnEntry& column : decoded.columns->entries) {
    if (!column.submission || column.submission->value_level.empty()) continue;
    const std::string& name = column.name.value;
    if (!outputs.contains(name)) continue;
    const std::vector<DocumentValueEntry> entries =
        document_value_level_entries(document, column.entry);
    const DocumentWhereContext where_context{decoded.columns->entries, outputs, context.codelists};
    const std::vector<WhereFinding> findings =
        validate_document_where_clauses(entries, name, where_context);
    // One bad where clause holds back all entries of this column, so duplicate ids or overlapping
    // conditions never reach the composed dataset. Other columns are still handled.
    if (!findings.empty()) {
      for (const WhereFinding& finding : findings) {
        diagnostics.push_back(where_finding_diagnostic(finding, spec_path, name));
      }
      continue;
    }
    const auto composed_column = std::ranges::find_if(columns, [&](const ComposedColumn& composed) {
      return composed_column_name(composed) == name;
    });
    // An output column without a composed counterpart has nowhere to hold entries; they are
    // skipped here without a finding of their own.
    if (composed_column == columns.end()) continue;

    for (const SubmissionValue& value : column.submission->value_level) {
      const std::string& id = value.id.value;
      const std::string entry_path =
          std::string(spec_path) + ".columns." + name + ".submission.value_level." + id;
      // Resolved here but tested only after composition, so an entry whose where columns are not
      // all among the composed names still gets its other findings reported.
      const auto where = resolve_where_conditions(value.where, names);
      // The copy keeps the column's name, type and document entry. Only the submission metadata is
      // replaced, and the label when the entry has its own, so the entry passes through the same
      // composer as a column.
      SubmissionColumnEntry record = column;
      record.submission = inherit_column_metadata(value.metadata, *column.submission);
      if (value.label) record.label = value.label;

      // Marks where this entry's findings begin. With three diagnostics already in the list and
      // two added, the loop below touches indexes 3 and 4 only.
      const std::size_t first_finding = diagnostics.size();
      // Looks at what the entry itself declares, not at the inherited value. The composer makes a
      // key mandatory whatever is declared, so an explicit false would otherwise go unmentioned; a
      // false inherited from the column is not reported here.
      if (std::ranges::find(context.key_names, name) != context.key_names.end() &&
          value.metadata.mandatory && !value.metadata.mandatory->value) {
        diagnostics.push_back(with_value_false(new_path_diagnostic(
            DiagnosticKind::SubmissionKeyMandatory, entry_path + ".mandatory", name)));
      }
      std::vector<AstNodeId> derivations;
      // Derivations belong to the entry's own origins. An entry that inherits its column's origins
      // is composed with an empty list.
      if (!value.metadata.origins.empty()) {
        derivations = value_entry_derivations(*context.specification, name, id);
      }
      std::optional<ComposedColumn> composed = compose_submission_column(
          context, record, entry_path, derivations, true, diagnostics, used_codelists);
      // Walks by index because each element is moved out, extended and put back. This has to run
      // before the test below, so that findings of an entry that is then dropped also name their
      // column and entry.
      for (std::size_t index = first_finding; index < diagnostics.size(); ++index) {
        diagnostics[index] = with_context_text(
            with_context_text(std::move(diagnostics[index]), "column", name), "entry", id);
      }
      if (!composed || !where) continue;
      composed_column->value_level.push_back(
          ComposedValueEntry{*std::move(composed), id, *where, entry_path});
    }
  }
}

}  // namespace quelt
