/*
 * Reads single fields of a submission section out of a parsed document and notes what is wrong
 * with them. A caller locates a field under its mapping, which gives a FieldLocation and a
 * DecodePath, and hands both to a decode function that checks the node's kind and returns the
 * value with its location. Problems do not stop the decoding: they gather as findings in the
 * SubmissionDecodeContext, in the order met. An empty result alone does not tell an absent field
 * from a bad one; the findings do.
 */
#include "core/specification_submission_document/decode_primitives.h"

#include <algorithm>

#include "core/document/document.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Indexed by the number of a SubmissionField, so the order has to follow that enumeration: the
// field numbered 1 reads "id". Too many texts would not compile, but too few would leave empty
// strings at the end, so a new field needs its text at the matching place.
constexpr std::array<std::string_view, kSubmissionFieldCount> kSubmissionFieldTexts = {
    "columns",
    "id",
    "submission",
    "name",
    "type",
    "label",
    "has_no_data",
    "class",
    "subclass",
    "structure",
    "repeating",
    "reference_data",
    "domain",
    "comment",
    "core",
    "mandatory",
    "role",
    "data_type",
    "length",
    "significant_digits",
    "display_format",
    "codelist",
    "inventory_vocabulary",
    "origin",
    "method",
    "source",
    "description",
    "documents",
    "expression",
    "text",
    "context",
    "code",
    "document",
    "pages",
    "refs",
    "title",
    "value_level",
    "where",
    "origins",
    "standard"};

// The keys a column entry carries for other readers of the specification.
constexpr std::array<std::string_view, 3> kToleratedColumnKeys = {"metadata", "verifications",
                                                                  "derivation"};

// Returns a longer copy and leaves the given path as it was, so one parent path can serve all the
// fields and elements below it. A path that already holds kCapacity segments fails the check
// before anything is written past the array.
DecodePath push_segment(const DecodePath& path, const DecodePathSegment& segment) {
  QUELT_CHECK_LT(path.count, DecodePath::kCapacity, "decode path capacity");
  DecodePath longer = path;
  longer.segments[longer.count] = segment;
  ++longer.count;
  return longer;
}

// Null stands for a field that is absent. An index that is given has to be a node of this
// document, and the pointer is borrowed from it.
const DocumentNode* submission_node_at(const Document& document,
                                       std::optional<std::uint64_t> index) {
  if (!index) return nullptr;
  return &document.node(*index);
}

}  // namespace

// `at` throws for a number past the table instead of reading beyond it.
std::string_view submission_field_text(SubmissionField field) {
  return kSubmissionFieldTexts.at(static_cast<std::size_t>(field));
}

// An element of a sequence has no key: its value is the element's node, its container the list's
// node, and `field` names the field the element is decoded for.
FieldLocation element_location(std::uint64_t list, std::uint64_t element, SubmissionField field) {
  return FieldLocation{std::nullopt, element, list, field};
}

DecodePath push_field_segment(const DecodePath& path, SubmissionField field) {
  return push_segment(path, DecodePathSegment{DecodePathSegment::Kind::Field, field, 0});
}

// The field of a position segment is only a filler; render_decode_path does not read it.
DecodePath push_position_segment(const DecodePath& path, std::uint64_t position) {
  return push_segment(path, DecodePathSegment{DecodePathSegment::Kind::Position,
                                              SubmissionField::Columns, position});
}

// A dot goes before a field only when some text precedes it, and never before a position. The
// segments Columns, position 2, Name give "columns", then "columns[2]", then "columns[2].name". An
// empty path gives an empty text.
std::string render_decode_path(const DecodePath& path) {
  std::string text;
  for (std::uint64_t index = 0; index < path.count; ++index) {
    const DecodePathSegment& segment = path.segments[index];
    if (segment.kind == DecodePathSegment::Kind::Position) {
      text.append("[").append(std::to_string(segment.position)).append("]");
      continue;
    }
    if (!text.empty()) text.push_back('.');
    text.append(submission_field_text(segment.field));
  }
  return text;
}

