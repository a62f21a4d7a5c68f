/*
 * Composes the datasets of one submission section, one specification entry at a time in the given
 * order, and collects findings as it goes. For each entry the model is matched first, then
 * identity is checked against the entries before it, the submission declarations are decoded, and
 * a standard is bound. Only then are the shared column context filled, the columns composed and
 * the value levels added. A model mismatch or undecodable declarations drop the entry; other
 * findings leave it in the result. The helpers at the end build findings and read texts for the
 * column rules as well.
 */
#include "core/submission_composition/dataset_composition.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/front_end/sections/study_sections.h"
#include "core/internal_error.h"
#include "core/specification/checks/submission_rules.h"
#include "core/specification_submission_document/submission_document.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/origin_declarations.h"
#include "core/submission_composition/sas_rules.h"
#include "core/submission_origin/predecessor_reference.h"

namespace quelt {
namespace {

// A finding with no "detail".
PathDiagnostic bare_diagnostic(DiagnosticKind kind, std::string spec_path) {
  // Used where the finding's context alone says what is wrong; the callers add the context entries
  // afterwards.
  return PathDiagnostic{std::move(spec_path), kind, {}};
}

// Any class not listed counts as non-tabulation. The answer drives both the class family check and
// whether Req columns default to mandatory, so a class added to the enumeration must be placed
// here deliberately.
bool is_tabulation_class(DatasetClassName name) {
  switch (name) {
    case DatasetClassName::Events:
    case DatasetClassName::Findings:
    case DatasetClassName::FindingsAbout:
    case DatasetClassName::Interventions:
    case DatasetClassName::Relationship:
    case DatasetClassName::SpecialPurpose:
    case DatasetClassName::StudyReference:
    case DatasetClassName::TrialDesign:
      return true;
    default:
      return false;
  }
}

// The remembered names, source paths and artifacts of one section.
struct SectionMemory {
  // One instance is shared by all entries of a section and grows as they are visited, so a clash
  // is reported on the later entry, not on the first.
  std::set<std::string, std::less<>> names;
  std::set<std::string, std::less<>> sources;
  std::set<std::string, std::less<>> artifacts;
};

// Steps that read only the document: identifiers, listing twice, decimals.
void check_entry_identity(const SectionCompositionInput& input, const SpecificationEntry& entry,
                          std::size_t position, const std::string& name,
                          const std::string& spec_path, SectionMemory& memory,
                          std::vector<PathDiagnostic>& diagnostics) {
  // Dataset names share one set of identifiers with the names that document references resolve
  // against, so a dataset may not reuse one of those either. A missing domain arrives as an empty
  // name, and a second such entry counts as a duplicate.
  if (memory.names.contains(name) || input.define_identifiers.contains(name)) {
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionDuplicateIdentifier, spec_path, name),
        "identifier", name));
  }
  memory.names.insert(name);
  bool listed_twice = memory.sources.contains(entry.source_path);
  // The source is tested before the artifact so that an entry repeating both gets a single
  // finding. A new source whose artifact is already taken is also listed twice: two specifications
  // cannot write the same file.
  if (!listed_twice) {
    memory.sources.insert(entry.source_path);
    listed_twice = !memory.artifacts.insert(entry.artifact).second;
  }
  if (listed_twice) {
    diagnostics.push_back(
        new_path_diagnostic(DiagnosticKind::SubmissionDuplicateDataset, spec_path, name));
  }

  // The decimals rule concerns values written to a transport file, so a section without a
  // transport stops here.
  if (!input.section->transport) return;
  const Document& document = *entry.document;
  const DocumentNode& root = document.node(document.root());
  if (root.kind() != DocumentNodeKind::Mapping) return;
  const auto output = mapping_value_index(document, root, "output");
  if (!output || document.node(*output).kind() != DocumentNodeKind::Mapping) return;
  const DocumentNode& output_node = document.node(*output);
  const auto decimals = mapping_value_index(document, output_node, "decimals");
  if (!decimals) return;
  PathDiagnostic finding = new_path_diagnostic(
      DiagnosticKind::SubmissionTransportDecimals, spec_path + ".output.decimals",
      "display precision would become the submitted values");
  finding = with_context_text(std::move(finding), "dataset", name);
  const auto path = mapping_value_index(document, output_node, "path");
  if (path && document.node(*path).kind() == DocumentNodeKind::Text) {
    finding = with_context_text(std::move(finding), "path", document.node(*path).text_value());
  } else {
    // The "path" entry is present in every such finding; null stands for an output with no text
    // path.
    finding = with_context_value(std::move(finding), "path", JsonValue::null());
  }
  // Entries must come in the order of the section's declared specs, because the position is used
  // here to look up the declared specification text.
  QUELT_CHECK_LT(position, input.section->specs.size(), "an entry per declared specification");
  finding =
      with_context_text(std::move(finding), "specification", input.section->specs[position].text);
  const DocumentNode& decimals_node = document.node(*decimals);
  // The value is quoted only when it is an integer that parses. Otherwise the finding is still
  // reported, without a "decimals" entry.
  if (decimals_node.kind() == DocumentNodeKind::Integer) {
    if (auto number = Number::parse(decimals_node.integer_text())) {
      finding =
          with_context_value(std::move(finding), "decimals", JsonValue::number(*std::move(number)));
    }
  }
  diagnostics.push_back(std::move(finding));
}

