// The YAML document decoder over arbitrary bytes: decoding the text, the
// events kept from it, and the events streamed as they are read all give the
// same document, positions and failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/document/document_equality.h"
#include "adapters/yaml_decode/yaml_reader.h"

namespace {

bool same(const std::expected<quelt::DecodedYamlDocument, quelt::YamlDecodeFailure>& left,
          const std::expected<quelt::DecodedYamlDocument, quelt::YamlDecodeFailure>& right) {
  if (left.has_value() != right.has_value()) return false;
  if (!left) return left.error() == right.error();
  return quelt::documents_equal(left->document, right->document) && left->positions == right->positions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = quelt::decode_yaml_document(text);
  quelt::YamlDocumentReader reader(text);
  const auto failure = quelt::read_yaml_text(text, quelt::kSpecBytesLimit, reader);
  const auto streamed = reader.finish();
  if (failure) {
    if (decoded.has_value() || decoded.error() != *failure) std::abort();
  } else if (!same(decoded, streamed)) {
    std::abort();
  }
  const auto events = quelt::parse_yaml_text(text);
  if (events && !same(decoded, quelt::decode_yaml_events(*events))) std::abort();
  if (decoded && decoded->positions.size() != decoded->document.nodes().size()) std::abort();
  return 0;
}
