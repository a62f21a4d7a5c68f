#include "adapters/file_resolver/file_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "core/file/content_digest.h"
#include "core/file/path_components.h"
#include "core/resource/resource_path.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

using Names = std::vector<std::string>;

// Whether `prefix` names the same directory as the start of `path`.
bool leads_path(const ResourcePath& prefix, const ResourcePath& path) {
  if (!path_roots_equal(prefix.root, path.root)) return false;
  if (prefix.components.size() > path.components.size()) return false;
  for (std::size_t i = 0; i < prefix.components.size(); ++i) {
    if (!path_text_equal(prefix.components[i], path.components[i])) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return !first_non_utf8_byte(text).has_value(); }

ResourceFailure walk_failure(const IoFailure& failure) {
  if (failure.kind == IoFailureKind::NotFound) return ResourceFailure::of(ResourceFailureKind::Missing);
  return unreadable_failure(failure);
}

}  // namespace

struct FileResolver::Root {
  ResourcePath components;            // the canonical path
  std::vector<ResourcePath> aliases;  // the canonical path first, then the path as passed
  UniqueFd handle;
};

struct FileResolver::Candidate {
  ResourcePath path;  // the root's components followed by the remainder
  Names remainder;    // below the root; at least one component
  UniqueFd root_handle;
};


namespace {

// Opens a directory as a root: canonical path, opened twice and identified,
// with the spelling it was passed in as an alias.
std::expected<std::unique_ptr<FileResolver::Root>, FileResolveError> open_root(
    std::string_view path) {
  const auto root_failure = std::unexpected(FileResolveError::of(FileResolveErrorKind::Root));
  auto canonical = canonical_path_text(path);
  if (!canonical) return root_failure;
  auto components = absolute_path_components(*canonical);
  if (!components) return root_failure;
  auto first = open_root_directory(*canonical);
  auto second = open_root_directory(*canonical);
  if (!first || !second) return root_failure;
  auto first_identity = file_identity(first->get());
  auto second_identity = file_identity(second->get());
  if (!first_identity || !second_identity || *first_identity != *second_identity ||
      first_identity->kind != ProbedKind::Directory) {
    return root_failure;
  }
  auto root = std::make_unique<FileResolver::Root>();
  root->components = *components;
  root->aliases.push_back(*components);
  if (auto passed = absolute_path_components(path); passed && *passed != *components) {
    root->aliases.push_back(std::move(*passed));
  }
  root->handle = std::move(*first);
  return root;
}

// The directory part of a file path ("." for a bare name, "/" for a name
// at the top) and the name after it.
std::pair<std::string, std::string> split_parent(std::string_view file_path) {
  const std::size_t slash = file_path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(file_path)};
  return {std::string(file_path.substr(0, slash == 0 ? 1 : slash)),
          std::string(file_path.substr(slash + 1))};
}

bool is_plain_directory(const struct stat& st) { return S_ISDIR(st.st_mode); }

// Why the parent of a named file cannot be used, when reading it without
// following a link failed with `parent_errno`: the nearest ancestor that can
// be read decides whether something other than a directory is in the way.
FileResolveError unusable_parent(std::string parent, int parent_errno) {
  while (true) {
    const std::size_t slash = parent.rfind('/');
    if (slash == std::string::npos || parent == "/") break;
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    if (::lstat(parent.c_str(), &st) == 0) {
      if (!is_plain_directory(st)) return FileResolveError::of(FileResolveErrorKind::NotRegular);
      break;
    }
  }
  return FileResolveError::of(parent_errno == ENOENT ? FileResolveErrorKind::Missing
                                                    : FileResolveErrorKind::Unreadable);
}

}  // namespace

std::expected<OpenedResolver, FileResolveError> open_resolver_root(
    const std::string& root, const std::string& base, const std::vector<std::string>& more_roots) {
  auto resolver = std::make_shared<FileResolver>();
  std::vector<std::string> paths = {root};
  paths.insert(paths.end(), more_roots.begin(), more_roots.end());
  for (const std::string& path : paths) {
    QUELT_ASSIGN_OR_RETURN(auto opened, open_root(path));
    resolver->roots_.push_back(std::move(opened));
  }
  const auto base_failure = std::unexpected(FileResolveError::of(FileResolveErrorKind::Base));
  auto canonical = canonical_path_text(base);
  if (!canonical) return base_failure;
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base_failure;
  auto directory = directory_path_text(*canonical);
  if (!directory) return base_failure;
  return OpenedResolver{std::move(resolver), std::move(*directory)};
}

