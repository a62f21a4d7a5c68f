/*
 * Turns an output location into a target that can be published to, either a file below an open
 * directory or a name at a host provider. File targets are reached one path component at a time
 * from an open root, and the directory's identity is recorded beside its descriptor. That identity
 * lets a target drop its descriptor with `release_publication_target` and later be reopened by
 * path, with a replaced directory reported as TargetChanged. Declared paths and names below a
 * folder are first converted to a file location and then take the same route.
 */
#include "adapters/file_publication/publication_target.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "adapters/file_resolver/file_resolver.h"
#include "core/file/path_components.h"
#include "core/internal_error.h"
#include "core/resource/resource_path.h"
#include "core/result.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

std::unexpected<PublicationError> publication_failure(PublicationErrorKind kind) {
  return std::unexpected(PublicationError::of(kind));
}

// The text before the last '/' of a path ("/" for a file at the top), or
// nothing when the path has no '/'.
std::optional<std::string> target_parent_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "/a/b.txt" the slash is at 2 and the result is "/a"; for "/b.txt" it is at 0, and one
  // character is kept so that the result is "/" rather than empty.
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// The problem of an intermediate component that is not a directory.
ResourceProblem walked_entry_problem(ProbedKind kind) {
  return kind == ProbedKind::SymbolicLink ? ResourceProblem::Symlink
                                          : ResourceProblem::NotRegularFile;
}

// An opened intermediate directory with the identity it had when opened, kept so that the path can
// be probed again afterwards.
struct WalkedDirectory {
  UniqueFd handle;
  FileIdentity identity;
};

// Opens each intermediate component below its parent, probing it first and
// checking that the opened directory is the probed object.
std::expected<std::vector<WalkedDirectory>, PublicationError> walk_intermediates(
    int root, const std::vector<std::string>& components) {
  std::vector<WalkedDirectory> walked;
  // The last component is the output's own name and is not walked. `components` must not be empty,
  // or the subtraction would wrap around; `open_file_target` refuses an empty list before calling.
  walked.reserve(components.size() - 1);
  int current = root;
  for (std::size_t index = 0; index + 1 < components.size(); ++index) {
    auto probed = probe_child(current, components[index]);
    if (!probed) {
      // Only a missing component is reported as unreachable here; other probe failures make the
      // target invalid.
      if (probed.error().kind == IoFailureKind::NotFound) {
        return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Missing));
      }
      return publication_failure(PublicationErrorKind::InvalidExplicitTarget);
    }
    if (probed->kind != ProbedKind::Directory) {
      return std::unexpected(
          PublicationError::target_unreachable(walked_entry_problem(probed->kind)));
    }
    auto opened = open_child_directory(current, components[index]);
    if (!opened) return publication_failure(PublicationErrorKind::InvalidExplicitTarget);
    auto identity = file_identity(opened->get());
    if (!identity) return std::unexpected(PublicationError::artifact_failed(identity.error()));
    // The entry may be replaced between the probe and the open; differing identities reveal that.
    if (identity->identity != probed->identity) {
      return publication_failure(PublicationErrorKind::TargetChanged);
    }
    // Read before the handle is moved into the list, which then keeps this descriptor open while
    // the next component is looked up below it.
    current = opened->get();
    walked.push_back(WalkedDirectory{std::move(*opened), identity->identity});
  }
  return walked;
}

// Probes the intermediate components again from the root and compares each
// with the directory opened for it.
bool chain_unchanged(int root, const std::vector<std::string>& components,
                     const std::vector<WalkedDirectory>& walked) {
  // Each name is looked up below the directory already held open for its parent, so a component
  // that was renamed or swapped during the walk shows up as a mismatch. A failed probe also counts
  // as a change.
  int parent = root;
  for (std::size_t index = 0; index < walked.size(); ++index) {
    auto probed = probe_child(parent, components[index]);
    if (!probed || probed->kind != ProbedKind::Directory ||
        probed->identity != walked[index].identity) {
      return false;
    }
    parent = walked[index].handle.get();
  }
  return true;
}

