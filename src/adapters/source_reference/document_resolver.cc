/*
 * Answers the inheritance port's three requests: locating a path, reading its bytes and decoding
 * its text. Locating and reading go through the reader, decoding works on the given text alone,
 * and failures are translated into the port's own error types.
 */
#include "adapters/source_reference/document_resolver.h"

#include <memory>
#include <utility>

#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace quelt {

std::expected<std::string, FileResolveError> ReaderDocumentResolver::locate(
    std::optional<std::string_view> base, std::string_view path) {
  // Without a base, the path is taken relative to the reader's base path.
  const std::string base_text(base ? *base : std::string_view(reader_.base_path()));
  ResourceRequest request;
  request.operation = ResourceOperation::Locate;
  request.resource_class = ResourceClass::Document;
  request.base = base_text;
  request.path = path;
  auto located = reader_.resources.provider()->handle(request);
  if (!located) return std::unexpected(file_resolve_error_of(located.error()));
  // A provider that reports no location is taken at the name it answered with.
  return located->location ? std::move(*located->location) : std::move(located->name);
}

std::expected<SharedBytes, FileResolveError> ReaderDocumentResolver::read(
    std::optional<std::string_view> base, std::string_view path) {
  auto read = read_document_bytes(reader_, base, path);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->content);
}

std::expected<DecodedLayer, SharedDecodeFault> ReaderDocumentResolver::decode(
    std::string_view text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded) {
    // YamlLayerDecodeFault derives from the port's fault type, so the whole YAML failure travels
    // behind a shared pointer to the base.
    return std::unexpected(
        std::make_shared<const YamlLayerDecodeFault>(std::move(decoded.error())));
  }
  DecodedLayer layer;
  layer.positions.reserve(decoded->positions.size());
  // Positions are copied one for one, so an index into the decoder's list stays valid in the
  // layer's.
  for (const YamlPosition& position : decoded->positions) {
    layer.positions.push_back(LayerTextPosition{position.offset, position.line, position.column});
  }
  layer.document = std::make_shared<const Document>(std::move(decoded->document));
  return layer;
}

}  // namespace quelt
