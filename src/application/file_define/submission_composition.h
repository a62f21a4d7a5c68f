// What the submission asks of the composition of the submission model: the
// section's Define declarations checked, the Define content composed from
// the project and its members, a dataset's transport artifact checked
// against its table, and the character lengths of the transport files
// measured from the tables. The use case reaches composition only through
// this seam.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class ColumnTable;
struct LoadedSpecification;
struct PreparedProject;

// One specification the Define document describes (a member of the
// section) or only reads (a reference member of another section).
struct CompositionMember {
  std::string spec_path;
  const LoadedSpecification* specification = nullptr;
  // The resolved published dataset path, as a run report records it.
  std::string published_path;
  // Where the Define document finds the dataset: the path relative to its
  // directory, the transport file name, or none for a dataset without data.
  std::optional<std::string> artifact_reference;
};

// A composed dataset paired with its published table; the table is absent
// for a dataset that declares no data.
struct MeasuredDataset {
  const ColumnTable* table = nullptr;
};

struct SubmissionComposition {
  // The study's and the section's standards and the section's `define`,
  // or DefineRequiredDeclaration findings.
  std::function<std::expected<void, std::vector<PathDiagnostic>>(const PreparedProject& project,
                                                                 const SubmissionSection& section)>
      check_define_declarations;
  // The Define content of the section: its members in list order, then the
  // reference members of the other sections.
  std::function<std::expected<ComposedDefine, std::vector<PathDiagnostic>>(
      const PreparedProject& project, const SubmissionSection& section,
      std::span<const CompositionMember> members, std::span<const CompositionMember> references,
      std::string_view created, std::string_view generator_version)>
      compose_define_documents;
  // The transport plan check of one dataset against its published table.
  std::function<std::optional<PathDiagnostic>(const ComposedDefine& define,
                                              const ComposedDataset& dataset,
                                              const ColumnTable& table, TransportKind transport)>
      check_transport_artifact;
  // Sets the measured length of every character column of the datasets
  // that have a table (`tables` in the order of `define.datasets`).
  std::function<std::expected<void, std::vector<PathDiagnostic>>(
      ComposedDefine& define, std::span<const MeasuredDataset> tables, TransportKind transport)>
      measure_transport_lengths;
};

}  // namespace quelt