// Checks the names, walks to the parent directory, confirms the walk, and takes ownership of the
// last directory's descriptor. `location.path` supplies the parent text used for reopening, while
// `path_text` is kept in the target as its path.
std::expected<PublicationTarget, PublicationError> open_file_target(
    const FileOutputLocation& location, std::string_view path_text) {
  const auto invalid = publication_failure(PublicationErrorKind::InvalidExplicitTarget);
  if (path_text.empty() || path_text.find('\0') != std::string_view::npos ||
      location.components.empty()) {
    return invalid;
  }
  // Every component is checked before the file system is touched; the last one, which names the
  // output, must also pass the publication name check.
  for (const std::string& component : location.components) {
    if (!check_child_name(component)) return invalid;
  }
  if (!check_publication_name(location.components.back())) return invalid;
  QUELT_CHECK(location.root.valid(), "a resolved output location holds its root");

  QUELT_ASSIGN_OR_RETURN(std::vector<WalkedDirectory> walked,
                         walk_intermediates(location.root.get(), location.components));
  // The walk compared each directory only at the moment it was opened. This second pass, made once
  // all are open, catches an earlier component replaced while later ones were being walked.
  if (!walked.empty() && !chain_unchanged(location.root.get(), location.components, walked)) {
    return publication_failure(PublicationErrorKind::TargetChanged);
  }
  UniqueFd directory;
  // A single component means the output lies directly in the root. The location is const and keeps
  // its own handle, so the target gets a duplicate.
  if (walked.empty()) {
    auto copy = duplicate_handle(location.root.get());
    if (!copy) return std::unexpected(PublicationError::artifact_failed(copy.error()));
    directory = std::move(*copy);
  } else {
    // Only the innermost directory is kept; the descriptors of the outer ones close when `walked`
    // goes out of scope.
    directory = std::move(walked.back().handle);
  }
  auto parent = target_parent_text(location.path);
  if (!parent) return invalid;
  auto identity = file_identity(directory.get());
  if (!identity) return std::unexpected(PublicationError::artifact_failed(identity.error()));
  FileTarget target{std::move(*parent), location.components.back(), std::string(path_text),
                    std::move(directory), identity->identity};
  // The parent being reachable is not enough: an entry already at the output's name must be a
  // regular file, or be absent.
  QUELT_RETURN_IF_ERROR(check_existing_target(target));
  return PublicationTarget(std::move(target));
}

// The problem of an entry the host found where the output should go.
ResourceProblem host_entry_problem(EntryKind entry) {
  switch (entry) {
    case EntryKind::SymbolicLink:
    case EntryKind::Junction:
    case EntryKind::ReparsePoint:
      return ResourceProblem::Symlink;
    case EntryKind::File:
    case EntryKind::Directory:
    case EntryKind::Other:
      break;
  }
  return ResourceProblem::NotRegularFile;
}

// Asks the provider to resolve the path again and accepts the target only if the answer matches
// the name resolved earlier. Missing and entry failures are translated to the same unreachable
// problems a file target gives, and other host failures are passed on whole.
std::expected<PublicationTarget, PublicationError> open_host_target(
    const HostOutputLocation& location, std::string_view path_text) {
  QUELT_CHECK(location.provider != nullptr, "a host output location holds its provider");
  ResourceRequest request;
  request.operation = ResourceOperation::Resolve;
  request.resource_class = ResourceClass::Other;
  request.base = location.base;
  request.path = location.path;
  request.expected = location.resolved_name;
  auto answered = location.provider->handle(request);
  if (!answered) {
    const ResourceFailure& failure = answered.error();
    if (failure.kind == ResourceFailureKind::Missing) {
      return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Missing));
    }
    if (failure.kind == ResourceFailureKind::Entry) {
      return std::unexpected(
          PublicationError::target_unreachable(host_entry_problem(failure.entry)));
    }
    return std::unexpected(PublicationError::host_failed(failure));
  }
  // A resolve answer must carry the expected name alone. A different name, or an answer with
  // content or a table, is reported as a Changed host failure.
  if (answered->name != location.resolved_name || answered->content || answered->table) {
    return std::unexpected(
        PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Changed)));
  }
  return PublicationTarget(
      HostTarget{location.provider, location.base, std::string(path_text), location.resolved_name});
}

}  // namespace

