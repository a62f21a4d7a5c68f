// The keys and output columns of one composed dataset, and the composition
// of each output column.

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/dataset_composition.h"
#include "core/submission_composition/origin_declarations.h"
#include "core/submission_composition/variable_composition.h"
#include "core/submission_origin/predecessor_reference.h"
#include "core/submission_values/entry_derivations.h"

namespace quelt {
namespace {

// The dataset's names looked up by text: the first column entry of each
// name, the output columns and the keys.
struct DatasetNames {
  // The views and pointers refer into the decoded entries, the output list and the context's keys,
  // so those three must outlive this struct and stay unchanged while it is used.
  std::map<std::string_view, const SubmissionColumnEntry*> entries;
  std::set<std::string_view> outputs;
  std::set<std::string_view> keys;

  // Null means no column entry has that name. The key check and the output loop both rely on this
  // to tell an undeclared name from a declared one.
  const SubmissionColumnEntry* entry(std::string_view name) const {
    const auto found = entries.find(name);
    return found == entries.end() ? nullptr : found->second;
  }
};

// Reads a list of texts at the root, or one level down when `nested` is given: "output" with
// "columns" reads output.columns. A root that is no mapping, a missing key, or a first level that
// is no mapping gives an empty list and no finding.
std::vector<std::string> root_sequence_texts(const Document& document, std::string_view key,
                                             std::string_view nested = {}) {
  const DocumentNode& root = document.node(document.root());
  if (root.kind() != DocumentNodeKind::Mapping) return {};
  auto value = mapping_value_index(document, root, key);
  if (value && !nested.empty()) {
    const DocumentNode& mapping = document.node(*value);
    value = mapping.kind() == DocumentNodeKind::Mapping
                ? mapping_value_index(document, mapping, nested)
                : std::nullopt;
  }
  if (!value) return {};
  return collect_sequence_texts(document, *value);
}

// The label a predecessor's specification gives the column, when a document
// of its domain declares it as a text.
std::optional<std::string_view> predecessor_label(const Document& document,
                                                  const PredecessorReference& reference) {
  // A document without a text domain compares unequal too, so past this line the root is known to
  // be a mapping and the lookup below needs no kind check of its own.
  if (root_text_value(document, "domain") != reference.dataset) return std::nullopt;
  const DocumentNode& root = document.node(document.root());
  const auto columns = mapping_value_index(document, root, "columns");
  if (!columns || document.node(*columns).kind() != DocumentNodeKind::Sequence) {
    return std::nullopt;
  }
  for (const std::uint64_t item : document.node(*columns).items()) {
    const DocumentNode& column = document.node(item);
    if (column.kind() != DocumentNodeKind::Mapping) continue;
    const auto name = mapping_value_index(document, column, "name");
    // An item with no name, a name that is not a text, or another column's name is passed over and
    // the search goes on.
    if (!name || document.node(*name).kind() != DocumentNodeKind::Text ||
        document.node(*name).text_value() != reference.column) {
      continue;
    }
    const auto label = mapping_value_index(document, column, "label");
    // The first item of that name settles the answer: if it has no text label the result is none,
    // even if a later item repeats the name with one.
    if (!label || document.node(*label).kind() != DocumentNodeKind::Text) return std::nullopt;
    return document.node(*label).text_value();
  }
  return std::nullopt;
}

// Compares the entry's label with the one each predecessor specification gives the same column. An
// entry without a label or without submission metadata has nothing to compare and is left alone.
void check_predecessor_labels(const SubmissionColumnEntry& entry,
                              std::span<const Document* const> documents,
                              const std::string& label_path,
                              std::vector<PathDiagnostic>& diagnostics) {
  if (!entry.label || !entry.submission) return;
  const std::string& name = entry.name.value;
  const std::string& label = entry.label->value;
  std::set<std::string, std::less<>> examined;
  for (const SubmissionOrigin& origin : entry.submission->origins) {
    if (origin.type.value != OriginType::Predecessor || !origin.description) continue;
    const auto reference = parse_predecessor_reference(origin.description->value);
    // Only a column carried over under its own name is compared: for the column AGE, DM.AGE
    // counts, while DM.AGEU is skipped because a column of another name may be labelled
    // differently.
    if (!reference || reference->column != name) continue;
    std::string rendered = format_predecessor_reference(*reference);
    // Several origins can name the same predecessor; the rendered text, such as DM.AGE, makes sure
    // it is examined once and reported at most once.
    if (!examined.insert(rendered).second) continue;
    for (const Document* document : documents) {
      const auto other = predecessor_label(*document, *reference);
      // A document of another domain, or one that gives the column no text label, yields none and
      // cannot contradict. The comparison is exact, so case and spacing count.
      if (!other || *other == label) continue;
      PathDiagnostic finding =
          new_path_diagnostic(DiagnosticKind::SubmissionPredecessorLabel, label_path, name);
      finding = with_context_text(std::move(finding), "predecessor", rendered);
      finding = with_context_text(std::move(finding), "label", label);
      diagnostics.push_back(with_context_text(std::move(finding), "predecessor_label", *other));
      // One finding per predecessor: the first disagreeing document in the given order supplies
      // the quoted label, and later ones are not read for this reference.
      break;
    }
  }
}

// Reports an empty key list, repeated keys, and keys that are undeclared or not output. Emptiness
// is passed in separately because an empty `keys` can also mean that the list is absent or holds
// no texts.
void check_keys(const DatasetNames& names, std::span<const std::string> keys, bool keys_empty,
                std::string_view spec_path, std::vector<PathDiagnostic>& diagnostics) {
  if (keys_empty) {
    diagnostics.push_back(prefix_diagnostic_path(
        spec_path, build_preflight_diagnostic(preflight_finding::EmptyKeys{})));
  }
  std::set<std::string_view> seen;
  for (std::size_t position = 0; position < keys.size(); ++position) {
    const std::string& key = keys[position];
    // A repeat does not end the checks for this key. With keys [A, A] and no column A, position 0
    // gets the undeclared finding and position 1 gets both the duplicate and the undeclared one.
    if (!seen.insert(key).second) {
      diagnostics.push_back(prefix_diagnostic_path(
          spec_path, build_preflight_diagnostic(preflight_finding::DuplicateKey{key, position})));
    }
    if (names.entry(key) == nullptr) {
      diagnostics.push_back(prefix_diagnostic_path(
          spec_path, build_preflight_diagnostic(preflight_finding::UndeclaredKey{key, position})));
    } else if (!names.outputs.contains(key)) {
      diagnostics.push_back(prefix_diagnostic_path(
          spec_path, build_output_diagnostic(output_failure::InternalKey{position, key})));
    }
  }
}

// Finds `unique` verifications that list exactly the dataset's keys, since the keys already state
// that uniqueness. Verifications of another shape are passed over without a finding.
void check_redundant_unique(const Document& document, std::span<const std::string> keys,
                            std::string_view spec_path, std::vector<PathDiagnostic>& diagnostics) {
  // Sets make the comparison ignore order and repeats: with keys [A, B], a unique over [B, A] is
  // redundant, while one over [A] or [A, B, C] is not.
  const std::set<std::string_view> key_set(keys.begin(), keys.end());
  const DocumentNode& root = document.node(document.root());
  if (root.kind() != DocumentNodeKind::Mapping) return;
  const auto verifications = mapping_value_index(document, root, "verifications");
  if (!verifications || document.node(*verifications).kind() != DocumentNodeKind::Sequence) return;
  const auto items = document.node(*verifications).items();
  for (std::size_t position = 0; position < items.size(); ++position) {
    const DocumentNode& item = document.node(items[position]);
    if (item.kind() != DocumentNodeKind::Mapping) continue;
    const auto unique = mapping_value_index(document, item, "unique");
    if (!unique || document.node(*unique).kind() != DocumentNodeKind::Mapping) continue;
    const auto listed = mapping_value_index(document, document.node(*unique), "columns");
    if (!listed) continue;
    const std::vector<std::string> names = collect_sequence_texts(document, *listed);
    // Without this test, a list with no texts would equal the key set of a dataset that has no
    // keys and be reported as redundant.
    if (names.empty()) continue;
    const std::set<std::string_view> name_set(names.begin(), names.end());
    if (name_set != key_set) continue;
    std::string joined;
    // The detail keeps the order of the verification's own list, so [B, A] reads "B, A" even
    // though the keys are declared as A, B.
    for (const std::string& name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    diagnostics.push_back(redundant_declaration_diagnostic(
        DiagnosticKind::VerificationUniqueRedundant,
        std::string(spec_path) + ".verifications[" + std::to_string(position) + "].unique", joined,
        std::string(spec_path) + ".keys"));
  }
}

}  // namespace

// Checks names and keys first, then the metadata of every declared column, and last composes the
// output columns in output order. Findings are appended as they arise and do not stop the work; a
// column that cannot be composed is left out of the result.
std::vector<ComposedColumn> compose_dataset_columns(
    const ColumnCompositionContext& context, const SpecificationSubmissionDocument& decoded,
    std::span<const Document* const> documents, std::string_view spec_path,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists) {
  QUELT_CHECK(context.document != nullptr && context.specification != nullptr &&
                  decoded.columns.has_value(),
              "a decoded dataset to compose");
  const Document& document = *context.document;
  const SubmissionColumnList& columns = *decoded.columns;
  const std::string prefix(spec_path);

  DatasetNames names;
  for (const SubmissionColumnEntry& entry : columns.entries) {
    // emplace keeps the first entry of a name, so later lookups resolve to that one and each
    // further entry with the name is reported.
    if (names.entries.emplace(entry.name.value, &entry).second) continue;
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionDuplicateIdentifier,
                                              prefix + ".columns", entry.name.value),
                          "identifier", entry.name.value));
  }

  const std::vector<std::string>& keys = context.key_names;
  const std::vector<std::string> outputs = root_sequence_texts(document, "output", "columns");
  names.outputs.insert(outputs.begin(), outputs.end());
  names.keys.insert(keys.begin(), keys.end());
  bool keys_empty = false;
  if (const DocumentNode& root = document.node(document.root());
      root.kind() == DocumentNodeKind::Mapping) {
    if (const auto key_list = mapping_value_index(document, root, "keys")) {
      const DocumentNode& list = document.node(*key_list);
      // Only a sequence without items counts as empty. A missing `keys`, or one of another kind,
      // leaves the flag false and gets no empty-keys finding here.
      keys_empty = list.kind() == DocumentNodeKind::Sequence && list.items().empty();
    }
  }
  check_keys(names, keys, keys_empty, spec_path, diagnostics);

  // This pass covers every declared entry, including internal columns and repeats, because the
  // composing loop below meets only the columns that are output.
  for (const SubmissionColumnEntry& entry : columns.entries) {
    const std::string column_path = prefix + ".columns." + entry.name.value;
    report_reserved_metadata(document, entry.entry, entry.name.value, column_path, diagnostics);
    // Submission metadata describes a submitted variable, so an entry that has it must also appear
    // in output.columns.
    if (entry.submission && !names.outputs.contains(entry.name.value)) {
      diagnostics.push_back(
          with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionColumnNotOutput,
                                                column_path + ".submission", entry.name.value),
                            "column", entry.name.value));
    }
  }

  std::vector<ComposedColumn> composed;
  std::set<std::string_view> outputs_met;
  for (std::size_t position = 0; position < outputs.size(); ++position) {
    const std::string& name = outputs[position];
    // A repeated output name is composed once, at its first position. Outputs [A, B, A, C] with B
    // undeclared give composed columns [A, C], so an index into the result is not an output
    // position.
    if (!outputs_met.insert(name).second) {
      diagnostics.push_back(prefix_diagnostic_path(
          spec_path, build_output_diagnostic(output_failure::DuplicateColumn{position, name})));
      continue;
    }
    const SubmissionColumnEntry* entry = names.entry(name);
    if (entry == nullptr) {
      diagnostics.push_back(prefix_diagnostic_path(
          spec_path, build_output_diagnostic(output_failure::UndeclaredColumn{position, name})));
      continue;
    }
    const std::string column_path = prefix + ".columns." + name;
    // Only an explicit false contradicts being a key; a key column that leaves `mandatory` out
    // gets no finding here.
    if (entry->submission && names.keys.contains(name) && entry->submission->mandatory &&
        !entry->submission->mandatory->value) {
      diagnostics.push_back(with_value_false(
          with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionKeyMandatory,
                                                column_path + ".submission.mandatory", name),
                            "column", name)));
    }
    check_predecessor_labels(*entry, documents, column_path + ".label", diagnostics);
    std::vector<AstNodeId> derivations;
    const auto& declared = context.specification->columns;
    const auto declaration = std::ranges::find_if(
        declared, [&](const ColumnDeclaration& column) { return column.name.text == name; });
    // When the specification has no column declaration of this name, the column is still composed,
    // with an empty derivation list.
    if (declaration != declared.end()) {
      derivations = residual_derivations(*context.specification, *declaration);
    }
    // An empty result drops the column, and the loop goes on so that the remaining columns still
    // get their findings.
    if (auto column = compose_submission_column(context, *entry, column_path + ".submission",
                                                derivations, false, diagnostics, used_codelists)) {
      composed.push_back(*std::move(column));
    }
  }

  check_redundant_unique(document, keys, spec_path, diagnostics);
  return composed;
}

}  // namespace quelt