// The decoded submission document with a root section and columns, or none
// with its finding.
std::optional<SpecificationSubmissionDocument> decode_entry(
    const Document& document, const std::string& name, const std::string& spec_path,
    std::vector<PathDiagnostic>& diagnostics) {
  // Each way of failing to decode gives the same kind of finding; `detail` tells them apart and
  // `field` names the part that is lacking.
  const auto missing = [&](std::string_view detail, std::string_view field) {
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing, spec_path, detail), "field",
        field));
  };
  auto decoded = decode_specification_submission(document, document.root());
  if (!decoded) {
    missing("invalid closed submission declarations", "submission");
    return std::nullopt;
  }
  // Decoding can succeed with either part absent. Testing both here lets compose_entry and
  // compose_dataset_columns read the root section and the columns without testing again.
  if (!decoded->submission) {
    missing(name, "submission");
    return std::nullopt;
  }
  if (!decoded->columns) {
    missing("columns", "columns");
    return std::nullopt;
  }
  return *std::move(decoded);
}

// Returns the name of the standard that binds the dataset. One that declares none takes the
// section's first standard, so the order of the list matters and the list must not be empty.
std::string bind_standard(const SectionCompositionInput& input, const SubmissionDataset& dataset,
                          const std::string& spec_path, std::vector<PathDiagnostic>& diagnostics) {
  QUELT_CHECK(!input.standards.empty(), "a composed section declares a standard");
  if (!dataset.standard) return input.standards.front().name.text;
  const std::string& declared = dataset.standard->value;
  const auto bound = std::ranges::find_if(input.standards, [&](const SectionStandard& standard) {
    return standard.name.text == declared;
  });
  if (bound != input.standards.end()) return bound->name.text;
  PathDiagnostic finding = bare_diagnostic(DiagnosticKind::SubmissionUnknownStandard,
                                           spec_path + ".submission.standard");
  finding = with_context_text(std::move(finding), "value", declared);
  finding =
      with_context_text(std::move(finding), "section", section_key_text(input.section->model));
  diagnostics.push_back(
      with_context_value(std::move(finding), "standards", standard_names_json(input.standards)));
  // An unknown name also falls back to the first standard, so the entry can still be composed and
  // its other findings reported.
  return input.standards.front().name.text;
}