std::expected<PublicationTarget, PublicationError> open_publication_target(
    const OutputLocation& location, std::string_view path_text) {
  if (const auto* file = std::get_if<FileOutputLocation>(&location)) {
    return open_file_target(*file, path_text);
  }
  return open_host_target(std::get<HostOutputLocation>(location), path_text);
}

// Resolves a path declared in a document and opens the result as a file target. Refusals that say
// what stands in the way keep that detail, and the remaining kinds become an invalid target.
std::expected<PublicationTarget, PublicationError> open_declared_file_target(
    FileResolver& resolver, std::string_view document_path, std::string_view declared) {
  auto resolved = resolver.resolve_project_file(document_path, declared);
  if (!resolved) {
    switch (resolved.error().kind) {
      case FileResolveErrorKind::Missing:
        return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Missing));
      case FileResolveErrorKind::NotRegular:
        return std::unexpected(
            PublicationError::target_unreachable(ResourceProblem::NotRegularFile));
      case FileResolveErrorKind::Link:
        return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Symlink));
      default:
        return publication_failure(PublicationErrorKind::InvalidExplicitTarget);
    }
  }
  // Handle and components are moved out of the result, but the path is copied because the next
  // statement still reads it as the target's path text.
  const FileOutputLocation location{std::move(resolved->root_handle),
                                    std::move(resolved->components), resolved->path};
  return open_file_target(location, resolved->path);
}

// Opens a target whose parent folders are given as names below an absolute folder. The folder is
// made canonical and opened as the root, and then `names` are walked like the components of a
// resolved location, the last one being the output. An empty `path_text` is refused later, by
// `open_file_target`.
std::expected<FileTarget, PublicationError> open_target_below(std::string_view folder,
                                                              std::span<const std::string> names,
                                                              std::string_view path_text) {
  const auto invalid = publication_failure(PublicationErrorKind::InvalidExplicitTarget);
  // The last test also refuses an empty folder, since it has no leading '/'.
  if (names.empty() || path_text.find('\0') != std::string_view::npos ||
      folder.find('\0') != std::string_view::npos || !folder.starts_with('/')) {
    return invalid;
  }
  for (const std::string& name : names) {
    if (first_non_utf8_byte(name).has_value()) return invalid;
  }
  auto canonical = canonical_path_text(folder);
  if (!canonical) {
    // A folder that is missing or is a file is what is in the way, as for a
    // target opened below its roots; any other refusal is of the path.
    if (canonical.error().kind == IoFailureKind::NotFound) {
      return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Missing));
    }
    // ENOTDIR means that a component used as a folder is something else, so the target is
    // unreachable rather than badly written.
    if (canonical.error().error_number == ENOTDIR) {
      return std::unexpected(PublicationError::target_unreachable(ResourceProblem::NotRegularFile));
    }
    return invalid;
  }
  auto root = open_root_directory(*canonical);
  if (!root) {
    if (root.error().text == kWrongFileKindText) {
      return std::unexpected(PublicationError::target_unreachable(ResourceProblem::NotRegularFile));
    }
    return invalid;
  }
  std::string path = *canonical;
  for (const std::string& name : names) {
    // The canonical folder may be "/" itself: names "a" and "b" then give "/a/b" rather than
    // "//a/b", and below "/out" they give "/out/a/b".
    if (!path.ends_with('/')) path += '/';
    path += name;
  }
  const FileOutputLocation location{std::move(*root),
                                    std::vector<std::string>(names.begin(), names.end()),
                                    std::move(path)};
  QUELT_ASSIGN_OR_RETURN(PublicationTarget target, open_file_target(location, path_text));
  // `open_file_target` returns the variant but fills it only with a FileTarget, so this `get`
  // cannot throw.
  return std::get<FileTarget>(std::move(target));
}

// Drops the directory descriptor but keeps the names and the identity, which is what
// `reopen_publication_target` needs to find the directory again. Host targets are left as they
// are.
void release_publication_target(PublicationTarget& target) {
  if (auto* file = std::get_if<FileTarget>(&target)) file->directory = UniqueFd();
}

