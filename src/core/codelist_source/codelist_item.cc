/*
 * Decodes one entry of a codelist's items into a record filled as far as the document permits.
 * Readers report trouble by appending to the context's findings, so the code compares the number
 * of findings before and after a read to tell a failed field from a good one.
 */
#include "core/codelist_source/codelist_item.h"

#include <string>

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document_decoding/scalar_readers.h"

namespace quelt {

namespace {

std::optional<std::string> optional_text_field(DecodeContext& context, std::uint64_t item,
                                               std::string_view key, const std::string& path) {
  const auto value = find_mapping_field(context.document, item, key);
  if (!value) return std::nullopt;
  // The context may already carry findings from earlier fields or items, so only growth during
  // this read marks the text as failed.
  const std::size_t before = context.findings.size();
  std::string text = require_text_node(context, *value, path);
  if (context.findings.size() != before) return std::nullopt;
  return text;
}

}  // namespace

CodelistItem decode_codelist_item(DecodeContext& context, PathRecorder& recorder,
                                  const LocatedPath& items, std::string_view codelist_path,
                                  std::uint64_t item, std::uint32_t position) {
  // With codelist path "codelists[0]" and position 2 this gives "codelists[0].items[2]", to which
  // each field adds its own suffix.
  const std::string item_path =
      std::string(codelist_path) + ".items[" + std::to_string(position) + "]";
  CodelistItem decoded;
  decoded.location = push_position_path(recorder, items, position, item);
  decoded.node = item;

  // A missing value is reported at the item, a value that does not decode at
  // the value.
  const std::string value_path = item_path + ".value";
  if (const auto value = require_mapping_field(context, item, "value", item_path)) {
    const std::size_t before = context.findings.size();
    OwnedCell cell = decode_scalar_value_node(context, *value, value_path);
    // The reader returns a cell even after a finding; without this guard that cell would pass for
    // a value written in the document.
    if (context.findings.size() == before) decoded.value = std::move(cell);
  }
  decoded.decode = optional_text_field(context, item, "decode", item_path + ".decode");
  if (const auto rank = find_mapping_field(context.document, item, "rank")) {
    decoded.rank = decode_integer_node(context, *rank, item_path + ".rank");
  }
  decoded.alias = optional_text_field(context, item, "alias", item_path + ".alias");
  decoded.extended = require_bool_field(context, item, "extended", item_path + ".extended");
  return decoded;
}

}  // namespace quelt
