// The layer every decoder of a specification's submission sections shares:
// the keys they know, where a decoded value stands in its document, the
// route of field names and list positions down the walk, and the problems
// met on the way, which are collected rather than raised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

class Document;

// The keys the decoders read; a member's position is its code.
enum class SubmissionField : std::uint8_t {
  Columns,
  Id,
  Submission,
  Name,
  Type,
  Label,
  HasNoData,
  Class,
  Subclass,
  Structure,
  Repeating,
  ReferenceData,
  Domain,
  Comment,
  Core,
  Mandatory,
  Role,
  DataType,
  Length,
  SignificantDigits,
  DisplayFormat,
  Codelist,
  InventoryVocabulary,
  Origin,
  Method,
  Source,
  Description,
  Documents,
  Expression,
  Text,
  Context,
  Code,
  Document,
  Pages,
  Refs,
  Title,
  ValueLevel,
  Where,
  Origins,
  Standard,
};
inline constexpr std::size_t kSubmissionFieldCount = 40;

// The key as a document writes it.
std::string_view submission_field_text(SubmissionField field);

// Where a field stands: its key and value nodes (both absent when the
// mapping has no such key; no key for a list element), the mapping searched
// or the sequence holding the element, and the field sought or the field
// holding the list.
struct FieldLocation {
  std::optional<std::uint64_t> key;
  std::optional<std::uint64_t> value;
  std::uint64_t container = 0;
  SubmissionField field = SubmissionField::Columns;
  friend bool operator==(const FieldLocation&, const FieldLocation&) = default;
};

// A decoded value with the place it was read from.
template <class T>
struct Located {
  T value{};
  FieldLocation location;
  friend bool operator==(const Located&, const Located&) = default;
};
using SubmissionText = Located<std::string>;

// The location of the element at `element` of the sequence `list`, which
// holds the field `field`.
FieldLocation element_location(std::uint64_t list, std::uint64_t element, SubmissionField field);

// One step of a decoding route: a field name or a list position (counted
// from 0); slots past the route's end are empty.
struct DecodePathSegment {
  enum class Kind : std::uint8_t { Empty, Field, Position };
  Kind kind = Kind::Empty;
  SubmissionField field = SubmissionField::Columns;
  std::uint64_t position = 0;
  friend bool operator==(const DecodePathSegment&, const DecodePathSegment&) = default;
};

// The route from the document root, held in place so that it is copied down
// the walk without allocating. Eleven segments hold the deepest route: a
// column's value-level entry's origin's document reference's page field.
struct DecodePath {
  static constexpr std::size_t kCapacity = 11;
  std::array<DecodePathSegment, kCapacity> segments{};
  std::uint64_t count = 0;
  friend bool operator==(const DecodePath&, const DecodePath&) = default;
};

// A copy of the path one segment longer; a route past the capacity is a
// broken invariant.
DecodePath push_field_segment(const DecodePath& path, SubmissionField field);
DecodePath push_position_segment(const DecodePath& path, std::uint64_t position);
// The route as text ("columns[3].submission.origins[0].type").
std::string render_decode_path(const DecodePath& path);

// The codes are fixed.
enum class SubmissionDecodeFindingKind : std::uint8_t {
  MissingRequiredField = 0,
  NotMapping = 1,
  NotSequence = 2,
  NotText = 3,
  NotBoolean = 4,
  NotInteger = 5,
  KeyNotText = 6,
  UnknownKey = 7,
  EmptyText = 8,
  NotIdentifier = 9,
  OutsideVocabulary = 10,
};
// "missing_required_field", "not_mapping", …, "outside_vocabulary".
std::string_view submission_decode_finding_word(SubmissionDecodeFindingKind kind);

// The vocabulary a text fell outside of; None for every other finding and
// for the column types and page reference types.
enum class FindingVocabulary : std::uint8_t {
  None = 0,
  CoreDesignation = 1,
  OriginType = 2,
  OriginSource = 3,
  MethodType = 4,
  DataType = 5,
  DatasetClass = 6,
  DatasetSubclass = 7,
};

struct SubmissionDecodeFinding {
  std::uint64_t container = 0;
  std::optional<std::uint64_t> key;
  // Absent for a problem with a mapping's keys.
  std::optional<FieldLocation> field;
  DecodePath path;
  // The value of the wrong shape, the key outside the set (its value), the
  // key that is no text, or the container missing a required field.
  std::uint64_t node = 0;
  SubmissionDecodeFindingKind kind = SubmissionDecodeFindingKind::MissingRequiredField;
  FindingVocabulary vocabulary = FindingVocabulary::None;
  friend bool operator==(const SubmissionDecodeFinding&, const SubmissionDecodeFinding&) = default;
};

