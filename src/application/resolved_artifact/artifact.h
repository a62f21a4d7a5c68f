// The resolved-specification artifact of one specification file: the file
// entry prepared, its composed document converted with the origin of every
// value, every file it names resolved to a location without being read, and
// the whole checked before it is handed out.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/file_entry/preparation/file_entry_fwd.h"
#include "application/issue_location/issue_location_index.h"
#include "application/resolved_artifact/model.h"
#include "core/diagnostic/diagnostic.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class FileResolver;
class ResourceProvider;

namespace artifact_failure {
// A resource's location could not be resolved.
struct Resolution {
  FileResolveError error;
};
// A spec path whose declaration was not found where expected, or "entry" or
// "mapping dictionaries".
struct MissingDeclaration {
  std::string what;
};
}  // namespace artifact_failure

using ResolvedArtifactFailure = std::variant<artifact_failure::Resolution, InvalidArtifact,
                                             artifact_failure::MissingDeclaration>;

std::expected<ResolvedSpecification, ResolvedArtifactFailure> build_resolved_artifact(
    const PreparedEntry& entry);

// One resource resolved against the entry (when relative to it) or its
// declaring source: through the resolver when there is one, else joined to
// the base's directory (a refused join is a host resource failure).
std::expected<ResolvedResource, FileResolveError> resolve_artifact_resource(
    std::string_view entry_path, FileResolver* resolver, std::string_view spec_path,
    ResourceRole role, bool relative_to_entry, std::string_view declaring_source,
    std::string_view written);

// A refused resolution: its diagnostics with the index that places them in
// the source YAML.
struct ResolveSpecificationFailure {
  std::vector<Diagnostic> diagnostics;
  IssueLocationIndex index;
};

// Prepares the entry through the host's registry when `host` is given, else
// from the file system, and builds its artifact.
std::expected<ResolvedSpecification, ResolveSpecificationFailure> resolve_specification_file(
    const FileEntryRequest& request, std::shared_ptr<ResourceProvider> host);

}  // namespace quelt
