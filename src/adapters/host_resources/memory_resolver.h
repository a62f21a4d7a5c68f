// A host resolver that keeps everything in memory: resources registered in
// advance under a (base, path) pair, outputs staged under generated keys, and
// outputs published under their target names. The self-test stands it in
// for the host, so that every operation of the port, including those the
// file system refuses, runs without touching a disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/resource/host_resolver.h"

namespace quelt {

// Something at a registered place that is not a readable file.
struct MemoryMissing {
  friend bool operator==(const MemoryMissing&, const MemoryMissing&) = default;
};
using MemoryMarker = std::variant<MemoryMissing, EntryKind>;

class MemoryResolver final : public HostResolver {
 public:
  // The pair now maps to a resource named `name` (replacing what it mapped
  // to), or to a marker.
  void register_resource(std::string base, std::string path, std::string name, SharedBytes content);
  void register_marker(std::string base, std::string path, MemoryMarker marker);

  // The bytes last published under `target`, if any.
  SharedBytes take_published_output(std::string_view target) const;

  // Looks resources up by their exact (base, path) pair, names a resolved
  // path "memory:" followed by it, stages under "stage:<n>:<target>", and
  // publishes and discards staged entries.
  std::expected<HostResponse, ResolverFailure> resolve_resource(
      const HostRequest& request) override;

 private:
  struct Resource {
    std::string name;
    SharedBytes content;
  };
  using Entry = std::variant<Resource, MemoryMarker>;
  struct Staged {
    std::string target;
    SharedBytes content;
  };

  mutable std::mutex resources_mutex_;
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> resources_;
  mutable std::mutex staged_mutex_;
  std::map<std::string, Staged, std::less<>> staged_;
  mutable std::mutex published_mutex_;
  std::map<std::string, SharedBytes, std::less<>> published_;
  std::atomic<std::uint64_t> stage_counter_{0};
};

}  // namespace quelt
