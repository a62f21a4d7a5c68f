// The file system side of the resource port.
//
// A declared path, relative to the document that declares it, is turned
// into a file opened by handle, component by component, from a root
// directory that was opened and identified beforehand. No symbolic link is
// followed below the directory a walk starts from. A file is read once: a
// change while it is read is noticed by its size and times, taken before
// and after, and by its names, probed again (a file written within the
// file times' tick before the read is read again and compared), and the
// digest taken while it is read is handed out with its bytes. Roots are starting points, not a
// boundary: a path that leaves every registered root is walked from the
// file system root under the same rules. Only a single name resolved beside
// a document must lie under a root.
//
// Names are compared byte for byte: the file systems here tell names apart
// by letter case, so a root's spelling matches a path only in its own case,
// and the resolved text is spelled as the path was.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/file_resolver/posix_file.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

// A file opened by the resolver, with the path it was reached by.
struct OpenedFile {
  UniqueFd handle;
  FileIdentity identity;
  std::string name;  // the resolved absolute path
};

struct OpenedResolver;

struct ResolvedProjectFile {
  std::string path;
  UniqueFd root_handle;
  // The components below that root; the last names the file.
  std::vector<std::string> components;
};

class FileResolver final : public ResourceProvider {
 public:
  // Use open_resolver_root or open_parent_resolver.
  FileResolver() = default;
  FileResolver(const FileResolver&) = delete;
  FileResolver& operator=(const FileResolver&) = delete;
  ~FileResolver() override;

  // Locate and read; every other operation is refused with `Rejected`.
  std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) override;

  // Records a document as read and registers its directory as a further
  // root, unless a root with the same spelling is registered. Never fails:
  // a directory that cannot be opened is not added.
  void register_read_path(std::string_view path);

  // The resolved absolute path of a declared path; nothing is opened.
  std::expected<std::string, FileResolveError> resolve_declared_resource(
      std::string_view document_path, std::string_view declared);

  // As resolve_declared_resource for a file the engine writes (a declared
  // output or transport path): a "." or ".." component is refused as an
  // invalid path rather than walked.
  std::expected<std::string, FileResolveError> resolve_declared_target(
      std::string_view document_path, std::string_view declared);

  // As resolve_declared_resource, with a descriptor of the directory the
  // walk to the file starts from (owned by the caller).
  std::expected<ResolvedProjectFile, FileResolveError> resolve_project_file(
      std::string_view document_path, std::string_view declared);

  // Opens a single file name beside a document; the name must lie under a
  // registered root.
  std::expected<OpenedFile, ResourceFailure> resolve_and_open_file(
      std::string_view document_path, std::string_view name);

  // Reads a single file name beside a document under a byte limit, with
  // change detection.
  std::expected<SharedBytes, ResourceFailure> open_resolved_source_file(
      std::string_view document_path, std::string_view name, std::uint64_t limit);

  // Opaque records of the walk: a registered root, one way to reach a file
  // from a root, and a located file kept open for its read.
  struct Root;
  struct Candidate;
  struct HeldFile;

  // The registered roots (canonical paths) and read paths, in order.
  std::vector<std::string> root_paths() const;
  std::vector<std::string> read_paths() const;

 private:
  friend std::expected<OpenedResolver, FileResolveError> open_resolver_root(
      const std::string&, const std::string&, const std::vector<std::string>&);
  std::expected<Candidate, ResourceFailure> walk_declared_path(
      const ResourcePath& base_directory, std::string_view declared) const;
  std::expected<Candidate, FileResolveError> resolve_declared_candidate(
      std::string_view document_path, std::string_view declared) const;
  std::expected<Candidate, ResourceFailure> candidate_for_name(std::string_view document_path,
                                                                   std::string_view name) const;
  std::expected<ResourceResponse, ResourceFailure> read_with_change_detection(
      const Candidate& candidate, std::optional<std::string_view> expected, std::uint64_t limit);

  mutable std::shared_mutex roots_mutex_;
  std::vector<std::unique_ptr<Root>> roots_;
  mutable std::shared_mutex read_paths_mutex_;
  std::vector<std::string> read_paths_;
  // The files located last, kept open so that the read that follows a
  // locate opens nothing again; a read takes its file out.
  std::mutex held_mutex_;
  std::vector<std::unique_ptr<HeldFile>> held_;
};

struct OpenedResolver {
  std::shared_ptr<FileResolver> resolver;
  std::string base;  // the canonical directory text of the base, ending in "/"
};

// A resolver with the given roots (opened in order; the first failure is the
// result, `Root`) and its base directory (`Base` when it cannot be
// canonicalised or is not a directory).
std::expected<OpenedResolver, FileResolveError> open_resolver_root(
    const std::string& root, const std::string& base, const std::vector<std::string>& more_roots);

// The canonical text of a file's path: its parent directory canonicalised
// (`Missing` when that fails) and its own name appended unchanged, so that a
// link in the last component is kept for the walk to refuse. `InvalidPath`
// for a text with a NUL byte, without a parent or a name, or with a name
// that is not UTF-8.
std::expected<std::string, FileResolveError> canonical_file_text(std::string_view path);

// The canonical text of a directory, ending in "/"; `Missing` when it
// cannot be canonicalised.
std::expected<std::string, FileResolveError> canonical_directory_text(std::string_view path);

struct ParentResolver {
  OpenedResolver opened;
  std::string file_name;
};

// A resolver rooted at the directory of a file the user names, with the
// file's name. The directory must exist and be a directory itself, not a
// link to one.
std::expected<ParentResolver, FileResolveError> open_parent_resolver(std::string_view file_path);

}  // namespace quelt
