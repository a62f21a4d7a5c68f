#include "adapters/file_resolver/file_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/resource/resource_path.h"
#include "core/result.h"

namespace quelt {

namespace {

using Components = std::vector<std::string>;

bool is_prefix(const Components& prefix, const Components& path) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != path[i]) return false;
  }
  return true;
}

// The lexical form of an absolute path text: "." and empty components
// dropped, ".." applied. Nothing for a relative text.
std::optional<Components> normalized_components(std::string_view path) {
  auto split = split_absolute_path(path);
  if (!split) return std::nullopt;
  Components components;
  for (std::string& component : *split) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(component));
  }
  return components;
}

}  // namespace

struct FileResolver::Root {
  Components components;            // the canonical path
  std::vector<Components> aliases;  // the canonical path first, then the path as passed
  UniqueFd handle;
};

struct FileResolver::Candidate {
  Components path;       // the root's components followed by the remainder
  Components remainder;  // below the root; at least one component
  UniqueFd root_handle;
};

FileResolver::~FileResolver() = default;

namespace {

// Opens a directory as a root: canonical path, opened twice and identified,
// with the spelling it was passed in as an alias.
std::expected<std::unique_ptr<FileResolver::Root>, ResourceFailure> open_root(
    const std::string& path) {
  const auto root_failure = std::unexpected(ResourceFailure::of(ResourceFailureKind::Root));
  auto canonical = canonical_path_text(path);
  if (!canonical) return root_failure;
  auto components = normalized_components(*canonical);
  if (!components) return root_failure;
  auto first = open_root_directory(*canonical);
  auto second = open_root_directory(*canonical);
  if (!first || !second) return root_failure;
  auto first_identity = probe_handle(first->get());
  auto second_identity = probe_handle(second->get());
  if (!first_identity || !second_identity || *first_identity != *second_identity ||
      first_identity->kind != ProbedKind::Directory) {
    return root_failure;
  }
  auto root = std::make_unique<FileResolver::Root>();
  root->components = *components;
  root->aliases.push_back(*components);
  if (auto passed = normalized_components(path); passed && *passed != *components) {
    root->aliases.push_back(std::move(*passed));
  }
  root->handle = std::move(*first);
  return root;
}

}  // namespace

std::expected<OpenedResolver, ResourceFailure> open_resolver_root(
    const std::string& root, const std::string& base, const std::vector<std::string>& more_roots) {
  auto resolver = std::make_shared<FileResolver>();
  std::vector<std::string> paths = {root};
  paths.insert(paths.end(), more_roots.begin(), more_roots.end());
  for (const std::string& path : paths) {
    QUELT_ASSIGN_OR_RETURN(auto opened, open_root(path));
    resolver->roots_.push_back(std::move(opened));
  }
  const auto base_failure = std::unexpected(ResourceFailure::of(ResourceFailureKind::Base));
  auto canonical = canonical_path_text(base);
  if (!canonical) return base_failure;
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base_failure;
  if (canonical->back() != '/') *canonical += '/';
  return OpenedResolver{std::move(resolver), std::move(*canonical)};
}

std::expected<ParentResolver, ResourceFailure> open_parent_resolver(std::string_view file_path) {
  const auto invalid = std::unexpected(ResourceFailure::of(ResourceFailureKind::InvalidPath));
  if (file_path.empty() || file_path.find('\0') != std::string_view::npos) return invalid;
  const std::size_t slash = file_path.rfind('/');
  const std::string parent = slash == std::string_view::npos
                                 ? "."
                                 : std::string(file_path.substr(0, slash == 0 ? 1 : slash));
  const std::string name(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) {
    if (errno == ENOTDIR)
      return std::unexpected(ResourceFailure::of(ResourceFailureKind::NotRegular));
    return std::unexpected(ResourceFailure::of(errno == ENOENT ? ResourceFailureKind::Missing
                                                               : ResourceFailureKind::Unreadable));
  }
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(ResourceFailure::of(ResourceFailureKind::NotRegular));
  QUELT_ASSIGN_OR_RETURN(OpenedResolver opened, open_resolver_root(parent, parent, {}));
  if (name.empty() || name == "." || name == "..") return invalid;
  return ParentResolver{std::move(opened), name};
}