// One decoding of one document: the document read and the findings so far,
// in the order they were met.
struct SubmissionDecodeContext {
  explicit SubmissionDecodeContext(const Document& decoded) : document(decoded) {}
  const Document& document;
  std::vector<SubmissionDecodeFinding> findings;
};

enum class SubmissionTextForm : std::uint8_t { AnyText = 0, NonEmptyText = 1, Identifier = 2 };

// ASCII: a letter or "_", then letters, digits or "_".
bool is_submission_identifier(std::string_view text);

// The field in the mapping: the first pair whose key is the field's text. A
// node that is no mapping, or lies beyond the document, has no fields.
FieldLocation find_field(const Document& document, std::uint64_t mapping, SubmissionField field);

// Whether the located value is a mapping; records a missing value, a value
// that is no mapping, keys that are no text and keys outside the allowed
// fields (with `tolerate_extra`, "metadata", "verifications" and
// "derivation" pass too).
bool check_mapping_keys(SubmissionDecodeContext& context, const FieldLocation& location,
                        const DecodePath& path, std::span<const SubmissionField> allowed,
                        bool tolerate_extra);

// The located text in the given form; every problem is a finding and none.
// An absent field is a finding only when required.
std::optional<SubmissionText> decode_text_field(SubmissionDecodeContext& context,
                                                const FieldLocation& location,
                                                const DecodePath& path, SubmissionTextForm form,
                                                bool required);

// The position of the located text in a closed table; absent (a finding
// when required), not text, or no member (OutsideVocabulary naming
// `vocabulary`) give none.
std::optional<std::size_t> decode_member_field(SubmissionDecodeContext& context,
                                               const FieldLocation& location,
                                               const DecodePath& path,
                                               std::span<const std::string_view> texts,
                                               FindingVocabulary vocabulary, bool required);

// A Boolean; absent gives none with no finding, another kind NotBoolean.
std::optional<Located<bool>> decode_located_bool(SubmissionDecodeContext& context,
                                                 const FieldLocation& location,
                                                 const DecodePath& path);

// An integer's canonical text; absent gives none, another kind NotInteger.
std::optional<SubmissionText> decode_integer_text_field(SubmissionDecodeContext& context,
                                                        const FieldLocation& location,
                                                        const DecodePath& path);

// A field looked up in a mapping, with the route to it.
struct LocatedField {
  FieldLocation location;
  DecodePath path;
};
// The field in the mapping, under the mapping's path.
LocatedField locate_field(const Document& document, std::uint64_t mapping, const DecodePath& path,
                          SubmissionField field);

// The member of a closed vocabulary the located field names, as
// decode_member_field reads it.
template <class Member, class Table>
std::optional<Located<Member>> decode_vocabulary_field(SubmissionDecodeContext& context,
                                                       const LocatedField& field,
                                                       const Table& texts,
                                                       FindingVocabulary vocabulary,
                                                       bool required) {
  const auto position =
      decode_member_field(context, field.location, field.path, texts, vocabulary, required);
  if (!position) return std::nullopt;
  return Located<Member>{static_cast<Member>(*position), field.location};
}

// The item indices of a sequence node.
std::span<const std::uint64_t> sequence_items(const Document& document, std::uint64_t sequence);

// Each element of the sequence `list` (whose elements stand for `field`)
// decoded under the path with its position; elements that decode to nothing
// are left out, and later positions still count them.
template <class Record, class Decode>
std::vector<Record> decode_sequence_elements(const Document& document, std::uint64_t list,
                                             SubmissionField field, const DecodePath& path,
                                             Decode&& decode) {
  const std::span<const std::uint64_t> items = sequence_items(document, list);
  std::vector<Record> decoded;
  decoded.reserve(items.size());
  for (std::size_t position = 0; position < items.size(); ++position) {
    if (auto record = decode(element_location(list, items[position], field),
                             push_position_segment(path, position))) {
      decoded.push_back(*std::move(record));
    }
  }
  return decoded;
}

// Records one finding about the located field.
void record_field_finding(SubmissionDecodeContext& context, const FieldLocation& location,
                          const DecodePath& path, std::uint64_t node,
                          SubmissionDecodeFindingKind kind,
                          FindingVocabulary vocabulary = FindingVocabulary::None);

// The locations of the mapping's keys that name one of the fields, in
// document order; the node must be a mapping.
std::vector<FieldLocation> collect_declared_fields(const Document& document, std::uint64_t mapping,
                                                   std::span<const SubmissionField> fields);

}  // namespace quelt