// Applies the rules that need only the section and the dataset's own declarations. They are
// independent, so one dataset can collect several findings, and none of them stops the
// composition.
void check_dataset_rules(const SectionCompositionInput& input, const SubmissionDataset& dataset,
                         const std::string& name, const std::string& spec_path,
                         std::vector<PathDiagnostic>& diagnostics) {
  const SubmissionSection& section = *input.section;
  // The SAS name and label limits are waived only for an Other context whose transport is not Xpt.
  // Other with Xpt is checked, Other with no transport is not, and any other context is checked
  // whatever its transport.
  if (!(section.context == DefineContext::Other && section.transport != TransportKind::Xpt)) {
    if (!is_sas_dataset_name(name)) {
      diagnostics.push_back(sas_name_diagnostic(spec_path, name, kSasDatasetNamePattern));
    }
    // An empty result means the label is acceptable; otherwise it holds the cause that the finding
    // quotes.
    if (const auto cause = label_problem(dataset.label.value)) {
      diagnostics.push_back(label_diagnostic(spec_path + ".submission.label", name, std::nullopt,
                                             dataset.label.value, *cause));
    }
  }
  // The two flags exclude each other: reference data is not recorded per subject, so it cannot
  // repeat within one.
  if (dataset.reference_data.value && dataset.repeating.value) {
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionReferenceRepeating,
                                              spec_path + ".submission", name),
                          "dataset", name));
  }
  const bool adam = section.model == SectionModel::Adam;
  if (adam && dataset.domain) {
    PathDiagnostic finding = new_path_diagnostic(DiagnosticKind::SubmissionAdamField,
                                                 spec_path + ".submission.domain", name);
    finding = with_context_text(std::move(finding), "value", dataset.domain->value);
    diagnostics.push_back(with_context_text(std::move(finding), "model", "ADaM"));
  }
  // Equality marks the wrong family. Events under ADaM gives true == true and is reported, a
  // non-tabulation class under SDTM gives false == false and is reported, while Events under SDTM
  // gives true == false and passes.
  if (is_tabulation_class(dataset.class_name.value) == adam) {
    const std::string_view class_text = vocabulary_text(dataset.class_name.value);
    PathDiagnostic finding = new_path_diagnostic(DiagnosticKind::SubmissionClassFamily,
                                                 spec_path + ".submission.class", class_text);
    finding = with_context_text(std::move(finding), "value", class_text);
    diagnostics.push_back(
        with_context_text(std::move(finding), "model", section_model_name(section.model)));
  }
  // A dataset declared to hold no data has to explain itself, so the comment becomes required.
  if (dataset.has_no_data.value && !dataset.comment) {
    diagnostics.push_back(
        with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionNoDataComment,
                                              spec_path + ".submission.comment", name),
                          "field", "comment"));
  }
  if (dataset.comment) {
    // Only the record form of a comment carries document references; for another form there is
    // nothing to resolve.
    if (const auto* record = std::get_if<SubmissionCommentRecord>(&*dataset.comment)) {
      check_document_references(diagnostics, record->documents.references, input.define_identifiers,
                                spec_path + ".submission.comment");
    }
  }
}

