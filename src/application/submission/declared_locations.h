// Where the files of a submission lie: the paths its members publish and
// read, the Define document and the transport files beside it, and the
// overlaps between what a submission writes and what its project reads or
// published, which are refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/submission/submission.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

// An input of a member, as resolved for the overlap checks.
struct MemberInput {
  // S.input.NAME.path.
  std::string spec_path;
  std::string resolved_path;
  std::string declared_path;
};

// What the member loop keeps of one section member.
struct MemberLocation {
  // S, for example adam.specs[2].
  std::string spec_path;
  // The document's `domain`, empty when absent.
  std::string dataset_name;
  std::string published_path;
  std::string declared_output;
  std::vector<MemberInput> inputs;
  // The path relative to the Define file's directory (no transport), the
  // transport file name, or none for a member that declares no data.
  std::optional<std::string> artifact_reference;
  // The transport path text joined beside the declared Define path; none
  // without a transport file.
  std::optional<std::string> transport_path;
};

// The base's directory part (up to and including its last "/") joined with
// the name; the name alone when the base has no "/".
std::string sibling_path(std::string_view base, std::string_view name);

// The file's path relative to the Define path's directory, with "/"
// separators; none when the file is not below that directory. Components
// are compared byte for byte, so the reference names the file as the file
// system spells it. A Define path without a directory part is a broken
// invariant.
std::optional<std::string> relative_file_location(std::string_view file, std::string_view define);

// The transport file name of a member: its lower-cased dataset name, ".",
// the extension. Only an identifier makes a file name: anything else (empty,
// a "/", "..") is SubmissionMetadataMissing at the member's spec path.
std::expected<std::string, PathDiagnostic> transport_file_name(std::string_view member_spec_path,
                                                               std::string_view dataset_name,
                                                               TransportFormat format);

// SubmissionMetadataMissing at S for a member without `output.path`.
PathDiagnostic missing_output_path_diagnostic(std::string_view member_spec_path);

// DefineArtifactCollision at S when the resolved output is the Define path
// (compared without regard to letter case).
std::optional<PathDiagnostic> output_define_collision(std::string_view member_spec_path,
                                                      std::string_view resolved_output,
                                                      std::string_view resolved_define,
                                                      std::string_view declared_output);

// Without a transport format, the member's artifact reference, or
// DefineArtifactOutsidePackage at S.
std::expected<std::string, PathDiagnostic> package_artifact_reference(
    std::string_view member_spec_path, std::string_view resolved_output,
    std::string_view resolved_define, std::string_view dataset_name,
    std::string_view declared_output, std::string_view declared_define);

// DefineTransportCollision at S with the first earlier Define target the
// resolved transport path equals, without regard to letter case.
std::optional<PathDiagnostic> transport_target_collision(std::string_view member_spec_path,
                                                         std::string_view resolved_transport,
                                                         std::span<const std::string> targets,
                                                         std::string_view transport_path);

// Every published dataset path, then every input, against every Define
// target: DefineArtifactCollision at the section's name, or
// DefineTransportCollision at the input's spec path.
std::optional<PathDiagnostic> check_define_target_overlaps(
    std::string_view section_name, std::span<const std::string> define_targets,
    std::span<const MemberLocation> members);

// ProjectUnknownSection with the asked section and the given names sorted by
// bytes, duplicates removed.
Diagnostic unknown_section_diagnostic(std::string_view section,
                                      std::span<const std::string> sections);

// The last component of the resolved Define path; a path without one, or one
// that is not UTF-8, is a broken invariant.
std::string define_file_name(std::string_view define_path);

}  // namespace quelt
