/*
 * Answers each operation of the resource port from three maps, each behind its own mutex.
 * Registered entries serve Locate and Read. Stage files bytes under a fresh key, which the caller
 * hands back as `expected` to Publish or Cleanup; Publish moves the entry on to the published
 * outputs, where take_published_output finds it. No two of the mutexes are held at once, so they
 * need no locking order.
 */
#include "adapters/host_resources/memory_resolver.h"

#include "core/resource/resource_path.h"

namespace quelt {

namespace {

std::unexpected<ResolverFailure> memory_failure(ResourceFailureKind kind) {
  return std::unexpected(resolver_failure_of(ResourceFailure::of(kind)));
}

}  // namespace

void MemoryResolver::register_resource(std::string base, std::string path, std::string name,
                                       SharedBytes content) {
  std::lock_guard lock(resources_mutex_);
  resources_.insert_or_assign({std::move(base), std::move(path)},
                              Entry{Resource{std::move(name), std::move(content)}});
}

void MemoryResolver::register_marker(std::string base, std::string path, MemoryMarker marker) {
  std::lock_guard lock(resources_mutex_);
  resources_.insert_or_assign({std::move(base), std::move(path)}, Entry{marker});
}

// Leaves the output in place, so a second call finds it again. Null means nothing was published
// under `target`, since Stage refuses absent content.
SharedBytes MemoryResolver::take_published_output(std::string_view target) const {
  std::lock_guard lock(published_mutex_);
  const auto found = published_.find(target);
  return found == published_.end() ? nullptr : found->second;
}

std::expected<HostResponse, ResolverFailure> MemoryResolver::resolve_resource(
    const HostRequest& request) {
  switch (request.operation) {
    case ResourceOperation::Cleanup: {
      if (!request.expected) return memory_failure(ResourceFailureKind::Rejected);
      {
        std::lock_guard lock(staged_mutex_);
        // An unknown key is not an error, so Cleanup may be repeated or follow a Publish that
        // already took the entry out.
        if (const auto found = staged_.find(*request.expected); found != staged_.end()) {
          staged_.erase(found);
        }
      }
      return HostResponse{std::string(*request.expected), nullptr, nullptr};
    }
    case ResourceOperation::Resolve: {
      // The registered entries are not consulted: a path resolves here even if nothing is
      // registered under it.
      auto joined = join_resource_path(request.base, request.path);
      if (!joined) return memory_failure(ResourceFailureKind::Rejected);
      return HostResponse{"memory:" + *joined, nullptr, nullptr};
    }
    case ResourceOperation::Stage: {
      if (!request.expected || !request.content) {
        return memory_failure(ResourceFailureKind::Rejected);
      }
      // The number keeps two stagings of one target apart: the first two for "out" get
      // "stage:0:out" and "stage:1:out".
      const std::uint64_t number = stage_counter_.fetch_add(1);
      std::string key = "stage:" + std::to_string(number) + ":" + std::string(*request.expected);
      std::lock_guard lock(staged_mutex_);
      if (!staged_.try_emplace(key, Staged{std::string(*request.expected), request.content})
               .second) {
        return memory_failure(ResourceFailureKind::Publication);
      }
      return HostResponse{std::move(key), nullptr, nullptr};
    }
    case ResourceOperation::Publish: {
      if (!request.expected) return memory_failure(ResourceFailureKind::Rejected);
      Staged staged;
      {
        std::lock_guard lock(staged_mutex_);
        const auto found = staged_.find(*request.expected);
        if (found == staged_.end()) return memory_failure(ResourceFailureKind::Publication);
        // The entry leaves the staged map before it is published, so a key publishes once and a
        // second Publish with it fails. Until the insertion below, the bytes are in neither map.
        staged = std::move(found->second);
        staged_.erase(found);
      }
      std::lock_guard lock(published_mutex_);
      published_.insert_or_assign(staged.target, staged.content);
      return HostResponse{std::move(staged.target), nullptr, nullptr};
    }
    case ResourceOperation::Locate:
    case ResourceOperation::Read:
      break;
  }
  // Locate, read, and any operation the port does not number.
  Resource resource;
  {
    std::lock_guard lock(resources_mutex_);
    const auto found =
        resources_.find(std::pair<std::string, std::string>(request.base, request.path));
    if (found == resources_.end()) return memory_failure(ResourceFailureKind::Missing);
    // MemoryMissing fails exactly as an unregistered pair does; an EntryKind travels in the
    // failure.
    if (const auto* marker = std::get_if<MemoryMarker>(&found->second)) {
      if (const auto* kind = std::get_if<EntryKind>(marker)) {
        return std::unexpected(resolver_failure_of(ResourceFailure::entry_of(*kind)));
      }
      return memory_failure(ResourceFailureKind::Missing);
    }
    // A copy, so the moves into the response below leave the registered entry whole.
    resource = std::get<Resource>(found->second);
  }
  // Only names are compared: a pair registered again under another name fails as Changed for a
  // caller expecting the old one.
  if (request.expected && resource.name != *request.expected) {
    return memory_failure(ResourceFailureKind::Changed);
  }
  if (request.operation == ResourceOperation::Locate) {
    return HostResponse{std::move(resource.name), nullptr, nullptr};
  }
  return HostResponse{std::move(resource.name), std::move(resource.content), nullptr};
}

}  // namespace quelt