// Builds one dataset, or returns none after reporting why. Warnings about names, standards and
// rules are reported alongside a result, so a returned dataset does not mean that no findings were
// made.
std::optional<ComposedDataset> compose_entry(const SectionCompositionInput& input,
                                             const SpecificationEntry& entry, std::size_t position,
                                             SectionMemory& memory,
                                             std::vector<PathDiagnostic>& diagnostics,
                                             std::set<std::string, std::less<>>& used_codelists) {
  QUELT_CHECK(entry.document != nullptr && entry.specification != nullptr,
              "a specification entry's document and specification");
  const SubmissionSection& section = *input.section;
  const std::string_view key = section_key_text(section.model);
  // Every path reported for this entry starts with this prefix, for example "sdtm.specs[2]" for
  // the third specification.
  const std::string spec_path = std::string(key) + ".specs[" + std::to_string(position) + "]";
  const Specification& specification = *entry.specification;
  const Document& document = *entry.document;

  const SubmissionModel section_model = section_submission_model(section.model);
  // The None test stands apart from the mismatch so that a specification without a model is told
  // to declare one, while a differing model is quoted back.
  if (specification.model == SubmissionModel::None || specification.model != section_model) {
    const bool none = specification.model == SubmissionModel::None;
    PathDiagnostic finding = bare_diagnostic(
        none ? DiagnosticKind::SubmissionModelRequired : DiagnosticKind::SubmissionModelMismatch,
        spec_path + ".model");
    if (none) {
      finding = with_context_text(std::move(finding), "field", "model");
    } else {
      finding =
          with_context_text(std::move(finding), "value", vocabulary_text(specification.model));
    }
    finding = with_context_text(std::move(finding), "model", section_model_name(section.model));
    diagnostics.push_back(with_context_text(std::move(finding), "section", key));
    // Leaving here precedes the identity check, so an entry of the wrong model does not occupy a
    // name, source or artifact that a later entry uses.
    return std::nullopt;
  }

  report_reserved_metadata(document, document.root(), std::nullopt, spec_path, diagnostics);
  ColumnCompositionContext context;
  context.record_sources = classify_record_sources(specification);
  const std::string name = root_text_value(document, "domain").value_or("");
  // Runs before decoding, so an entry whose declarations turn out to be invalid is still
  // remembered and a later clash with it is found.
  check_entry_identity(input, entry, position, name, spec_path, memory, diagnostics);

  std::optional<SpecificationSubmissionDocument> decoded =
      decode_entry(document, name, spec_path, diagnostics);
  if (!decoded) return std::nullopt;
  const SubmissionDataset& dataset = *decoded->submission;
  std::string standard = bind_standard(input, dataset, spec_path, diagnostics);
  check_dataset_rules(input, dataset, name, spec_path, diagnostics);

  // The context holds pointers to the entry's document and specification and to the section, so it
  // must not outlive them; it is local to this call. Names, documents and keys are copied into it.
  context.document = &document;
  context.specification = &specification;
  context.dataset_name = name;
  context.section = input.section;
  context.codelists = input.codelists;
  context.declared_documents = input.define_identifiers;
  context.annotated_crf_documents = input.annotated_crf_ids;
  const DocumentNode& root = document.node(document.root());
  if (const auto keys = mapping_value_index(document, root, "keys")) {
    // The keys stay in declared order, and repeats are kept so that the key check can report them.
    context.key_names = collect_sequence_texts(document, *keys);
  }
  context.dataset_class_name = std::string(vocabulary_text(dataset.class_name.value));
  // Only the tabulation classes let a Req core designation imply mandatory; for the others a
  // column has to say so itself.
  context.required_is_mandatory = is_tabulation_class(dataset.class_name.value);

  std::vector<ComposedColumn> columns = compose_dataset_columns(
      context, *decoded, input.documents, spec_path, diagnostics, used_codelists);
  // Value levels come second because they are handed the columns composed just above, and the
  // columns are moved into the result only after this call.
  compose_dataset_value_levels(context, *decoded, spec_path, columns, diagnostics, used_codelists);

  ComposedDataset composed;
  composed.submission = dataset;
  composed.name = name;
  // `name` remains the specification's domain text even when a submission domain is declared, so
  // the two can differ.
  composed.domain = dataset.domain ? dataset.domain->value : name;
  composed.standard = std::move(standard);
  composed.columns = std::move(columns);
  composed.artifact = entry.artifact;
  composed.transport_location = entry.transport_location;
  return composed;
}

}  // namespace

// Entries that cannot be composed are skipped, so the result may be shorter than `entries` and its
// indexes need not match spec positions. Findings and used codelists are appended to what the
// caller passes in.
std::vector<ComposedDataset> compose_section_datasets(
    const SectionCompositionInput& input, std::span<const SpecificationEntry> entries,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists) {
  QUELT_CHECK(input.section != nullptr, "the composed section");
  // Created anew for each call, so duplicates are detected within one section and not across
  // sections.
  SectionMemory memory;
  std::vector<ComposedDataset> datasets;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (auto dataset = compose_entry(input, entries[position], position, memory, diagnostics,
                                     used_codelists)) {
      datasets.push_back(*std::move(dataset));
    }
  }
  return datasets;
}

