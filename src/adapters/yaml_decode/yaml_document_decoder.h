// The one road from YAML text to a document tree.
//
// A decoded document is already admitted, carries one position per node,
// and every refusal comes back as a YamlDecodeFailure value. The accepted
// subset: ASCII text, one document, no anchors, aliases, tags or merge keys,
// scalar mapping keys without duplicates (compared by value, so `1` and
// `true` collide), nesting of at most 64 levels, and plain scalars typed by
// fixed core-schema rules; quoted and block scalars are always text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "adapters/yaml_decode/yaml_event.h"
#include "adapters/yaml_decode/yaml_events.h"
#include "adapters/yaml_decode/yaml_position.h"
#include "core/document/document.h"

namespace quelt {

struct DecodedYamlDocument {
  Document document;
  // positions[i] is where node i starts: its scalar, or its collection's
  // start event.
  std::vector<YamlPosition> positions;
};

std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(std::string_view text);

// The document of the events parse_yaml_text gave for a text, for a caller
// that reads the same events for its own view of the text.
std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_events(
    const YamlEvents& events);

// Builds a document from the events of a text as they are read (see
// read_yaml_text), so that the events need not be kept: a caller that reads
// the text for its own view too hands each event to both. `finish` gives
// what decode_yaml_events would give for the events taken.
class YamlDocumentReader final : public YamlEventSink {
 public:
  explicit YamlDocumentReader(std::string_view text);
  ~YamlDocumentReader();
  YamlDocumentReader(const YamlDocumentReader&) = delete;
  YamlDocumentReader& operator=(const YamlDocumentReader&) = delete;

  void take(const YamlEvent& event) override;
  std::expected<DecodedYamlDocument, YamlDecodeFailure> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same with `byte_limit` in place of the 8 MiB document budget, for a
// text that its caller derived from bytes already held to that budget.
std::expected<DecodedYamlDocument, YamlDecodeFailure> decode_yaml_document(
    std::string_view text, std::uint64_t byte_limit);

// The text of a scalar key as the duplicate-key message shows it: None,
// True, False, numbers and texts as they read, with tab, line feed, carriage
// return and backslash escaped and every character outside U+0020..U+007E
// written as \x, \u or \U with lower-case hexadecimal digits.
std::expected<std::string, YamlDecodeFailure> render_yaml_key_text(const DocumentNode& key);

}  // namespace quelt
