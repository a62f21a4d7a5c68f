/*
 * Reads the "quelt" field and notes where it stands. The location is worked out whether or not the
 * version is readable, so a bad version still has a place of its own, while an absent field
 * borrows the cursor's.
 */
#include "core/document_decoding/language_version_entry.h"

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document/language.h"
#include "core/document/document.h"

namespace quelt {

LanguageVersionEntry decode_language_version_entry(DecodeContext& context, PathRecorder& recorder,
                                                   const DecodeCursor& cursor) {
  const auto value = find_mapping_field(context.document, cursor.node, "quelt");
  if (!value) {
    record_decode_finding(context, "quelt", cursor.node, DecodeFindingKind::InvalidField);
    return LanguageVersionEntry{{}, cursor.located(), cursor.located()};
  }
  const DocumentNode& node = context.document.node(*value);
  std::string version;
  // Copied before it is parsed, so an unreadable text is still returned as written; a version that
  // is not empty is therefore not proof of a valid one.
  if (node.kind() == DocumentNodeKind::Text) version = std::string(node.text_value());
  // The kind is tested first, so a node that is not text is refused without parsing the empty
  // version.
  if (node.kind() != DocumentNodeKind::Text || !parse_language_minor_version(version)) {
    record_decode_finding(context, "quelt", *value, DecodeFindingKind::InvalidField);
  }
  const LocatedPath located =
      push_key_path_with_span(recorder, cursor.located(), "quelt", true, *value);
  return LanguageVersionEntry{std::move(version), located, located};
}

}  // namespace quelt
