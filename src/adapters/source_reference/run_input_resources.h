// The resource access of a specification run: inputs the host registered
// under their names are answered from the registry; every other input is
// located and read at its declared path through the entry's resource
// reader.
#pragma once

#include "adapters/source_reference/source_reference.h"
#include "core/specification_run/run_resources.h"

namespace quelt {

class ReaderRunResources final : public RunResourceAccess {
 public:
  // Both outlive the access; `registry` may be null.
  ReaderRunResources(ResourceReader& reader, const ResourceRegistry* registry)
      : reader_(reader), registry_(registry) {}

  std::optional<HostInput> host_input(std::string_view name) override;
  std::expected<void, FileResolveError> locate_input(const RunInputDeclaration& input) override;
  std::expected<SharedBytes, FileResolveError> read_input(const RunInputDeclaration& input) override;

 private:
  ResourceReader& reader_;
  const ResourceRegistry* registry_;
};

}  // namespace quelt
