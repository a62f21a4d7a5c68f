// The records of one project submission: the section it describes, the
// state its steps share, the owner every file is resolved through, the
// member specifications it loaded, the files it will publish with their
// states, and the one failure it can end with.
//
// Every file, the Define document and each transport file, stays in memory
// until the save: composing a submission writes nothing beside its targets,
// so a submission dropped unsaved (or a host killed before its save) leaves
// nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/file_publication/publication_error.h"
#include "adapters/file_publication/publication_target.h"
#include "adapters/publisher/publisher.h"
#include "core/diagnostic/diagnostic.h"
#include "core/resource/file_resolve_error.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class FileResolver;
class ResourceProvider;
struct PreparedEntry;
struct ProjectSource;

enum class SubmissionSectionCode : std::uint8_t { Sdtm = 0, Adam = 1, Send = 2 };

// "sdtm", "adam" or "send": the first segment of every spec path a
// submission reports.
std::string_view submission_section_name(SubmissionSectionCode section);
std::optional<SubmissionSectionCode> submission_section_of(std::string_view name);

enum class TransportFormat : std::uint8_t { Xpt, Json, Ndjson };

// "xpt", "json" or "ndjson".
std::string_view transport_extension(TransportFormat format);
// The section's `transport` value: "xpt", "dataset_json" or
// "dataset_ndjson"; any other text declares none.
std::optional<TransportFormat> transport_format_of(std::string_view declared);

// Resolves through the host's registry, joining declared texts to the
// project path.
struct HostResourceOwner {
  std::shared_ptr<ResourceProvider> provider;
  std::string project_path;
};

// Resolves through a file resolver rooted at the project file's directory;
// `project_path` is the project file's canonical path, the base of the
// texts the project declares.
struct FileResourceOwner {
  std::shared_ptr<FileResolver> resolver;
  std::string project_path;
};

using ResourceOwner = std::variant<HostResourceOwner, FileResourceOwner>;

struct LoadedMember {
  // For example adam.specs[3].
  std::string spec_path;
  // As the section lists it.
  std::string declared_path;
  std::shared_ptr<const PreparedEntry> entry;
};

struct SubmissionContext {
  std::string project_path;
  std::shared_ptr<ResourceProvider> host_resources;
  bool prepare_environment = false;
  std::optional<ResourceOwner> owner;
  std::shared_ptr<const ProjectSource> project;
  std::vector<LoadedMember> members;
};

// The owner the steps after its selection resolve through; a missing owner
// is a broken invariant.
const ResourceOwner& selected_resource_owner(const SubmissionContext& context);

enum class SubmissionFileState : std::uint8_t {
  Planned = 0,
  Published = 1,
  Failed = 2,
  NotPublished = 3,
};

// "planned", "published", "failed" or "not_published".
std::string_view submission_file_state_name(SubmissionFileState state);

struct SubmissionFile {
  // As the project declares it: the section's `define` text, or the
  // transport path joined beside it.
  std::string path;
  // The bytes to publish; dropped once they are published.
  SharedBytes content;
  PublicationTarget target;
  SubmissionFileState state = SubmissionFileState::Planned;
};

namespace submission_failure {
// The project could not be read or prepared (the shipped schemas
// included), as the diagnostics that failure reports.
struct ProjectSource {
  std::vector<Diagnostic> diagnostics;
};
// A declared path that could not be resolved or read.
struct Resource {
  std::string spec_path;
  std::string path;
  FileResolveError error;
};
struct OneDiagnostic {
  Diagnostic diagnostic;
};
struct PathDiagnostics {
  std::vector<PathDiagnostic> diagnostics;
};
struct Diagnostics {
  std::vector<Diagnostic> diagnostics;
};
// A file's target could not be admitted.
struct PublicationTargetFailure {
  PublicationError error;
  std::size_t file = 0;
  // The target's path as the documents name it; empty when the file list
  // names it.
  std::string path;
};
// A file could not be published.
struct Publication {
  PublicationError error;
  std::size_t file = 0;
};
}  // namespace submission_failure

using SubmissionFailure =
    std::variant<submission_failure::ProjectSource, submission_failure::Resource,
                 submission_failure::OneDiagnostic, submission_failure::PathDiagnostics,
                 submission_failure::Diagnostics, submission_failure::PublicationTargetFailure,
                 submission_failure::Publication>;

// One path diagnostic as the failure, the most common form of a step's stop.
SubmissionFailure path_diagnostic_failure(PathDiagnostic diagnostic);

// The published artifact a transport file was composed from, with the bytes
// the composition read: a save compares the file with them again.
struct ComposedArtifact {
  std::string dataset;
  // Where a change is reported: the member's `output.report`, else its
  // `output.path`.
  std::string spec_path;
  // The stored report's path text; empty when the member declares none.
  std::string report;
  std::string base;
  std::string path;
  SharedBytes content;
};

// A member whose stored report records no digests (it was written before
// runs recorded them): its dataset and inputs were checked by their sizes
// and counts alone.
struct UndigestedReport {
  std::string dataset;
  std::string report;
  friend bool operator==(const UndigestedReport&, const UndigestedReport&) = default;
};

struct Submission {
  SubmissionContext context;
  SubmissionSectionCode section = SubmissionSectionCode::Sdtm;
  // The transport files in the order of the composed datasets, the Define
  // file last.
  std::vector<SubmissionFile> files;
  std::vector<ComposedArtifact> composed_from;
  std::vector<UndigestedReport> undigested;
  // Once set, the submission hands no files to a save again.
  bool publication_closed = false;
  // The diagnostics of the latest recorded failure, at most 10,000.
  std::vector<Diagnostic> issues;
  std::optional<SubmissionFailure> failure;
};

inline bool submission_failed(const Submission& submission) {
  return submission.failure.has_value();
}

}  // namespace quelt
