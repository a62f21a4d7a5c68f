// The engine's side of the resource port: one provider, the base path that
// declared paths resolve against, and the record of every resource read.
//
// The record gives three guarantees: a resource read twice yields the same
// bytes, a resource that changed between reads is reported as changed
// instead of being read in two versions, and everything consumed can be
// listed and verified again. The record sits behind a mutex that is marked
// poisoned when an internal error ends a routine while it is held; a
// poisoned record refuses reads and verifications. The mutex is never held
// while the provider is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resource/resource_port.h"

namespace quelt {

struct HostRead {
  SharedBytes content;
  bool created = false;  // the read recorded a new resource
  // Where the resource was read from: the provider's location, else the
  // path joined to its base.
  std::string location;
};

struct ListedResource {
  std::string name;
  SharedBytes content;
};

// The first recorded resource that no longer verifies, with the path text
// that names it in messages.
struct RecordedResourceFailure {
  ResourcePortFailure failure;
  std::string path;
  friend bool operator==(const RecordedResourceFailure&, const RecordedResourceFailure&) = default;
};

class HostResources {
 public:
  explicit HostResources(std::shared_ptr<ResourceProvider> provider, std::string base = "/");
  HostResources(HostResources&&) noexcept;
  HostResources& operator=(HostResources&&) noexcept;
  ~HostResources();

  const std::string& base() const noexcept { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }
  const std::shared_ptr<ResourceProvider>& provider() const noexcept { return provider_; }

  // Reads a resource, or answers the recorded bytes of an earlier read of
  // the same (base, path, class) after verifying it again. Content longer
  // than `limit` is refused with its length before any of it is handed out.
  std::expected<HostRead, ResourcePortFailure> read(std::string_view base, std::string_view path,
                                                    ResourceClass resource_class,
                                                    std::uint64_t limit);

  // The provider's location of a resource, or the path joined to the base.
  std::expected<std::string, ResourcePortFailure> resolve_path(std::string_view base,
                                                               std::string_view path,
                                                               ResourceClass resource_class);

  // The number of recorded reads; `Rejected` when the record is poisoned.
  std::expected<std::size_t, ResourcePortFailure> recorded_count() const;

  // The recorded reads of a class (every class when absent), in order.
  std::vector<ListedResource> list(std::optional<ResourceClass> resource_class) const;

  // Verifies the first `count` recorded reads through the provider, in order.
  std::expected<void, RecordedResourceFailure> verify(std::size_t count);

 private:
  struct Record;
  std::shared_ptr<ResourceProvider> provider_;
  std::string base_;
  std::unique_ptr<Record> record_;
};

}  // namespace quelt
