/*
 * Parses, normalises, compares and joins slash-separated resource paths as text, without touching
 * the file system. Absolute text is split into a root (empty, a drive such as "C:", or a share
 * prefix) and a list of components, and join_path_components is the way back to text. The helpers
 * for operating-system paths normalise first and then go through that split form. Declared paths
 * take a separate route: they are checked as relative spellings and resolved against the directory
 * of a base document.
 */
#include "core/resource/resource_path.h"

#include <algorithm>

#include "core/expression/ascii.h"
#include "core/file/path_components.h"
#include "core/internal_error.h"
#include "core/resource/resource_path_check.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

// Refusing "?" keeps text such as "//?/C:/x" from being read as a share on a server named "?".
bool is_share_part(std::string_view part) { return is_name_component(part) && part != "?"; }

// Matches the root as split_path_components stores it, with no slash: "C:" fits, "C:/" does not.
bool is_drive_root(std::string_view root) {
  return root.size() == 2 && is_ascii_letter(root[0]) && root[1] == ':';
}

}  // namespace

ResourcePathVerdict resource_path_verdict(std::string_view path) {
  auto checked = check_relative_resource_path(path);
  if (checked) return ResourcePathVerdict::Accepted;
  switch (checked.error()) {
    case ResourceProblem::UriScheme:
      return ResourcePathVerdict::UriScheme;
    case ResourceProblem::Backslash:
      return ResourcePathVerdict::Backslash;
    case ResourceProblem::EmptySegment:
      return ResourcePathVerdict::EmptySegment;
    default:
      break;
  }
  // Any other problem here would mean that the check looked at more than the spelling, so it
  // counts as an internal error.
  internal_error("a declared-path check refuses only its spelling");
}

// Only whole components count, so "a/./b" and "../a" both give true.
bool has_dot_component(std::string_view path) {
  return std::ranges::any_of(slash_components(path), [](std::string_view part) {
    const PathComponentKind kind = path_component_kind(part);
    return kind == PathComponentKind::Current || kind == PathComponentKind::Parent;
  });
}

// Needs both a server and a share. "//srv/share/a" gives the prefix "//srv/share" and the rest
// "/a"; "//srv" is refused because no slash follows the server.
std::optional<UncPrefix> parse_unc_prefix(std::string_view text) {
  if (!text.starts_with("//")) return std::nullopt;
  const std::size_t server_end = text.find('/', 2);
  if (server_end == std::string_view::npos) return std::nullopt;
  const std::string_view server = text.substr(2, server_end - 2);
  // With no further slash, find returns npos, the largest value, and min turns that into the end
  // of the text.
  const std::size_t share_end = std::min(text.find('/', server_end + 1), text.size());
  const std::string_view share = text.substr(server_end + 1, share_end - server_end - 1);
  if (!is_share_part(server) || !is_share_part(share)) return std::nullopt;
  return UncPrefix{text.substr(0, share_end), text.substr(share_end)};
}

// Components are split but not checked here, so "." and ".." stay in the list. Text that does not
// start with a slash or a drive and slash is refused, including "C:" alone.
std::optional<ResourcePath> split_path_components(std::string_view text, bool allow_share) {
  ResourcePath path;
  std::string_view rest;
  if (allow_share && text.starts_with("//")) {
    const auto unc = parse_unc_prefix(text);
    if (!unc) return std::nullopt;
    path.root = std::string(unc->prefix);
    // The rest still has its leading slash, so "//srv/share" and "//srv/share/" both end up with
    // no components.
    if (unc->rest.size() > 1) rest = unc->rest.substr(1);
  } else if (text.starts_with("/")) {
    rest = text.substr(1);
  } else if (text.size() >= 3 && is_ascii_letter(text[0]) && text.substr(1, 2) == ":/") {
    path.root = std::string(text.substr(0, 2));
    rest = text.substr(3);
  } else {
    return std::nullopt;
  }
  if (!rest.empty()) {
    for (std::string_view segment : slash_components(rest)) path.components.emplace_back(segment);
  }
  return path;
}

