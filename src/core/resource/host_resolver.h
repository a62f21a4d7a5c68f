// What the host implements to stand in for the file system: a resolver that
// locates, reads, names, stages, publishes and discards resources of its own.
// The engine reaches it only through an adapter that makes it a
// ResourceProvider: the adapter drops the byte limit (the engine checks the
// length of what comes back itself) and the failure messages.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/resource/resource_port.h"

namespace quelt {

struct HostRequest {
  ResourceOperation operation = ResourceOperation::Read;
  ResourceClass resource_class = ResourceClass::Document;
  std::string_view base;
  std::string_view path;
  std::optional<std::string_view> expected;
  SharedBytes content;  // `Stage` only
};

struct HostResponse {
  std::string name;
  SharedBytes content;
  std::shared_ptr<const ColumnTable> table;
};

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // A failure carries one of the port's code texts; any other code is taken
  // as "rejected".
  virtual std::expected<HostResponse, ResolverFailure> resolve_resource(
      const HostRequest& request) = 0;
};

}  // namespace quelt
