// The resource access of a specification run: tables handed in by input
// name (the outputs of producers run earlier in the same call) and inputs
// the host registered under their names are answered without reading;
// every other input is located and read at its declared path through the
// entry's resource reader.
#pragma once

#include "adapters/source_reference/source_reference.h"
#include "core/specification_run/run_resources_port.h"

namespace quelt {

class ReaderRunResources final : public RunResourceAccess {
 public:
  // All outlive the access; `registry` and `provided` may be null.
  ReaderRunResources(ResourceReader& reader, const ResourceRegistry* registry,
                     const ProvidedInputTables* provided = nullptr)
      : reader_(reader), registry_(registry), provided_(provided) {}

  std::optional<HostInput> host_input(std::string_view name) override;
  std::expected<void, FileResolveError> locate_input(const RunInputDeclaration& input) override;
  std::expected<InputBytes, FileResolveError> read_input(const RunInputDeclaration& input) override;

 private:
  ResourceReader& reader_;
  const ResourceRegistry* registry_;
  const ProvidedInputTables* provided_;
};

}  // namespace quelt