void FileResolver::register_read_path(std::string_view path) {
  {
    std::unique_lock lock(read_paths_mutex_);
    read_paths_.emplace_back(path);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.find('\0') != std::string_view::npos) return;
  auto root = open_root(std::string(path.substr(0, slash == 0 ? 1 : slash)));
  if (!root) return;
  std::unique_lock lock(roots_mutex_);
  for (const auto& known : roots_) {
    for (const Components& alias : known->aliases) {
      for (const Components& other : (*root)->aliases) {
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

std::expected<FileResolver::Candidate, ResourcePortFailure> FileResolver::walk_declared_path(
    const Components& base_directory, std::string_view declared) const {
  const ResourcePathVerdict verdict = resource_path_verdict(declared);
  if (verdict != ResourcePathVerdict::Accepted) {
    return std::unexpected(ResourcePortFailure::declared(verdict));
  }
  if (declared.find('\0') != std::string_view::npos) {
    return port_failure(ResourcePortFailureKind::InvalidPath);
  }
  Components full;
  std::string_view rest = declared;
  if (!declared.empty() && declared.front() == '/') {
    rest.remove_prefix(1);
  } else {
    full = base_directory;
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t slash = rest.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    const std::string_view segment = rest.substr(start, end - start);
    if (segment.empty()) return port_failure(ResourcePortFailureKind::InvalidPath);
    if (segment == "..") {
      if (!full.empty()) full.pop_back();
    } else if (segment != ".") {
      full.emplace_back(segment);
    }
    start = end + 1;
  }

  {
    std::shared_lock lock(roots_mutex_);
    for (const auto& root : roots_) {
      for (const Components& alias : root->aliases) {
        if (!is_prefix(alias, full)) continue;
        Components remainder(full.begin() + static_cast<std::ptrdiff_t>(alias.size()), full.end());
        if (remainder.empty())
          return std::unexpected(ResourcePortFailure::entry_of(EntryKind::Directory));
        QUELT_ASSIGN_OR_RETURN(UniqueFd handle, duplicate_handle(root->handle.get()));
        Components path = root->components;
        path.insert(path.end(), remainder.begin(), remainder.end());
        return Candidate{std::move(path), std::move(remainder), std::move(handle)};
      }
    }
  }
  // Outside every root: walk from the file system root, opened for this
  // resolution only.
  if (full.empty()) return std::unexpected(ResourcePortFailure::entry_of(EntryKind::Directory));
  QUELT_ASSIGN_OR_RETURN(UniqueFd top, open_root_directory("/"));
  return Candidate{full, full, std::move(top)};
}

std::expected<FileResolver::Candidate, ResourcePortFailure> FileResolver::candidate_for_name(
    std::string_view document_path, std::string_view name) const {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) {
    return port_failure(ResourcePortFailureKind::InvalidPath);
  }
  auto directory = directory_components(document_path);
  if (!directory) return port_failure(ResourcePortFailureKind::InvalidPath);
  Components full = std::move(*directory);
  full.emplace_back(name);
  std::shared_lock lock(roots_mutex_);
  const Root* best = nullptr;
  for (const auto& root : roots_) {
    if (is_prefix(root->components, full) &&
        (best == nullptr || root->components.size() > best->components.size())) {
      best = root.get();
    }
  }
  if (best == nullptr) return port_failure(ResourcePortFailureKind::OutsideRoots);
  QUELT_ASSIGN_OR_RETURN(UniqueFd handle, duplicate_handle(best->handle.get()));
  Components remainder(full.begin() + static_cast<std::ptrdiff_t>(best->components.size()),
                       full.end());
  return Candidate{std::move(full), std::move(remainder), std::move(handle)};
}

namespace {

struct WalkStep {
  UniqueFd handle;
  ProbedEntry probed;
};

// Opens the candidate's remainder below its root, one name at a time.
std::expected<OpenedFile, ResourcePortFailure> open_candidate(const Components& path,
                                                              const Components& remainder,
                                                              int root_handle) {
  if (remainder.empty())
    return std::unexpected(ResourcePortFailure::entry_of(EntryKind::Directory));
  std::vector<WalkStep> steps;
  int current = root_handle;
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    const std::string& name = remainder[i];
    const bool last = i + 1 == remainder.size();
    QUELT_ASSIGN_OR_RETURN(const ProbedEntry probed, probe_child(current, name));
    switch (probed.kind) {
      case ProbedKind::SymbolicLink:
        return std::unexpected(ResourcePortFailure::entry_of(EntryKind::SymbolicLink));
      case ProbedKind::Other:
        return std::unexpected(ResourcePortFailure::entry_of(EntryKind::Other));
      case ProbedKind::Regular:
        if (!last) return std::unexpected(ResourcePortFailure::entry_of(EntryKind::File));
        break;
      case ProbedKind::Directory:
        if (last) return std::unexpected(ResourcePortFailure::entry_of(EntryKind::Directory));
        break;
    }
    auto opened = last ? open_child_file(current, name) : open_child_directory(current, name);
    if (!opened) {
      auto again = probe_child(current, name);
      if (!again || *again != probed) return port_failure(ResourcePortFailureKind::Changed);
      return std::unexpected(opened.error());
    }
    QUELT_ASSIGN_OR_RETURN(const ProbedEntry identity, probe_handle(opened->get()));
    if (identity != probed) return port_failure(ResourcePortFailureKind::Changed);
    steps.push_back(WalkStep{std::move(*opened), probed});
    current = steps.back().handle.get();
  }
  // The chain must still lead to the same objects now that it is open.
  int parent = root_handle;
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    auto again = probe_child(parent, remainder[i]);
    if (!again || *again != steps[i].probed) return port_failure(ResourcePortFailureKind::Changed);
    parent = steps[i].handle.get();
  }
  return OpenedFile{std::move(steps.back().handle), steps.back().probed.identity,
                    join_path_components(path)};
}

}  // namespace

std::expected<ResourceResponse, ResourcePortFailure> FileResolver::read_with_change_detection(
    const Candidate& candidate, std::optional<std::string_view> expected,
    std::uint64_t limit) const {
  QUELT_ASSIGN_OR_RETURN(const OpenedFile first, open_candidate(candidate.path, candidate.remainder,
                                                                candidate.root_handle.get()));
  if (expected && first.name != *expected) return port_failure(ResourcePortFailureKind::Changed);
  QUELT_ASSIGN_OR_RETURN(std::string content, read_bounded(first.handle.get(), limit));
  auto second = open_candidate(candidate.path, candidate.remainder, candidate.root_handle.get());
  if (!second || second->name != first.name ||
      !content_still_equal(second->handle.get(), content)) {
    return port_failure(ResourcePortFailureKind::Changed);
  }
  ResourceResponse response;
  response.identity = first.identity;
  response.content = std::make_shared<const std::string>(std::move(content));
  response.name = first.name;
  response.location = first.name;
  return response;
}

std::expected<ResourceResponse, ResourcePortFailure> FileResolver::handle(
    const ResourceRequest& request) {
  auto base_directory = directory_components(request.base);
  if (!base_directory) return port_failure(ResourcePortFailureKind::InvalidPath);
  switch (request.operation) {
    case ResourceOperation::Resolve:
    case ResourceOperation::Stage:
    case ResourceOperation::Publish:
    case ResourceOperation::Cleanup:
      return port_failure(ResourcePortFailureKind::Rejected);
    case ResourceOperation::Locate: {
      QUELT_ASSIGN_OR_RETURN(const Candidate candidate,
                             walk_declared_path(*base_directory, request.path));
      QUELT_ASSIGN_OR_RETURN(
          const OpenedFile opened,
          open_candidate(candidate.path, candidate.remainder, candidate.root_handle.get()));
      if (request.expected && opened.name != *request.expected) {
        return port_failure(ResourcePortFailureKind::Changed);
      }
      ResourceResponse response;
      response.identity = opened.identity;
      response.name = opened.name;
      response.location = opened.name;
      return response;
    }
    case ResourceOperation::Read:
      break;
  }
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate,
                         walk_declared_path(*base_directory, request.path));
  return read_with_change_detection(candidate, request.expected,
                                    request.limit.value_or(UINT64_MAX));
}