std::expected<std::string, FileResolveError> canonical_file_text(std::string_view path) {
  const auto invalid = std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  const std::size_t slash = path.rfind('/');
  if (path.find('\0') != std::string_view::npos || slash == std::string_view::npos) return invalid;
  auto [parent, name] = split_parent(path);
  if (!is_name_component(name)) return invalid;
  auto canonical = canonical_path_text(parent);
  if (!canonical) return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
  if (!is_valid_utf8(name)) return invalid;
  auto child = child_path_text(*canonical, name);
  if (!child) return invalid;
  return std::move(*child);
}

std::expected<std::string, FileResolveError> canonical_directory_text(std::string_view path) {
  auto canonical = canonical_path_text(path);
  if (!canonical) return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
  auto directory = directory_path_text(*canonical);
  if (!directory) return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  return std::move(*directory);
}

std::expected<ParentResolver, FileResolveError> open_parent_resolver(std::string_view file_path) {
  const auto invalid = [] {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  };
  if (file_path.empty() || file_path.find('\0') != std::string_view::npos) return invalid();
  auto [parent, name] = split_parent(file_path);
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) return std::unexpected(unusable_parent(parent, errno));
  if (!is_plain_directory(st)) {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::NotRegular));
  }
  if (!is_valid_utf8(parent)) return invalid();
  QUELT_ASSIGN_OR_RETURN(OpenedResolver opened, open_resolver_root(parent, parent, {}));
  if (!is_name_component(name) || !is_valid_utf8(name)) return invalid();
  return ParentResolver{std::move(opened), std::move(name)};
}

void FileResolver::register_read_path(std::string_view path) {
  {
    std::unique_lock lock(read_paths_mutex_);
    read_paths_.emplace_back(path);
  }
  if (path.find('/') == std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return;
  }
  const std::string parent = split_parent(path).first;
  if (!is_valid_utf8(parent)) return;
  auto root = open_root(parent);
  if (!root) return;
  std::unique_lock lock(roots_mutex_);
  for (const auto& known : roots_) {
    for (const ResourcePath& alias : known->aliases) {
      for (const ResourcePath& other : (*root)->aliases) {
        if (alias == other) return;
      }
    }
  }
  roots_.push_back(std::move(*root));
}

std::vector<std::string> FileResolver::root_paths() const {
  std::shared_lock lock(roots_mutex_);
  std::vector<std::string> paths;
  for (const auto& root : roots_) paths.push_back(join_path_components(root->components));
  return paths;
}

std::vector<std::string> FileResolver::read_paths() const {
  std::shared_lock lock(read_paths_mutex_);
  return read_paths_;
}

std::expected<FileResolver::Candidate, ResourceFailure> FileResolver::walk_declared_path(
    const ResourcePath& base_directory, std::string_view declared) const {
  // A share path that a document was read from is checked without its
  // prefix, whose leading "//" the declared-path check would refuse.
  std::string_view checked = declared;
  if (auto unc = parse_unc_prefix(declared)) {
    std::shared_lock lock(read_paths_mutex_);
    for (const std::string& read : read_paths_) {
      if (read == declared) {
        checked = unc->rest;
        break;
      }
    }
  }
  const ResourcePathVerdict verdict = resource_path_verdict(checked);
  if (verdict != ResourcePathVerdict::Accepted) {
    return std::unexpected(ResourceFailure::declared(verdict));
  }
  if (declared.find('\0') != std::string_view::npos) {
    return port_failure(ResourceFailureKind::InvalidPath);
  }

  ResourcePath full;
  Names segments;
  if (auto absolute = split_path_components(declared, true)) {
    if (absolute->components.empty()) return port_failure(ResourceFailureKind::InvalidPath);
    full.root = std::move(absolute->root);
    segments = std::move(absolute->components);
  } else {
    full = base_directory;
    const auto split = split_path_components(std::string("/").append(declared), false);
    segments = split->components;
  }
  for (const std::string& segment : segments) {
    if (!step_path_components(full.components, segment)) {
      return port_failure(ResourceFailureKind::InvalidPath);
    }
  }

  {
    std::shared_lock lock(roots_mutex_);
    for (const auto& root : roots_) {
      for (const ResourcePath& alias : root->aliases) {
        if (!leads_path(alias, full)) continue;
        Names remainder(
            full.components.begin() + static_cast<std::ptrdiff_t>(alias.components.size()),
            full.components.end());
        if (remainder.empty()) {
          return std::unexpected(ResourceFailure::entry_of(EntryKind::Directory));
        }
        auto handle = duplicate_handle(root->handle.get());
        if (!handle) return std::unexpected(unreadable_failure(handle.error()));
        ResourcePath path = root->components;
        path.components.insert(path.components.end(), remainder.begin(), remainder.end());
        return Candidate{std::move(path), std::move(remainder), std::move(*handle)};
      }
    }
  }
  // Outside every root: walk from the top of the path's own tree, opened for
  // this resolution only and not registered. Drive and share roots name
  // nothing on this system.
  if (!full.root.empty()) return port_failure(ResourceFailureKind::Root);
  auto top = open_root("/");
  if (!top) return std::unexpected(resource_failure_of(top.error()));
  if (full.components.empty()) {
    return std::unexpected(ResourceFailure::entry_of(EntryKind::Directory));
  }
  Names remainder = full.components;
  ResourcePath path = (*top)->components;
  path.components.insert(path.components.end(), remainder.begin(), remainder.end());
  return Candidate{std::move(path), std::move(remainder), std::move((*top)->handle)};
}

