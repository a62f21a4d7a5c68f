/*
 * Reads a text field and pairs it with the path and position of its key. Both public functions
 * look the key up themselves and hand the result to read_located_text, which records any finding
 * and pushes the segment; they differ only in what an absent key means.
 */
#include "core/document_decoding/located_text.h"

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"

namespace quelt {

namespace {

// The key becomes the path segment, while the path argument is only the spelling used in findings.
// A failed read still pushes the segment, so the returned empty text has a location.
LocatedText read_located_text(DecodeContext& context, PathRecorder& recorder,
                              const DecodeCursor& cursor, std::string_view key,
                              std::string_view path, std::optional<std::uint64_t> value) {
  std::string text;
  if (value) {
    text = require_text_node(context, *value, path);
  } else {
    record_decode_finding(context, path, cursor.node, DecodeFindingKind::InvalidField);
  }
  // The 0 stands in for a missing node and is never looked up, because the flag before it is false
  // in that case.
  const LocatedPath located = push_key_path_with_span(recorder, cursor.located(), key,
                                                      value.has_value(), value.value_or(0));
  return LocatedText{std::move(text), located.path, located.position};
}

}  // namespace

LocatedText decode_located_text_field(DecodeContext& context, PathRecorder& recorder,
                                      const DecodeCursor& cursor, std::string_view key,
                                      std::string_view path) {
  const auto value = find_mapping_field(context.document, cursor.node, key);
  return read_located_text(context, recorder, cursor, key, path, value);
}

std::optional<LocatedText> decode_optional_located_text_field(DecodeContext& context,
                                                              PathRecorder& recorder,
                                                              const DecodeCursor& cursor,
                                                              std::string_view key,
                                                              std::string_view path) {
  const auto value = find_mapping_field(context.document, cursor.node, key);
  // Leaving before read_located_text is what avoids both the finding and the segment. A key that
  // is present but not text goes on, and gives an empty text with a finding, not nullopt.
  if (!value) return std::nullopt;
  return read_located_text(context, recorder, cursor, key, path, value);
}

}  // namespace quelt