std::expected<std::string, ResourceFailure> FileResolver::resolve_declared_resource(
    std::string_view document_path, std::string_view declared) {
  auto base_directory = directory_components(document_path);
  if (!base_directory)
    return std::unexpected(ResourceFailure::of(ResourceFailureKind::InvalidPath));
  const ResourcePathVerdict verdict = resource_path_verdict(declared);
  if (verdict != ResourcePathVerdict::Accepted) {
    return std::unexpected(resource_failure_from_port(ResourcePortFailure::declared(verdict)));
  }
  const std::size_t slash = declared.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? declared : declared.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    return std::unexpected(ResourceFailure::of(ResourceFailureKind::InvalidPath));
  }
  auto candidate = walk_declared_path(*base_directory, declared);
  if (!candidate) return std::unexpected(resource_failure_from_port(candidate.error()));
  return join_path_components(candidate->path);
}

std::expected<OpenedFile, ResourcePortFailure> FileResolver::resolve_and_open_file(
    std::string_view document_path, std::string_view name) {
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate, candidate_for_name(document_path, name));
  return open_candidate(candidate.path, candidate.remainder, candidate.root_handle.get());
}

std::expected<SharedBytes, ResourcePortFailure> FileResolver::open_resolved_source_file(
    std::string_view document_path, std::string_view name, std::uint64_t limit) {
  QUELT_ASSIGN_OR_RETURN(const Candidate candidate, candidate_for_name(document_path, name));
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         read_with_change_detection(candidate, std::nullopt, limit));
  return response.content;
}

}  // namespace quelt