std::expected<FileResolver::Candidate, ResourceFailure> FileResolver::candidate_for_name(
    std::string_view document_path, std::string_view name) const {
  if (!is_name_component(name) ||
      name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) {
    return port_failure(ResourceFailureKind::InvalidPath);
  }
  auto full = directory_components(document_path);
  if (!full) return port_failure(ResourceFailureKind::InvalidPath);
  full->components.emplace_back(name);
  std::shared_lock lock(roots_mutex_);
  const Root* best = nullptr;
  for (const auto& root : roots_) {
    if (leads_path(root->components, *full) &&
        (best == nullptr ||
         root->components.components.size() > best->components.components.size())) {
      best = root.get();
    }
  }
  if (best == nullptr) return port_failure(ResourceFailureKind::OutsideRoots);
  auto handle = duplicate_handle(best->handle.get());
  if (!handle) return std::unexpected(unreadable_failure(handle.error()));
  Names remainder(
      full->components.begin() + static_cast<std::ptrdiff_t>(best->components.components.size()),
      full->components.end());
  ResourcePath path = best->components;
  path.components.insert(path.components.end(), remainder.begin(), remainder.end());
  return Candidate{std::move(path), std::move(remainder), std::move(*handle)};
}

// Named outside the file's anonymous namespace: a held file of the resolver
// keeps one.
namespace resolver_walk {

struct WalkStep {
  UniqueFd handle;
  ProbedEntry probed;
};

// The handles a walk opened, the file's last, kept open so that the chain
// can be probed again later, and the path it was reached by.
struct OpenedChain {
  std::vector<WalkStep> steps;
  std::string name;
  int file() const { return steps.back().handle.get(); }
};

}  // namespace resolver_walk

namespace {

// Whether every name of the chain still leads to the object it led to when
// it was opened, each probed from its parent's open handle.
bool resolved_chain_unchanged(const Names& remainder, const std::vector<resolver_walk::WalkStep>& steps, int root_handle) {
  int parent = root_handle;
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    auto again = probe_child(parent, remainder[i]);
    if (!again || *again != steps[i].probed) return false;
    parent = steps[i].handle.get();
  }
  return true;
}

// Past the tick of the clock that stamps file times here (a scheduler tick,
// at most 10 ms), with room to spare.
constexpr std::int64_t kFileTimeTickNs = std::int64_t{100'000'000};

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether the file's content was written within a tick of the read's
// start (or after it: a clock set back).
bool written_recently(const FileStamp& stamp, std::int64_t started) {
  return stamp.modified_ns > started - kFileTimeTickNs;
}

