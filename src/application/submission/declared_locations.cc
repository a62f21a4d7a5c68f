/*
 * Derives the file names and relative references of a submission from its paths, and finds places
 * where two of those paths name the same file. It works on path text alone and opens no file.
 * References are built by comparing components byte for byte, while the collision checks compare
 * whole paths ignoring case. The checks match on resolved paths but put the path as declared into
 * the diagnostic's context. Functions returning an optional diagnostic report the first collision
 * found, and nothing means there is none.
 */
#include "application/submission/declared_locations.h"

#include <algorithm>
#include <utility>

#include "application/submission/path_text_compare.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/file/path_components.h"
#include "core/function_definition/function_checks.h"
#include "core/internal_error.h"
#include "core/submission_composition/submission_diagnostic.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// The components of a path split at "/", with "." and empty components
// dropped.
std::vector<std::string_view> path_components(std::string_view path) {
  // "a//./b" gives a and b. A ".." is kept, since removing it would change which file the path
  // names; callers have to deal with it.
  std::vector<std::string_view> components = slash_components(path);
  std::erase_if(components, [](std::string_view component) {
    const PathComponentKind kind = path_component_kind(component);
    return kind == PathComponentKind::Empty || kind == PathComponentKind::Current;
  });
  return components;
}

bool is_utf8(std::string_view text) { return !first_non_utf8_byte(text).has_value(); }

}  // namespace

// The slash is kept with the directory, so "out/define.xml" and "dm.xpt" give "out/dm.xpt". A base
// without a slash has no directory part, and the name stands alone.
std::string sibling_path(std::string_view base, std::string_view name) {
  const std::size_t slash = base.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  std::string joined(base.substr(0, slash + 1));
  joined.append(name);
  return joined;
}

// Gives the file's path as seen from the directory of `define`, or nothing when it does not lie
// below it. For "/p/data/dm.xpt" and "/p/define.xml" the directory is [p], the file is [p, data,
// dm.xpt], and the result is "data/dm.xpt".
std::optional<std::string> relative_file_location(std::string_view file, std::string_view define) {
  const std::size_t slash = define.rfind('/');
  // `define` must contain a slash, since the position found here cuts off its directory below.
  QUELT_CHECK(slash != std::string_view::npos, "admitted file location");
  const bool file_absolute = file.starts_with('/');
  const bool define_absolute = define.starts_with('/');
  // Splitting drops the empty component before a leading slash, so "/a/x" and "a/x" would look
  // alike further down. Mixed pairs therefore have to be turned away here.
  if (file_absolute != define_absolute) return std::nullopt;
  const auto directory = path_components(define.substr(0, slash));
  const auto components = path_components(file);
  // Leaves at least one component for the result and keeps components[index] within bounds in the
  // loop below.
  if (components.size() <= directory.size()) return std::nullopt;
  for (std::size_t index = 0; index < directory.size(); ++index) {
    if (components[index] != directory[index]) return std::nullopt;
  }
  std::string relative;
  for (std::size_t index = directory.size(); index < components.size(); ++index) {
    // A ".." below the directory could climb out of it again.
    if (path_component_kind(components[index]) == PathComponentKind::Parent) return std::nullopt;
    if (!relative.empty()) relative.push_back('/');
    relative.append(components[index]);
  }
  // Only the returned part has to be UTF-8; the shared directory may hold other bytes.
  if (!is_utf8(relative)) return std::nullopt;
  return relative;
}

std::expected<std::string, PathDiagnostic> transport_file_name(std::string_view member_spec_path,
                                                               std::string_view dataset_name,
                                                               TransportFormat format) {
  // The name is checked before it is lowercased and used as a file name. A dataset named DM gives
  // "dm." followed by the format's extension.
  if (!is_identifier(dataset_name)) {
    return std::unexpected(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing, member_spec_path,
                            "transport file name origin"),
        "field", "domain"));
  }
  std::string name = ascii_lowercase(dataset_name);
  name.push_back('.');
  name.append(transport_extension(format));
  return name;
}

// Shares its kind with the refusal in transport_file_name; the "field" context tells them apart,
// "output.path" here and "domain" there.
PathDiagnostic missing_output_path_diagnostic(std::string_view member_spec_path) {
  return with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing,
                                               member_spec_path, "output.path origin"),
                           "field", "output.path");
}

