/*
 * Rebases a declared path by resolving it against the declaring document's directory, then writing
 * the result relative to the target's directory. Everything is done on path components and text,
 * without looking at the file system.
 */
#include "core/source_declaration/file_metadata.h"

#include <algorithm>

#include "core/expression/ascii.h"
#include "core/file/path_components.h"
#include "core/resource/resource_path.h"

namespace quelt {

namespace {

bool is_absolute_declared_path(std::string_view path) {
  if (path.starts_with('/')) return true;
  // The slash is required: "C:/data" is absolute, "C:data" is not. The size test comes first, so
  // the later reads stay in range.
  return path.size() >= 3 && is_ascii_letter(path[0]) && path.substr(1, 2) == ":/";
}

bool same_directory(const ResourcePath& left, const ResourcePath& right) {
  if (!path_roots_equal(left.root, right.root)) return false;
  if (left.components.size() != right.components.size()) return false;
  for (std::size_t i = 0; i < left.components.size(); ++i) {
    if (!path_text_equal(left.components[i], right.components[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, DeclaredPathRebaseFailure> rebase_declared_path(std::string_view from,
                                                                           std::string_view to,
                                                                           std::string_view path) {
  const auto declaring = directory_components(from);
  const auto target = directory_components(to);
  if (!declaring || !target) {
    return std::unexpected(DeclaredPathRebaseFailure{FileResolveErrorKind::InvalidPath, {}, {}});
  }
  if (is_absolute_declared_path(path) || same_directory(*declaring, *target)) {
    return std::string(path);
  }

  ResourcePath resolved = *declaring;
  // Empty segments are skipped.
  for (std::string_view segment : slash_components(path)) {
    step_path_components(resolved.components, segment);
  }

  if (path_roots_equal(resolved.root, target->root)) {
    const std::size_t shorter = std::min(resolved.components.size(), target->components.size());
    std::size_t common = 0;
    // From "/a/b/spec" to "/a/c/entry", the path "x.csv" resolves to a, b, x.csv and shares one
    // component with a, c. One ".." leaves c, then the rest follows: "../b/x.csv".
    while (common < shorter &&
           path_text_equal(resolved.components[common], target->components[common])) {
      ++common;
    }
    std::string rebased;
    for (std::size_t i = common; i < target->components.size(); ++i) {
      rebased += rebased.empty() ? ".." : "/..";
    }
    for (std::size_t i = common; i < resolved.components.size(); ++i) {
      if (!rebased.empty()) rebased += '/';
      rebased += resolved.components[i];
    }
    return rebased.empty() ? std::string(".") : rebased;
  }
  // No relative path joins different roots. Outside a network share the absolute form still names
  // the file.
  if (!resolved.root.starts_with("//")) return join_path_components(resolved);
  return std::unexpected(
      DeclaredPathRebaseFailure{FileResolveErrorKind::OutsideRoots, resolved.root,
                                target->root.empty() ? std::string("/") : target->root});
}

}  // namespace quelt