// Opens the candidate's remainder below its root, one name at a time.
std::expected<resolver_walk::OpenedChain, ResourceFailure> open_candidate_chain(const ResourcePath& path,
                                                                 const Names& remainder,
                                                                 int root_handle) {
  if (remainder.empty()) {
    return std::unexpected(ResourceFailure::entry_of(EntryKind::Directory));
  }
  std::vector<resolver_walk::WalkStep> steps;
  int current = root_handle;
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    const std::string& name = remainder[i];
    const bool last = i + 1 == remainder.size();
    auto probe = probe_child(current, name);
    if (!probe) return std::unexpected(walk_failure(probe.error()));
    const ProbedEntry probed = *probe;
    switch (probed.kind) {
      case ProbedKind::SymbolicLink:
        return std::unexpected(ResourceFailure::entry_of(EntryKind::SymbolicLink));
      case ProbedKind::Other:
        return std::unexpected(ResourceFailure::entry_of(EntryKind::Other));
      case ProbedKind::Regular:
        if (!last) return std::unexpected(ResourceFailure::entry_of(EntryKind::File));
        break;
      case ProbedKind::Directory:
        if (last) return std::unexpected(ResourceFailure::entry_of(EntryKind::Directory));
        break;
    }
    auto opened = last ? open_child_file(current, name) : open_child_directory(current, name);
    if (!opened) {
      // Something else took the name between the probe and the open.
      auto again = probe_child(current, name);
      if (!again || *again != probed) return port_failure(ResourceFailureKind::Changed);
      return std::unexpected(unreadable_failure(opened.error()));
    }
    auto identity = file_identity(opened->get());
    if (!identity) return std::unexpected(unreadable_failure(identity.error()));
    if (*identity != probed) return port_failure(ResourceFailureKind::Changed);
    steps.push_back(resolver_walk::WalkStep{std::move(*opened), probed});
    current = steps.back().handle.get();
  }
  // The chain must still lead to the same objects now that it is open.
  if (!resolved_chain_unchanged(remainder, steps, root_handle)) {
    return port_failure(ResourceFailureKind::Changed);
  }
  // On these file systems the stored spelling of a name is the one opened.
  return resolver_walk::OpenedChain{std::move(steps), join_path_components(path)};
}

std::expected<OpenedFile, ResourceFailure> open_candidate(const ResourcePath& path,
                                                          const Names& remainder,
                                                          int root_handle) {
  QUELT_ASSIGN_OR_RETURN(resolver_walk::OpenedChain chain, open_candidate_chain(path, remainder, root_handle));
  resolver_walk::WalkStep& last = chain.steps.back();
  return OpenedFile{std::move(last.handle), last.probed.identity, std::move(chain.name)};
}

// Files located and not read yet kept open at once; past them the oldest
// is closed, and its read opens it again.
constexpr std::size_t kHeldFiles = 16;

}  // namespace

struct FileResolver::HeldFile {
  resolver_walk::OpenedChain chain;
};

FileResolver::~FileResolver() = default;

std::expected<ResourceResponse, ResourceFailure> FileResolver::read_with_change_detection(
    const Candidate& candidate, std::optional<std::string_view> expected, std::uint64_t limit) {
  // A file located by this path is read through the handles its locate
  // opened while every name of the path still leads to the same objects;
  // otherwise the path is opened again, as a first read would.
  std::optional<resolver_walk::OpenedChain> held;
  {
    const std::string name = join_path_components(candidate.path);
    std::lock_guard lock(held_mutex_);
    for (auto at = held_.begin(); at != held_.end(); ++at) {
      if ((*at)->chain.name != name) continue;
      held = std::move((*at)->chain);
      held_.erase(at);
      break;
    }
  }
  if (held && (held->steps.size() != candidate.remainder.size() ||
               !resolved_chain_unchanged(candidate.remainder, held->steps,
                                         candidate.root_handle.get()))) {
    held.reset();
  }
  if (!held) {
    QUELT_ASSIGN_OR_RETURN(held, open_candidate_chain(candidate.path, candidate.remainder,
                                                      candidate.root_handle.get()));
  }
  const resolver_walk::OpenedChain opened = std::move(*held);
  if (expected && opened.name != *expected) return port_failure(ResourceFailureKind::Changed);
  // The file is read once. It did not change while it was read when its
  // size and times are the ones it had before and its names still lead to
  // it; the digest taken on the way tells later readers whether it still
  // holds the bytes read.
  const std::int64_t started = wall_clock_ns();
  const auto before = file_stamp(opened.file());
  if (!before) return std::unexpected(unreadable_failure(before.error()));
  ContentDigester digester;
  QUELT_ASSIGN_OR_RETURN(std::string content, read_bounded(opened.file(), limit, &digester));
  const auto after = file_stamp(opened.file());
  if (!after || *after != *before ||
      !resolved_chain_unchanged(candidate.remainder, opened.steps, candidate.root_handle.get())) {
    return port_failure(ResourceFailureKind::Changed);
  }
  // File times are stamped from a clock that moves in ticks of a few
  // milliseconds: a write during the read may leave the times of a file
  // written within that tick before unchanged. Only such a file is read a
  // second time and compared.
  if (written_recently(*after, started)) {
    auto again = open_candidate(candidate.path, candidate.remainder, candidate.root_handle.get());
    if (!again || again->name != opened.name || !content_still_equal(again->handle.get(), content)) {
      return port_failure(stop_polled() ? ResourceFailureKind::Cancelled
                                        : ResourceFailureKind::Changed);
    }
  }
  ResourceResponse response;
  response.identity = opened.steps.back().probed.identity;
  response.content = std::make_shared<const std::string>(std::move(content));
  response.digest = digester.finish();
  response.name = opened.name;
  response.location = opened.name;
  return response;
}