// Gives back a target with a descriptor of its own and leaves the one passed in unchanged. A host
// target is copied, a file target that still holds its directory gets a duplicate, and a released
// one is opened again through its parent path.
std::expected<PublicationTarget, PublicationError> reopen_publication_target(
    const PublicationTarget& target) {
  const auto* file = std::get_if<FileTarget>(&target);
  if (file == nullptr) return PublicationTarget(std::get<HostTarget>(target));
  if (file->directory.valid()) {
    auto copy = duplicate_handle(file->directory.get());
    if (!copy) return std::unexpected(PublicationError::artifact_failed(copy.error()));
    return PublicationTarget(
        FileTarget{file->parent, file->name, file->path, std::move(*copy), file->identity});
  }
  auto directory = open_root_directory(file->parent);
  if (!directory) {
    // The parent was a directory when the target was opened, so its absence or a different kind of
    // entry now means it changed. Other failures are reported as I/O failures.
    if (directory.error().kind == IoFailureKind::NotFound ||
        directory.error().text == kWrongFileKindText ||
        directory.error().text == kReparsePointText) {
      return publication_failure(PublicationErrorKind::TargetChanged);
    }
    return std::unexpected(PublicationError::artifact_failed(directory.error()));
  }
  auto identity = file_identity(directory->get());
  if (!identity) return std::unexpected(PublicationError::artifact_failed(identity.error()));
  // The path may now lead to a different directory than before; the recorded identity decides, not
  // the path text.
  if (identity->identity != file->identity) {
    return publication_failure(PublicationErrorKind::TargetChanged);
  }
  return PublicationTarget(
      FileTarget{file->parent, file->name, file->path, std::move(*directory), file->identity});
}

// Looks up the output's name in the already open directory. Nothing there is a success, as is a
// regular file; a link, a folder or another kind of entry is refused with the matching problem.
std::expected<void, PublicationError> check_existing_target(const FileTarget& target) {
  auto probed = probe_child(target.directory.get(), target.name);
  if (!probed) {
    if (probed.error().kind == IoFailureKind::NotFound) return {};
    return std::unexpected(PublicationError::artifact_failed(probed.error()));
  }
  switch (probed->kind) {
    case ProbedKind::Regular:
      return {};
    case ProbedKind::SymbolicLink:
      return std::unexpected(PublicationError::target_unreachable(ResourceProblem::Symlink));
    case ProbedKind::Directory:
    case ProbedKind::Other:
      break;
  }
  return std::unexpected(PublicationError::target_unreachable(ResourceProblem::NotRegularFile));
}

// Two targets are the same when they have one directory and equal names, even if their paths are
// spelled differently. Identities are read from the descriptors rather than from the stored
// fields, so both targets must still hold their directories.
std::expected<bool, PublicationError> same_publication_target(const FileTarget& left,
                                                              const FileTarget& right) {
  auto left_identity = file_identity(left.directory.get());
  if (!left_identity)
    return std::unexpected(PublicationError::artifact_failed(left_identity.error()));
  auto right_identity = file_identity(right.directory.get());
  if (!right_identity) {
    return std::unexpected(PublicationError::artifact_failed(right_identity.error()));
  }
  return left_identity->identity == right_identity->identity &&
         path_text_equal(left.name, right.name);
}

// An error means that the comparison itself failed, which differs from a `false` answer.
std::expected<bool, PublicationError> publication_targets_duplicate(
    const PublicationTarget& left, const PublicationTarget& right) {
  const auto* left_file = std::get_if<FileTarget>(&left);
  const auto* right_file = std::get_if<FileTarget>(&right);
  if (left_file && right_file) return same_publication_target(*left_file, *right_file);
  // Exactly one is a file target at this point, and a file never counts as a duplicate of a host
  // output.
  if (left_file || right_file) return false;
  const auto& left_host = std::get<HostTarget>(left);
  const auto& right_host = std::get<HostTarget>(right);
  // Host outputs are compared by provider object and resolved name; base and path text play no
  // part, so two spellings that resolve to one name are duplicates.
  return left_host.provider == right_host.provider &&
         left_host.resolved_name == right_host.resolved_name;
}

}  // namespace quelt
