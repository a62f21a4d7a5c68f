// A path declared in one document, re-expressed so that it names the same
// file when read relative to another document: a parent or an included
// fragment may lie in another directory than the specification that
// inherits its paths.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/resource/file_resolve_error.h"

namespace quelt {

struct DeclaredPathRebaseFailure {
  // InvalidPath: a document path has no valid directory. OutsideRoots: the
  // path lies under another network share than the target, so no relative
  // path leads there; the two roots are given ("/" for the empty root).
  FileResolveErrorKind kind = FileResolveErrorKind::InvalidPath;
  std::string path_root;
  std::string target_root;
  friend bool operator==(const DeclaredPathRebaseFailure&,
                         const DeclaredPathRebaseFailure&) = default;
};

// `path`, declared in the document at `from`, relative to the directory of
// the document at `to` (both absolute). An absolute path, and any path when
// both documents share a directory, comes back unchanged; ".." above the
// top stops there; a path on another drive becomes absolute; a path that
// resolves to the target directory itself is ".".
std::expected<std::string, DeclaredPathRebaseFailure> rebase_declared_path(std::string_view from,
                                                                           std::string_view to,
                                                                           std::string_view path);

}  // namespace quelt