std::expected<ResourceResponse, ResourceFailure> FileResolver::handle(
    const ResourceRequest& request) {
  auto base_directory = directory_components(request.base);
  if (!base_directory) return port_failure(ResourceFailureKind::InvalidPath);
  switch (request.operation) {
    case ResourceOperation::Resolve:
    case ResourceOperation::Stage:
    case ResourceOperation::Publish:
    case ResourceOperation::Cleanup:
      return port_failure(ResourceFailureKind::Rejected);
    case ResourceOperation::Locate: {
      QUELT_ASSIGN_OR_RETURN(const Candidate candidate,
                             walk_declared_path(*base_directory, request.path));
      QUELT_ASSIGN_OR_RETURN(resolver_walk::OpenedChain opened,
                             open_candidate_chain(candidate.path, candidate.remainder,
                                                  candidate.root_handle.get()));
      if (request.expected && opened.name != *request.expected) {
        return port_failure(ResourceFailureKind::Changed);
      }
      ResourceResponse response;
      response.identity = opened.steps.back().probed.identity;
      response.name = opened.name;
      response.location = opened.name;
      // Kept open for the read that usually follows.
      auto kept = std::make_unique<HeldFile>(HeldFile{std::move(opened)});
      std::lock_guard lock(held_mutex_);
      std::erase_if(held_, [&](const auto& file) { return file->chain.name == kept->chain.name; });
      if (held_.size() >= kHeldFiles) held_.erase(held_.begin());
      held_.push_back(std::move(kept));
      return response;
    }
    case ResourceOperation::Read:
      break;
  }
  // Read, and any operation the port does not number.
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate,
                         walk_declared_path(*base_directory, request.path));
  return read_with_change_detection(candidate, request.expected,
                                    request.limit.value_or(UINT64_MAX));
}

std::expected<FileResolver::Candidate, FileResolveError> FileResolver::resolve_declared_candidate(
    std::string_view document_path, std::string_view declared) const {
  auto base_directory = directory_components(document_path);
  if (!base_directory) {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  }
  const ResourcePathVerdict verdict = resource_path_verdict(declared);
  if (verdict != ResourcePathVerdict::Accepted) {
    return std::unexpected(file_resolve_error_of(ResourceFailure::declared(verdict)));
  }
  const std::size_t slash = declared.find_last_of("/\\");
  const std::string_view last =
      slash == std::string_view::npos ? declared : declared.substr(slash + 1);
  if (!is_name_component(last)) {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  }
  auto candidate = walk_declared_path(*base_directory, declared);
  if (!candidate) return std::unexpected(file_resolve_error_of(candidate.error()));
  return std::move(*candidate);
}

std::expected<std::string, FileResolveError> FileResolver::resolve_declared_resource(
    std::string_view document_path, std::string_view declared) {
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate,
                         resolve_declared_candidate(document_path, declared));
  return join_path_components(candidate.path);
}

std::expected<std::string, FileResolveError> FileResolver::resolve_declared_target(
    std::string_view document_path, std::string_view declared) {
  if (has_dot_component(declared)) {
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  }
  return resolve_declared_resource(document_path, declared);
}

std::expected<ResolvedProjectFile, FileResolveError> FileResolver::resolve_project_file(
    std::string_view document_path, std::string_view declared) {
  QUELT_ASSIGN_OR_RETURN(Candidate candidate, resolve_declared_candidate(document_path, declared));
  return ResolvedProjectFile{join_path_components(candidate.path),
                             std::move(candidate.root_handle), std::move(candidate.remainder)};
}

std::expected<OpenedFile, ResourceFailure> FileResolver::resolve_and_open_file(
    std::string_view document_path, std::string_view name) {
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate, candidate_for_name(document_path, name));
  return open_candidate(candidate.path, candidate.remainder, candidate.root_handle.get());
}

std::expected<SharedBytes, ResourceFailure> FileResolver::open_resolved_source_file(
    std::string_view document_path, std::string_view name, std::uint64_t limit) {
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate, candidate_for_name(document_path, name));
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         read_with_change_detection(candidate, std::nullopt, limit));
  return response.content;
}

}  // namespace quelt
