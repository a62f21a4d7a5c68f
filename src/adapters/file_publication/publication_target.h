// Publication targets: where an output will be published, opened before any
// byte of it is written.
//
// A file target holds an open descriptor of the directory that will hold the
// file, reached from a root one name at a time without following links and
// walked twice to prove the chain did not change in between; a rename of a
// directory on the path afterwards does not redirect the output. A host
// target holds the provider that resolved the output and the names it
// confirmed. Every later call for an output repeats the path text the target
// was opened with.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/file_publication/publication_error.h"
#include "adapters/file_resolver/posix_file.h"
#include "core/resource/resource_port.h"

namespace quelt {

// A declared output resolved on the file system: the root it was resolved
// under, the components below that root (the last names the file) and the
// full path text.
struct FileOutputLocation {
  UniqueFd root;
  std::vector<std::string> components;
  std::string path;
};

// A declared output resolved through the host: the provider, the `base` and
// `path` of the resolution and the name the provider answered.
struct HostOutputLocation {
  std::shared_ptr<ResourceProvider> provider;
  std::string base;
  std::string path;
  std::string resolved_name;
};

using OutputLocation = std::variant<FileOutputLocation, HostOutputLocation>;

struct FileTarget {
  std::string parent;  // the directory's path, for messages and reopening
  std::string name;    // a publication name
  std::string path;    // the caller's path text
  // Absent once released: a target kept between calls holds no descriptor.
  UniqueFd directory;
  // The directory the target was opened in, which a reopening must find
  // again under `parent`.
  FileIdentity identity;
};

struct HostTarget {
  std::shared_ptr<ResourceProvider> provider;
  std::string base;
  std::string path;  // the caller's path text
  std::string resolved_name;
};

using PublicationTarget = std::variant<FileTarget, HostTarget>;

std::expected<PublicationTarget, PublicationError> open_publication_target(
    const OutputLocation& location, std::string_view path_text);

class FileResolver;

// A file target for a path a document declares: resolved against the
// document's path as the resolver resolves what documents read (".." and
// absolute paths included), then opened from the root the path falls under,
// or from the file system's root, one name at a time without following a
// link. The target's path is the resolved absolute path. A resolution the
// resolver refuses is an invalid target; a missing folder, a file or a link
// on the way is a target that cannot be reached.
std::expected<PublicationTarget, PublicationError> open_declared_file_target(
    FileResolver& resolver, std::string_view document_path, std::string_view declared);

// A target below a folder its caller named: the folder as its path
// resolves, then each of `names` (the last names the file) opened below it
// one at a time without following a link. `path_text` is the caller's text
// for the file; the target's parent is the canonical folder path joined with
// the names before the last.
std::expected<FileTarget, PublicationError> open_target_below(std::string_view folder,
                                                              std::span<const std::string> names,
                                                              std::string_view path_text);

// Lets go of a file target's descriptor, keeping what reopens it; a host
// target holds none.
void release_publication_target(PublicationTarget& target);

// The target with its directory open, for one save: a released file
// target's directory is opened again by its path and must be the very
// directory it was opened as (a folder renamed or replaced since is
// TargetChanged); a target that holds its descriptor gets a duplicate.
std::expected<PublicationTarget, PublicationError> reopen_publication_target(
    const PublicationTarget& target);

// The target may be replaced: absent, or a regular file. A link or any other
// kind of entry under its name is refused.
std::expected<void, PublicationError> check_existing_target(const FileTarget& target);

// Whether two file targets name one file: the same directory object and
// byte-equal names (names differing in letter case are different files here).
std::expected<bool, PublicationError> same_publication_target(const FileTarget& left,
                                                              const FileTarget& right);

// Whether a later target of one save duplicates an earlier one: two file
// targets naming one file, or two host targets of the same provider object
// with byte-equal resolved names. A file target never duplicates a host one.
std::expected<bool, PublicationError> publication_targets_duplicate(const PublicationTarget& left,
                                                                    const PublicationTarget& right);

}  // namespace quelt