// The words stand in the order of SubmissionDecodeFindingKind, so a new kind needs its word at the
// same place; `at` throws for a kind without one.
std::string_view submission_decode_finding_word(SubmissionDecodeFindingKind kind) {
  constexpr std::array<std::string_view, 11> kWords = {"missing_required_field",
                                                       "not_mapping",
                                                       "not_sequence",
                                                       "not_text",
                                                       "not_boolean",
                                                       "not_integer",
                                                       "key_not_text",
                                                       "unknown_key",
                                                       "empty_text",
                                                       "not_identifier",
                                                       "outside_vocabulary"};
  return kWords.at(static_cast<std::size_t>(kind));
}

// The ranges are spelled out so that the answer does not depend on the locale and takes ASCII
// only. "AE_1" and "_" pass, while "1AE" fails on its first character.
bool is_submission_identifier(std::string_view text) {
  if (text.empty()) return false;
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!letter(text.front())) return false;
  return std::ranges::all_of(text.substr(1),
                             [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The path gets the field's segment even when the field is absent, so a finding about a missing
// field still names it.
LocatedField locate_field(const Document& document, std::uint64_t mapping, const DecodePath& path,
                          SubmissionField field) {
  return LocatedField{find_field(document, mapping, field), push_field_segment(path, field)};
}

// The kind is not tested here, so the caller passes a node it knows to be a sequence. The span
// views the document's own items and must not outlive it.
std::span<const std::uint64_t> sequence_items(const Document& document, std::uint64_t sequence) {
  return document.node(sequence).items();
}

// An index past the last node, or a node that is not a mapping, gives the same answer as a mapping
// without the field: no key and no value. The container and field are filled in either way, which
// is what a missing-field finding needs.
FieldLocation find_field(const Document& document, std::uint64_t mapping, SubmissionField field) {
  FieldLocation location{std::nullopt, std::nullopt, mapping, field};
  if (mapping >= document.nodes().size()) return location;
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) return location;
  if (const MappingEntry* entry = find_text_entry(document, node, submission_field_text(field))) {
    location.key = entry->key;
    location.value = entry->value;
  }
  return location;
}

// `node` is the node the finding points at: the callers here pass the container when the field is
// missing, and the value's node when its content is wrong.
void record_field_finding(SubmissionDecodeContext& context, const FieldLocation& location,
                          const DecodePath& path, std::uint64_t node,
                          SubmissionDecodeFindingKind kind, FindingVocabulary vocabulary) {
  context.findings.push_back(SubmissionDecodeFinding{location.container, location.key, location,
                                                     path, node, kind, vocabulary});
}

// The result says only whether the value is a mapping. Bad keys are recorded one finding each and
// still give true, so a caller can go on to read the fields it knows. An absent value is a finding
// here, whether or not the caller thinks it optional.
bool check_mapping_keys(SubmissionDecodeContext& context, const FieldLocation& location,
                        const DecodePath& path, std::span<const SubmissionField> allowed,
                        bool tolerate_extra) {
  const DocumentNode* value = submission_node_at(context.document, location.value);
  if (value == nullptr) {
    record_field_finding(context, location, path, location.container,
                         SubmissionDecodeFindingKind::MissingRequiredField);
    return false;
  }
  if (value->kind() != DocumentNodeKind::Mapping) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotMapping);
    return false;
  }
  const std::uint64_t mapping = *location.value;
  for (const MappingEntry& entry : value->entries()) {
    const DocumentNode& key = context.document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text) {
      // A key that names no known field has no field location, so the finding carries none; the
      // path stays that of the mapping.
      context.findings.push_back(SubmissionDecodeFinding{mapping, entry.key, std::nullopt, path,
                                                         entry.key,
                                                         SubmissionDecodeFindingKind::KeyNotText});
      continue;
    }
    const std::string_view text = key.text_value();
    const bool known = std::ranges::any_of(
        allowed, [&](SubmissionField field) { return submission_field_text(field) == text; });
    if (known) continue;
    // With `tolerate_extra`, "metadata" is passed over; without it, the same key is an unknown key
    // unless `allowed` names it.
    if (tolerate_extra &&
        std::ranges::find(kToleratedColumnKeys, text) != kToleratedColumnKeys.end()) {
      continue;
    }
    context.findings.push_back(SubmissionDecodeFinding{mapping, entry.key, std::nullopt, path,
                                                       entry.value,
                                                       SubmissionDecodeFindingKind::UnknownKey});
  }
  return true;
}

