// The specifications of one submission section composed into the datasets
// of its Define document: the dataset-level checks, the keys and output
// columns with every column composed, and the value-level entries.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class Document;
struct Diagnostic;
struct Specification;
struct CodelistCatalogue;
struct ColumnCompositionContext;
struct PredecessorReference;

// One specification the section's run produced, in the section's `specs`
// order.
struct SpecificationEntry {
  // The admitted, copy-expanded document and the specification decoded
  // from it.
  const Document* document = nullptr;
  const Specification* specification = nullptr;
  // Tells a specification listed twice.
  std::string source_path;
  std::string artifact;
  // The Define document's reference to the published member: the artifact
  // path relative to the Define directory without a transport, the
  // transport file name with one; absent only for a member without data
  // under a transport.
  std::optional<std::string> transport_location;
};

struct SectionCompositionInput {
  const SubmissionSection* section = nullptr;
  // Never empty.
  std::span<const SectionStandard> standards;
  const CodelistCatalogue* codelists = nullptr;
  // This section's specification documents, then the other sections'.
  std::vector<const Document*> documents;
  // The Define document's identifiers so far: its documents' ids.
  std::set<std::string, std::less<>> define_identifiers;
  std::vector<std::string> annotated_crf_ids;
};

// One dataset per entry not skipped, in entry order. Findings are appended;
// every codelist a composed variable binds enters `used_codelists`.
std::vector<ComposedDataset> compose_section_datasets(
    const SectionCompositionInput& input, std::span<const SpecificationEntry> entries,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists);

// SubmissionReservedMetadata at spec_path + ".metadata.<key>" for each key of
// the mapping's `metadata` mapping that the level (a column when one is
// named, else the root) reserves, in document order.
void report_reserved_metadata(const Document& document, std::uint64_t mapping,
                              std::optional<std::string_view> column, std::string_view spec_path,
                              std::vector<PathDiagnostic>& diagnostics);

// The standards' names as a JSON list of texts.
JsonValue standard_names_json(std::span<const SectionStandard> standards);

// The texts among the sequence's items, in order; none for a node that is
// no sequence.
std::vector<std::string> collect_sequence_texts(const Document& document, std::uint64_t sequence);

// The specification finding anchored under the path: the path + "." + its
// first spec path (the path alone without one), its kind and context.
PathDiagnostic prefix_diagnostic_path(std::string_view spec_path, const Diagnostic& diagnostic);

PathDiagnostic with_value_false(PathDiagnostic diagnostic);

// DATASET.COLUMN.
std::string format_predecessor_reference(const PredecessorReference& reference);

// One dataset's keys and output columns checked and every output column
// composed, at the entry's spec path; the composed columns in output order.
std::vector<ComposedColumn> compose_dataset_columns(
    const ColumnCompositionContext& context, const SpecificationSubmissionDocument& decoded,
    std::span<const Document* const> documents, std::string_view spec_path,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists);

// The value-level entries of the dataset's columns validated and composed
// into its composed columns.
void compose_dataset_value_levels(const ColumnCompositionContext& context,
                                  const SpecificationSubmissionDocument& decoded,
                                  std::string_view spec_path, std::vector<ComposedColumn>& columns,
                                  std::vector<PathDiagnostic>& diagnostics,
                                  std::set<std::string, std::less<>>& used_codelists);

std::vector<std::string> collect_composed_column_names(std::span<const ComposedColumn> columns);
JsonValue json_text_list(std::span<const std::string> texts);

// The root mapping's text value of the key, copied; none when the root is no
// mapping or the value is absent or no text.
std::optional<std::string> root_text_value(const Document& document, std::string_view key);

}  // namespace quelt