// Drops the document's own name and requires the remaining components to be proper names; the
// dropped one is not checked. A bare root has nothing to drop and comes back as it is.
std::optional<ResourcePath> directory_components(std::string_view document_path) {
  auto path = split_path_components(document_path, true);
  if (!path || path->components.empty()) return path;
  path->components.pop_back();
  for (const std::string& component : path->components) {
    if (!is_name_component(component)) return std::nullopt;
  }
  return path;
}

std::optional<ResourcePath> absolute_path_components(std::string_view os_path) {
  // POSIX paths have one separator and no drive, share or extended-length
  // forms: collapsing repeated separators also keeps a "//" from reading as
  // a share.
  if (!os_path.starts_with("/") || first_non_utf8_byte(os_path)) return std::nullopt;
  std::string normalised = "/";
  for (std::string_view segment : slash_components(os_path.substr(1))) {
    const PathComponentKind kind = path_component_kind(segment);
    // A ".." is kept, because folding it as text could name another file when the component before
    // it is a symbolic link. For example, "//a/./b//../c" becomes "/a/b/../c".
    if (kind == PathComponentKind::Empty || kind == PathComponentKind::Current) continue;
    // The text starts as "/", so the first component must not add a second slash.
    if (normalised.size() > 1) normalised += '/';
    normalised += segment;
  }
  return split_path_components(normalised, true);
}

// The slash after the root is always written, so an empty root without components gives "/", and
// "C:" with a and b gives "C:/a/b".
std::string join_path_components(const ResourcePath& path) {
  std::string text = path.root;
  text += '/';
  for (std::size_t i = 0; i < path.components.size(); ++i) {
    if (i > 0) text += '/';
    text += path.components[i];
  }
  return text;
}

std::optional<std::string> parse_resource_path(std::string_view os_path) {
  auto path = absolute_path_components(os_path);
  if (!path) return std::nullopt;
  return join_path_components(*path);
}

std::optional<std::string> directory_path_text(std::string_view os_path) {
  auto text = parse_resource_path(os_path);
  // The root "/" already ends in a slash and stays as it is, while "/a" becomes "/a/".
  if (text && !text->ends_with('/')) *text += '/';
  return text;
}

std::optional<std::string> child_path_text(std::string_view directory, std::string_view name) {
  auto path = absolute_path_components(directory);
  if (!path) return std::nullopt;
  // The name is added as one component without being split or normalised, so the caller must pass
  // a single name.
  path->components.emplace_back(name);
  return join_path_components(*path);
}

bool path_text_equal(std::string_view left, std::string_view right) { return left == right; }

// Drive letters match in either case, so "C:" equals "c:"; shares and empty roots must match byte
// for byte.
bool path_roots_equal(std::string_view left, std::string_view right) {
  if (is_drive_root(left) && is_drive_root(right)) {
    return ascii_lower(left[0]) == ascii_lower(right[0]);
  }
  return path_text_equal(left, right);
}

std::optional<std::string> join_resource_path(std::string_view base, std::string_view declared) {
  if (!check_relative_resource_path(declared)) return std::nullopt;
  // Operating-system calls that take C strings would stop at a NUL and see a shorter path than the
  // one checked here.
  if (declared.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> segments;
  // A declared path that starts with a slash ignores the base. Otherwise the text after the base's
  // last slash is dropped: base "/docs/spec.json" with "data/a.csv" gives "/docs/data/a.csv". A
  // base without a slash adds nothing.
  if (declared.empty() || declared.front() != '/') {
    const std::size_t last_slash = base.rfind('/');
    if (last_slash != std::string_view::npos) {
      for (std::string_view segment : slash_components(base.substr(0, last_slash))) {
        if (!segment.empty()) segments.emplace_back(segment);
      }
    }
  }
  // Empty segments are skipped.
  for (std::string_view segment : slash_components(declared)) {
    step_path_components(segments, segment);
  }
  return join_path_components(ResourcePath{"", std::move(segments)});
}

}  // namespace quelt