// Tests presence, then kind, then form, and records at most one finding. An empty text is reported
// as not an identifier under Identifier, as empty under NonEmptyText, and is returned as a value
// under AnyText. An absent field that is not required gives none without a finding.
std::optional<SubmissionText> decode_text_field(SubmissionDecodeContext& context,
                                                const FieldLocation& location,
                                                const DecodePath& path, SubmissionTextForm form,
                                                bool required) {
  const DocumentNode* value = submission_node_at(context.document, location.value);
  if (value == nullptr) {
    if (required) {
      record_field_finding(context, location, path, location.container,
                           SubmissionDecodeFindingKind::MissingRequiredField);
    }
    return std::nullopt;
  }
  if (value->kind() != DocumentNodeKind::Text) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotText);
    return std::nullopt;
  }
  const std::string_view text = value->text_value();
  if (form == SubmissionTextForm::Identifier && !is_submission_identifier(text)) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotIdentifier);
    return std::nullopt;
  }
  if (form == SubmissionTextForm::NonEmptyText && text.empty()) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::EmptyText);
    return std::nullopt;
  }
  return SubmissionText{std::string(text), location};
}

// Returns the position of the text in `texts`, which callers can map to an enumerator: with the
// texts "a", "b", "c", the value "b" gives 1 and "B" is a finding, as case counts.
std::optional<std::size_t> decode_member_field(SubmissionDecodeContext& context,
                                               const FieldLocation& location,
                                               const DecodePath& path,
                                               std::span<const std::string_view> texts,
                                               FindingVocabulary vocabulary, bool required) {
  // AnyText lets an empty text through to the search, so it is reported as outside the vocabulary,
  // which the finding can then name.
  const auto text =
      decode_text_field(context, location, path, SubmissionTextForm::AnyText, required);
  // Nothing to record here: decode_text_field has already noted whatever was wrong.
  if (!text) return std::nullopt;
  const auto found = std::ranges::find(texts, std::string_view(text->value));
  if (found == texts.end()) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::OutsideVocabulary, vocabulary);
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - texts.begin());
}

// An absent field is never a finding here. A text node is one, even if it spells a boolean,
// because the node's kind decides and no text is converted.
std::optional<Located<bool>> decode_located_bool(SubmissionDecodeContext& context,
                                                 const FieldLocation& location,
                                                 const DecodePath& path) {
  const DocumentNode* value = submission_node_at(context.document, location.value);
  if (value == nullptr) return std::nullopt;
  if (value->kind() != DocumentNodeKind::Bool) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotBoolean);
    return std::nullopt;
  }
  return Located<bool>{value->bool_value(), location};
}

// The integer stays text, so no number type limits its size here; a caller that needs a range has
// to check it.
std::optional<SubmissionText> decode_integer_text_field(SubmissionDecodeContext& context,
                                                        const FieldLocation& location,
                                                        const DecodePath& path) {
  const DocumentNode* value = submission_node_at(context.document, location.value);
  if (value == nullptr) return std::nullopt;
  if (value->kind() != DocumentNodeKind::Integer) {
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotInteger);
    return std::nullopt;
  }
  return SubmissionText{std::string(value->integer_text()), location};
}

// The result follows the order of the document's entries, not that of `fields`. The node has to be
// a mapping already, as after check_mapping_keys returned true; another kind is an internal error,
// not a finding.
std::vector<FieldLocation> collect_declared_fields(const Document& document, std::uint64_t mapping,
                                                   std::span<const SubmissionField> fields) {
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) {
    internal_error("internal error: entered unreachable code: accepted mapping");
  }
  std::vector<FieldLocation> declared;
  for (const MappingEntry& entry : node.entries()) {
    const DocumentNode& key = document.node(entry.key);
    // Skipped without a finding, since check_mapping_keys is what reports keys that are not text.
    if (key.kind() != DocumentNodeKind::Text) continue;
    const auto named = std::ranges::find_if(fields, [&](SubmissionField field) {
      return submission_field_text(field) == key.text_value();
    });
    if (named == fields.end()) continue;
    declared.push_back(FieldLocation{entry.key, entry.value, mapping, *named});
  }
  return declared;
}

}  // namespace quelt