// Serves both levels: with a column name it checks that column's metadata, without one the root's.
// The level selects the set of reserved keys and is named in the finding.
void report_reserved_metadata(const Document& document, std::uint64_t mapping,
                              std::optional<std::string_view> column, std::string_view spec_path,
                              std::vector<PathDiagnostic>& diagnostics) {
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) return;
  const auto metadata = mapping_value_index(document, node, "metadata");
  if (!metadata || document.node(*metadata).kind() != DocumentNodeKind::Mapping) return;
  const std::span<const SubmissionField> reserved = reserved_metadata_keys(column.has_value());
  // Each reserved key gets its own finding. For a key K under column AGE of the first SDTM
  // specification, the path is "sdtm.specs[0].columns.AGE.metadata.K".
  for (const MappingEntry& pair : document.node(*metadata).entries()) {
    const DocumentNode& key_node = document.node(pair.key);
    if (key_node.kind() != DocumentNodeKind::Text) continue;
    const std::string_view key = key_node.text_value();
    const bool is_reserved = std::ranges::any_of(
        reserved, [&](SubmissionField field) { return submission_field_text(field) == key; });
    if (!is_reserved) continue;
    PathDiagnostic finding =
        new_path_diagnostic(DiagnosticKind::SubmissionReservedMetadata,
                            std::string(spec_path) + ".metadata." + std::string(key), key);
    finding = with_context_text(std::move(finding), "key", key);
    finding = with_context_text(std::move(finding), "level", column ? "column" : "root");
    if (column) finding = with_context_text(std::move(finding), "column", *column);
    diagnostics.push_back(std::move(finding));
  }
}

// Keeps the declared order, so the first name listed in a finding is also the one that an unknown
// standard falls back to.
JsonValue standard_names_json(std::span<const SectionStandard> standards) {
  JsonArray names;
  names.reserve(standards.size());
  for (const SectionStandard& standard : standards) {
    names.push_back(JsonValue::string(standard.name.text));
  }
  return JsonValue::array(std::move(names));
}

// A node that is not a sequence gives an empty list, and items that are not texts are left out.
// Callers that must tell an empty list from a missing one have to look at the node themselves, as
// the key check does.
std::vector<std::string> collect_sequence_texts(const Document& document, std::uint64_t sequence) {
  std::vector<std::string> texts;
  const DocumentNode& node = document.node(sequence);
  if (node.kind() != DocumentNodeKind::Sequence) return texts;
  for (const std::uint64_t item : node.items()) {
    const DocumentNode& item_node = document.node(item);
    if (item_node.kind() == DocumentNodeKind::Text) texts.emplace_back(item_node.text_value());
  }
  return texts;
}

PathDiagnostic prefix_diagnostic_path(std::string_view spec_path, const Diagnostic& diagnostic) {
  std::string path(spec_path);
  // Only the first of the diagnostic's own paths is used. With the prefix "adam.specs[0]", a path
  // "keys" becomes "adam.specs[0].keys"; a diagnostic without paths is placed at the prefix
  // itself.
  if (!diagnostic.spec_paths.empty()) path += "." + diagnostic.spec_paths.front();
  return PathDiagnostic{std::move(path), diagnostic.code, diagnostic.context};
}

PathDiagnostic with_value_false(PathDiagnostic diagnostic) {
  return with_context_bool(std::move(diagnostic), "value", false);
}

// Gives the canonical text of a reference, "DM.AGE" for dataset DM and column AGE, which also
// serves to recognise repeated predecessors.
std::string format_predecessor_reference(const PredecessorReference& reference) {
  return std::string(reference.dataset) + "." + std::string(reference.column);
}

// The names are copies in column order, so index i names columns[i].
std::vector<std::string> collect_composed_column_names(std::span<const ComposedColumn> columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ComposedColumn& column : columns) names.push_back(composed_column_name(column));
  return names;
}

JsonValue json_text_list(std::span<const std::string> texts) {
  JsonArray values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(JsonValue::string(text));
  return JsonValue::array(std::move(values));
}

// None covers a root that is no mapping, a missing key and a value that is not a text. An empty
// text is returned as an empty string, which keeps it distinct from an absent one.
std::optional<std::string> root_text_value(const Document& document, std::string_view key) {
  const DocumentNode& root = document.node(document.root());
  if (root.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const auto value = mapping_value_index(document, root, key);
  if (!value || document.node(*value).kind() != DocumentNodeKind::Text) return std::nullopt;
  return std::string(document.node(*value).text_value());
}

}  // namespace quelt