std::optional<PathDiagnostic> output_define_collision(std::string_view member_spec_path,
                                                      std::string_view resolved_output,
                                                      std::string_view resolved_define,
                                                      std::string_view declared_output) {
  // Ignoring case treats "out/DM.xml" and "out/dm.xml" as one target, which they are on a
  // case-insensitive file system.
  if (!path_text_equal_ignore_case(resolved_output, resolved_define)) return std::nullopt;
  return with_context_text(new_path_diagnostic(DiagnosticKind::DefineArtifactCollision,
                                               member_spec_path,
                                               "published dataset overlaps Define target"),
                           "path", declared_output);
}

std::expected<std::string, PathDiagnostic> package_artifact_reference(
    std::string_view member_spec_path, std::string_view resolved_output,
    std::string_view resolved_define, std::string_view dataset_name,
    std::string_view declared_output, std::string_view declared_define) {
  // The resolved paths decide whether a reference exists; the declared ones serve only the
  // diagnostic. The resolved define path must contain a slash, as relative_file_location checks.
  auto relative = relative_file_location(resolved_output, resolved_define);
  if (!relative) {
    return std::unexpected(artifact_outside_package_diagnostic(member_spec_path, dataset_name,
                                                               declared_output, declared_define));
  }
  return std::move(*relative);
}

std::optional<PathDiagnostic> transport_target_collision(std::string_view member_spec_path,
                                                         std::string_view resolved_transport,
                                                         std::span<const std::string> targets,
                                                         std::string_view transport_path) {
  // The first target that matches is reported. The detail spells out both paths, since they may
  // differ in case.
  for (const std::string& target : targets) {
    if (!path_text_equal_ignore_case(resolved_transport, target)) continue;
    std::string detail(resolved_transport);
    detail.append(" and ").append(target).append(" name one publication target");
    return with_context_text(
        new_path_diagnostic(DiagnosticKind::DefineTransportCollision, member_spec_path, detail),
        "path", transport_path);
  }
  return std::nullopt;
}

// Published datasets of all members are checked before any input. An output overlap in the last
// member is therefore reported ahead of an input overlap in the first, and under a different
// diagnostic kind.
std::optional<PathDiagnostic> check_define_target_overlaps(
    std::string_view section_name, std::span<const std::string> define_targets,
    std::span<const MemberLocation> members) {
  if (define_targets.empty()) return std::nullopt;
  for (const MemberLocation& member : members) {
    for (const std::string& target : define_targets) {
      if (path_text_equal_ignore_case(member.published_path, target)) {
        return with_context_text(new_path_diagnostic(DiagnosticKind::DefineArtifactCollision,
                                                     section_name,
                                                     "published dataset overlaps Define targets"),
                                 "path", member.declared_output);
      }
    }
  }
  // An input that is also a Define target would be overwritten by the publication. This diagnostic
  // is placed at the input's own spec path, not at the section.
  for (const MemberLocation& member : members) {
    for (const MemberInput& input : member.inputs) {
      for (const std::string& target : define_targets) {
        if (!path_text_equal_ignore_case(input.resolved_path, target)) continue;
        std::string detail = "declared input ";
        detail.append(input.resolved_path).append(" is the written target ").append(target);
        return with_context_text(new_path_diagnostic(DiagnosticKind::DefineTransportCollision,
                                                     input.spec_path, detail),
                                 "path", input.declared_path);
      }
    }
  }
  return std::nullopt;
}

Diagnostic unknown_section_diagnostic(std::string_view section,
                                      std::span<const std::string> sections) {
  std::vector<std::string> names(sections.begin(), sections.end());
  // unique removes only neighbouring duplicates, so the sort has to come first: [b, a, b] becomes
  // [a, b, b] and then [a, b].
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  JsonArray listed;
  listed.reserve(names.size());
  // Each name is moved into the JSON list, which leaves `names` with nothing to rely on
  // afterwards.
  for (std::string& name : names) listed.push_back(JsonValue::string(std::move(name)));
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ProjectUnknownSection;
  diagnostic.with("section", JsonValue::string(std::string(section)));
  diagnostic.with("sections", JsonValue::array(std::move(listed)));
  return diagnostic;
}

// Takes what follows the last slash, so "out/define.xml" gives "define.xml". The caller must have
// admitted the path already: an unsuitable name fails the check instead of yielding a diagnostic.
std::string define_file_name(std::string_view define_path) {
  const std::size_t slash = define_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? define_path : define_path.substr(slash + 1);
  QUELT_CHECK(is_name_component(name) && is_utf8(name), "admitted define name");
  return std::string(name);
}

}  // namespace quelt
