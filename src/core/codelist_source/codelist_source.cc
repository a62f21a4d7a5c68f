/*
 * Turns a source mapping into records: the optional standard first, then the codelists with their
 * items and external dictionaries. Each level finds its key, pushes a path segment for it and
 * decodes the children beneath that segment, so locations nest as the document does. One context
 * collects the findings and one recorder the paths for the whole pass. A record comes back even
 * when something in it failed, so the caller has to look at the findings before relying on the
 * result.
 */
#include "core/codelist_source/codelist_source.h"

#include <string>

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document/document.h"

namespace quelt {

namespace {

// An absent "standard" key gives no finding and pushes no segment. The finding paths are fixed
// texts because a source has at most one standard.
std::optional<TerminologyStandard> decode_standard(DecodeContext& context, PathRecorder& recorder,
                                                   const DecodeCursor& cursor) {
  const auto value = find_mapping_field(context.document, cursor.node, "standard");
  if (!value) return std::nullopt;
  const LocatedPath location =
      push_key_path_with_span(recorder, cursor.located(), "standard", true, *value);
  const DecodeCursor standard = cursor_at(*value, location);
  TerminologyStandard decoded;
  decoded.name = decode_located_text_field(context, recorder, standard, "name", "standard.name");
  decoded.publishing_set = decode_located_text_field(context, recorder, standard, "publishing_set",
                                                     "standard.publishing_set");
  decoded.version =
      decode_located_text_field(context, recorder, standard, "version", "standard.version");
  decoded.location = location;
  return decoded;
}

// The words are matched exactly, so "Text" or "double" is recorded as invalid. The Text returned
// then only fills the record; the finding is what tells it from a declared "text".
CodelistDataType decode_data_type(DecodeContext& context, std::uint64_t codelist,
                                  const std::string& path) {
  const std::string word = require_text_field(context, codelist, "data_type", path);
  if (word == "text") return CodelistDataType::Text;
  if (word == "integer") return CodelistDataType::Integer;
  if (word == "float") return CodelistDataType::Float;
  record_decode_finding(context, path, codelist, DecodeFindingKind::InvalidField);
  return CodelistDataType::Text;
}

// Three outcomes stay apart: no key gives nullopt, an empty sequence gives an empty list, and a
// value of another kind gives an empty list plus a finding. The record thus still shows that the
// key was written.
std::optional<CodelistItemList> decode_items(DecodeContext& context, PathRecorder& recorder,
                                             const DecodeCursor& codelist,
                                             const std::string& codelist_path) {
  const auto value = find_mapping_field(context.document, codelist.node, "items");
  if (!value) return std::nullopt;
  CodelistItemList list;
  // Pushed before the kind is checked, so that a malformed list has a location too, and before the
  // loop, which hangs each item's position under it.
  list.location = push_key_path_with_span(recorder, codelist.located(), "items", true, *value);
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_decode_finding(context, codelist_path + ".items", *value,
                          DecodeFindingKind::InvalidField);
    return list;
  }
  const auto items = node.items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    list.items.push_back(decode_codelist_item(context, recorder, list.location, codelist_path,
                                              items[index], list_position(index)));
  }
  return list;
}

std::optional<ExternalDictionary> decode_external(DecodeContext& context, PathRecorder& recorder,
                                                  const DecodeCursor& codelist,
                                                  const std::string& codelist_path) {
  const auto value = find_mapping_field(context.document, codelist.node, "external");
  if (!value) return std::nullopt;
  const LocatedPath location =
      push_key_path_with_span(recorder, codelist.located(), "external", true, *value);
  const DecodeCursor external = cursor_at(*value, location);
  // The prefix ends in a dot so that field names can be appended directly: for the first codelist
  // the version is reported at "codelists[0].external.version".
  const std::string prefix = codelist_path + ".external.";
  ExternalDictionary decoded;
  decoded.dictionary =
      decode_located_text_field(context, recorder, external, "dictionary", prefix + "dictionary");
  decoded.version =
      decode_located_text_field(context, recorder, external, "version", prefix + "version");
  decoded.href =
      decode_optional_located_text_field(context, recorder, external, "href", prefix + "href");
  decoded.location = location;
  return decoded;
}

// The place of a codelist is kept in two forms: `path` is the text that findings carry, while the
// cursor holds the pushed segment under which the located fields record theirs. Both are built
// from the same position, so a change to one needs the same change to the other.
Codelist decode_codelist(DecodeContext& context, PathRecorder& recorder,
                         const LocatedPath& codelists, std::uint64_t item, std::uint32_t position) {
  const std::string path = "codelists[" + std::to_string(position) + "]";
  const DecodeCursor cursor =
      cursor_at(item, push_position_path(recorder, codelists, position, item));
  Codelist codelist;
  codelist.id = decode_located_text_field(context, recorder, cursor, "id", path + ".id");
  codelist.name = decode_located_text_field(context, recorder, cursor, "name", path + ".name");
  // Read from the node rather than through the cursor, as the record keeps no location for the
  // data type or the extensible flag.
  codelist.data_type = decode_data_type(context, item, path + ".data_type");
  codelist.extensible = require_bool_field(context, item, "extensible", path + ".extensible");
  codelist.alias =
      decode_optional_located_text_field(context, recorder, cursor, "alias", path + ".alias");
  codelist.format_name = decode_optional_located_text_field(context, recorder, cursor,
                                                            "format_name", path + ".format_name");
  // Items and external dictionary are read independently of each other. A codelist with both or
  // with neither gets no finding for that here; check_codelist_terminology reports it as
  // ItemsAndExternal.
  codelist.items = decode_items(context, recorder, cursor, path);
  codelist.external = decode_external(context, recorder, cursor, path);
  codelist.location = cursor.located();
  return codelist;
}

}  // namespace

CodelistSource decode_codelist_document(DecodeContext& context, PathRecorder& recorder,
                                        const DecodeCursor& cursor) {
  CodelistSource source;
  source.standard = decode_standard(context, recorder, cursor);

  const auto value = find_mapping_field(context.document, cursor.node, "codelists");
  // Done before the key's absence is handled, so codelists_location is set on each return path.
  // Without the key, the flag is false and 0 merely fills the node argument.
  source.codelists_location = push_key_path_with_span(recorder, cursor.located(), "codelists",
                                                      value.has_value(), value.value_or(0));
  if (!value) {
    // With no value node to point at, the finding goes to the enclosing mapping; a value of the
    // wrong kind is reported at the value itself.
    record_decode_finding(context, "codelists", cursor.node, DecodeFindingKind::InvalidField);
    return source;
  }
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_decode_finding(context, "codelists", *value, DecodeFindingKind::InvalidField);
    return source;
  }
  const auto items = node.items();
  // An empty sequence passes without a finding and leaves the source with no codelists.
  for (std::size_t index = 0; index < items.size(); ++index) {
    source.codelists.push_back(decode_codelist(context, recorder, source.codelists_location,
                                               items[index], list_position(index)));
  }
  return source;
}

}  // namespace quelt
