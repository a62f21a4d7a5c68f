// The engine's resource reading and YAML decoding behind the port through
// which inheritance loads parents, fragments, producer specifications and
// dictionary files: every such path is resolved and read as any other
// document of the entry is, under the reader's roots and rules (no link
// followed, regular files only, the document budget).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/project_source/resource_reader.h"
#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "core/inheritance/document_resolver_port.h"

namespace quelt {

// The decoder's refusal of a layer's text.
struct YamlLayerDecodeFault final : LayerDecodeFault {
  explicit YamlLayerDecodeFault(YamlDecodeFailure refused) : failure(std::move(refused)) {}
  YamlDecodeFailure failure;
};

class ReaderDocumentResolver final : public DocumentResolver {
 public:
  // The reader must outlive the resolver.
  explicit ReaderDocumentResolver(ResourceReader& reader) : reader_(reader) {}

  std::expected<std::string, FileResolveError> locate(std::optional<std::string_view> base,
                                                     std::string_view path) override;
  std::expected<SharedBytes, FileResolveError> read(std::optional<std::string_view> base,
                                                   std::string_view path) override;
  std::expected<DecodedLayer, SharedDecodeFault> decode(std::string_view text) override;

 private:
  ResourceReader& reader_;
};

}  // namespace quelt
