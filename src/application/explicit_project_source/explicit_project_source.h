// The project of a project routine: the project file is the entry and must
// be there. It opens with the project's sections in sdtm, adam, send order,
// the specifications they list, each prepared, and the index that places
// issues in the project's files; or fails with its issues (at most 10,000)
// and the index that places them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "application/issue_location/issue_location_index.h"
#include "application/project_scope/scope_entries.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct ExplicitProjectSection {
  ProjectSection model = ProjectSection::Sdtm;
  // The section names a Define-XML target.
  bool has_define = false;
  friend bool operator==(const ExplicitProjectSection&, const ExplicitProjectSection&) = default;
};

struct ExplicitProjectSource {
  ProjectSource source;
  std::vector<ExplicitProjectSection> sections;
  // In section order, then in each section's `specs` order.
  std::vector<DeclaredSpecification> specifications;
  // One record (and loaded file, when it loaded) per specification.
  ScopeSpecifications prepared;
  IssueLocationIndex index;
};

struct ExplicitProjectFailure {
  std::vector<Diagnostic> issues;
  IssueLocationIndex index;
};

// `host` reads through the host's registry; without it, the file system.
std::expected<ExplicitProjectSource, ExplicitProjectFailure> explicit_project_source(
    std::string_view project_path, std::optional<HostLanguage> host_language,
    std::shared_ptr<ResourceProvider> host);

// Why a project source did not open, as diagnostics; never none.
std::vector<Diagnostic> prepare_project_source_outcome(const EntryPreparationFailure& failure);

}  // namespace quelt
