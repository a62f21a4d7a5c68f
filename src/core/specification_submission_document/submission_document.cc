/*
 * Decodes a specification's root mapping into its column list and its dataset section. The public
 * entry point first refuses a root that is no mapping and a column list over the limit, then walks
 * the root's pairs and hands each section to its decoder, which goes down through columns,
 * value-level entries and where conditions. The decoders share one context, and problems are added
 * to its findings while reading goes on, so one run can report many. A record is dropped when a
 * part it needs failed, but a single finding anywhere makes the entry point return the findings
 * instead of the document.
 */
#include "core/specification_submission_document/submission_document.h"

#include <array>
#include <utility>

#include "core/ast/specification_kinds.h"
#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/specification_submission_document/record_reader.h"

namespace quelt {
namespace {

using DocumentKey = SubmissionField;
using DocumentFindingKind = SubmissionDecodeFindingKind;

// Used just to list the declared keys. Other text keys at the root are passed over without a
// finding, unlike unknown keys inside the dataset section.
constexpr std::array kRootKeys = {DocumentKey::Submission, DocumentKey::Columns};
constexpr std::array kColumnEntryKeys = {DocumentKey::Name, DocumentKey::Type, DocumentKey::Label,
                                         DocumentKey::Submission};
// Serves both as the allowed keys of a column's section and as the fields listed in its
// `declared`. `value_level` is allowed here but decoded apart from the other fields.
constexpr std::array kColumnSubmissionKeys = {
    DocumentKey::Core,          DocumentKey::Mandatory, DocumentKey::Role,
    DocumentKey::DataType,      DocumentKey::Length,    DocumentKey::SignificantDigits,
    DocumentKey::DisplayFormat, DocumentKey::Codelist,  DocumentKey::InventoryVocabulary,
    DocumentKey::Origin,        DocumentKey::Origins,   DocumentKey::Method,
    DocumentKey::Comment,       DocumentKey::ValueLevel};
// An entry is flat: its id, where clause and label stand beside the metadata fields in one
// mapping. `value_level` is not among the keys, so an entry nested in an entry is reported as an
// unknown key.
constexpr std::array kValueEntryKeys = {DocumentKey::Id,
                                        DocumentKey::Where,
                                        DocumentKey::Label,
                                        DocumentKey::Core,
                                        DocumentKey::Mandatory,
                                        DocumentKey::Role,
                                        DocumentKey::DataType,
                                        DocumentKey::Length,
                                        DocumentKey::SignificantDigits,
                                        DocumentKey::DisplayFormat,
                                        DocumentKey::Codelist,
                                        DocumentKey::InventoryVocabulary,
                                        DocumentKey::Origin,
                                        DocumentKey::Origins,
                                        DocumentKey::Method,
                                        DocumentKey::Comment};
constexpr std::array kValueMetadataKeys = {
    DocumentKey::Core,          DocumentKey::Mandatory, DocumentKey::Role,
    DocumentKey::DataType,      DocumentKey::Length,    DocumentKey::SignificantDigits,
    DocumentKey::DisplayFormat, DocumentKey::Codelist,  DocumentKey::InventoryVocabulary,
    DocumentKey::Origin,        DocumentKey::Method,    DocumentKey::Comment};
constexpr std::array kDatasetKeys = {DocumentKey::HasNoData,     DocumentKey::Label,
                                     DocumentKey::Class,         DocumentKey::Subclass,
                                     DocumentKey::Structure,     DocumentKey::Repeating,
                                     DocumentKey::ReferenceData, DocumentKey::Domain,
                                     DocumentKey::Standard,      DocumentKey::Comment};

constexpr std::array<ColumnType, 5> kColumnTypes = {
    ColumnType::Str, ColumnType::Int, ColumnType::Float, ColumnType::Date, ColumnType::DateTime};

// Reads the type in two stages: the field must hold text, then the text must equal the word of one
// of the listed types. A missing or non-text value is recorded by the first stage, so the second
// adds a finding only for a text that matches none.
std::optional<Located<ColumnType>> decode_column_type(SubmissionDecodeContext& context,
                                                      const LocatedField& field) {
  const auto text =
      decode_text_field(context, field.location, field.path, SubmissionTextForm::AnyText, true);
  if (!text) return std::nullopt;
  for (const ColumnType type : kColumnTypes) {
    if (column_type_word(type) == text->value) return Located<ColumnType>{type, field.location};
  }
  // The vocabulary argument is left at None, as findings for column types carry no vocabulary
  // name. The value is present here, since a text was decoded from it.
  record_field_finding(context, field.location, field.path, *field.location.value,
                       DocumentFindingKind::OutsideVocabulary);
  return std::nullopt;
}

// A Boolean that is false when not written (located at the absent key).
std::optional<Located<bool>> decode_defaulted_bool(SubmissionDecodeContext& context,
                                                   const LocatedField& field) {
  // The location keeps the mapping but has no key or value, so a default can be told from a
  // written false. A written value that is no Boolean gives none instead of the default.
  if (!field.location.value) return Located<bool>{false, field.location};
  return decode_located_bool(context, field.location, field.path);
}

// One where condition, at its pair's position in the where mapping; none
// when any of its parts failed.
std::optional<SubmissionWhereCondition> decode_submission_where_condition(
    SubmissionDecodeContext& context, std::uint64_t where, const MappingEntry& pair,
    const DecodePath& path) {
  const Document& document = context.document;
  // The where column is the pair's key, so the key node is given as the value too; that lets the
  // text decoder check it like an ordinary field.
  const FieldLocation key_location{pair.key, pair.key, where, DocumentKey::Where};
  auto column =
      decode_text_field(context, key_location, path, SubmissionTextForm::Identifier, true);
  // Two kinds of absence are kept apart: the member None means no comparator was written, while an
  // empty optional means one was written but could not be read, which fails the condition.
  std::optional<WhereComparator> comparator = WhereComparator::None;
  // The pair's value is either the list of values itself or a mapping with "values" and an
  // optional "comparator". The short form is assumed first, and the mapping form replaces the node
  // below.
  std::uint64_t values = pair.value;
  const DocumentNode& value = document.node(pair.value);
  if (value.kind() == DocumentNodeKind::Mapping) {
    if (const auto written = find_text_key(document, value, "comparator")) {
      const DocumentNode& word = document.node(*written);
      // A comparator that is no text is treated like an unknown word, so both end as
      // OutsideVocabulary.
      comparator = word.kind() == DocumentNodeKind::Text
                       ? read_vocabulary<WhereComparator>(word.text_value())
                       : std::nullopt;
      if (!comparator) {
        const FieldLocation comparator_location{std::nullopt, *written, pair.value,
                                                DocumentKey::Where};
        record_field_finding(context, comparator_location, path, *written,
                             DocumentFindingKind::OutsideVocabulary);
      }
    }
    // A mapping without "values" leaves the mapping itself as the candidate, which then fails the
    // sequence test below and is reported as NotSequence.
    if (const auto listed = find_text_key(document, value, "values")) values = *listed;
  }
  const DocumentNode& values_node = document.node(values);
  if (values_node.kind() != DocumentNodeKind::Sequence) {
    const FieldLocation values_location{std::nullopt, values, where, DocumentKey::Where};
    record_field_finding(context, values_location, path, values, DocumentFindingKind::NotSequence);
    return std::nullopt;
  }
  std::vector<SubmissionText> decoded;
  decoded.reserve(values_node.items().size());
  // A bad value marks the condition as failed but does not stop the loop, so the later values are
  // checked too. An empty list passes and gives a condition with no values.
  bool complete = true;
  for (std::size_t position = 0; position < values_node.items().size(); ++position) {
    const FieldLocation element =
        element_location(values, values_node.items()[position], DocumentKey::Where);
    // The value's position is added after the condition's, so the third value of the first
    // condition ends in `where[0][2]`.
    auto text = decode_text_field(context, element, push_position_segment(path, position),
                                  SubmissionTextForm::NonEmptyText, true);
    if (text) {
      decoded.push_back(*std::move(text));
    } else {
      complete = false;
    }
  }
  // The column is tested only now, so that a bad where column does not hide problems in the
  // comparator or the values.
  if (!column || !comparator || !complete) return std::nullopt;
  return SubmissionWhereCondition{*std::move(column), std::move(decoded), *comparator};
}

// The where clause, or none when any condition failed.
std::optional<std::vector<SubmissionWhereCondition>> decode_where_clause(
    SubmissionDecodeContext& context, const LocatedField& where) {
  if (!where.location.value) {
    // There is no value node to point at, so the finding names the mapping that lacks the clause.
    record_field_finding(context, where.location, where.path, where.location.container,
                         DocumentFindingKind::MissingRequiredField);
    return std::nullopt;
  }
  const std::uint64_t mapping = *where.location.value;
  const DocumentNode& node = context.document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) {
    record_field_finding(context, where.location, where.path, mapping,
                         DocumentFindingKind::NotMapping);
    return std::nullopt;
  }
  std::vector<SubmissionWhereCondition> conditions;
  conditions.reserve(node.entries().size());
  // An empty where mapping gives an empty list of conditions, which is not the same as none: none
  // means that the clause was missing, was no mapping, or had a failed condition. One failed
  // condition drops the whole clause, as keeping the others would change what the entry tests.
  bool complete = true;
  for (std::size_t position = 0; position < node.entries().size(); ++position) {
    // The path takes the pair's position, not its key, because the key may itself be the part that
    // is no valid identifier.
    auto condition = decode_submission_where_condition(context, mapping, node.entries()[position],
                                                       push_position_segment(where.path, position));
    if (condition) {
      conditions.push_back(*std::move(condition));
    } else {
      complete = false;
    }
  }
  if (!complete) return std::nullopt;
  return conditions;
}

std::optional<SubmissionValue> decode_value_entry(SubmissionDecodeContext& context,
                                                  const FieldLocation& location,
                                                  const DecodePath& path) {
  // This must come before the value is dereferenced: it records a missing value or one that is no
  // mapping and returns false. Bad keys are recorded as well, but the entry is still decoded.
  if (!check_mapping_keys(context, location, path, kValueEntryKeys, false)) return std::nullopt;
  const std::uint64_t entry = *location.value;
  const SubmissionRecordReader reader{context, entry, path};
  auto id = reader.text(DocumentKey::Id, SubmissionTextForm::Identifier, true);
  auto where = decode_where_clause(context, reader.field(DocumentKey::Where));
  auto label = reader.text(DocumentKey::Label, SubmissionTextForm::NonEmptyText, false);
  // The metadata stands in the entry's own mapping, so the same location, node and path are passed
  // on with no further segment.
  SubmissionColumn metadata =
      decode_submission_column(context, location, entry, path, kValueMetadataKeys);
  // Only the id and the where clause are needed to build an entry. A bad label or metadata field
  // leaves its finding and an empty member.
  if (!id || !where) return std::nullopt;
  return SubmissionValue{location,         *std::move(id),      *std::move(where),
                         std::move(label), std::move(metadata), reader.declared(kValueEntryKeys)};
}

std::vector<SubmissionValue> decode_value_level(SubmissionDecodeContext& context,
                                                const SubmissionRecordReader& section) {
  const LocatedField list = section.field(DocumentKey::ValueLevel);
  // The list is optional, so its absence gives no entries and no finding.
  if (!list.location.value) return {};
  if (context.document.node(*list.location.value).kind() != DocumentNodeKind::Sequence) {
    record_field_finding(context, list.location, list.path, *list.location.value,
                         DocumentFindingKind::NotSequence);
    return {};
  }
  return decode_sequence_elements<SubmissionValue>(
      context.document, *list.location.value, DocumentKey::ValueLevel, list.path,
      [&](const FieldLocation& element, const DecodePath& element_path) {
        return decode_value_entry(context, element, element_path);
      });
}

// Needs a name and a type to give a record. The metadata stays empty both when `submission` is not
// written and when it is no mapping, but only the second leaves a finding.
std::optional<SubmissionColumnEntry> decode_column_entry(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  if (!check_mapping_keys(context, location, path, kColumnEntryKeys, true)) return std::nullopt;
  const std::uint64_t entry = *location.value;
  const SubmissionRecordReader reader{context, entry, path};
  auto name = reader.text(DocumentKey::Name, SubmissionTextForm::Identifier, true);
  auto type = decode_column_type(context, reader.field(DocumentKey::Type));
  auto label = reader.text(DocumentKey::Label, SubmissionTextForm::AnyText, false);
  const LocatedField submission = reader.field(DocumentKey::Submission);
  std::optional<SubmissionColumn> metadata;
  // Presence is tested first because the key check records a missing value as a problem, and a
  // column may do without a submission section.
  if (submission.location.value && check_mapping_keys(context, submission.location, submission.path,
                                                      kColumnSubmissionKeys, false)) {
    const std::uint64_t section = *submission.location.value;
    metadata = decode_submission_column(context, submission.location, section, submission.path,
                                        kColumnSubmissionKeys);
    // Filled in here and not in the shared metadata decoder, which also reads value-level entries.
    // The temporary reader refers to `submission.path`, which lives until the call is over.
    metadata->value_level =
        decode_value_level(context, SubmissionRecordReader{context, section, submission.path});
  }
  // Tested after all the reads, so a column without a valid name still has the problems in its
  // type, label and metadata recorded.
  if (!name || !type) return std::nullopt;
  return SubmissionColumnEntry{*std::move(name),
                               *type,
                               std::move(label),
                               std::move(metadata),
                               reader.declared(kColumnEntryKeys),
                               entry};
}

SubmissionColumnList decode_column_list(SubmissionDecodeContext& context, std::uint64_t root,
                                        std::uint64_t list) {
  const DecodePath path = push_field_segment(DecodePath{}, DocumentKey::Columns);
  const FieldLocation location = find_field(context.document, root, DocumentKey::Columns);
  // The caller passes the value of the first `columns` key. The location is looked up again here,
  // and the check makes sure that both mean the same node, or the elements would be reported under
  // the wrong place.
  QUELT_CHECK(location.value == list, "column list occurrence");
  return SubmissionColumnList{
      location, decode_sequence_elements<SubmissionColumnEntry>(
                    context.document, list, DocumentKey::Columns, path,
                    [&](const FieldLocation& element, const DecodePath& element_path) {
                      return decode_column_entry(context, element, element_path);
                    })};
}

// Reads the dataset's fields in a fixed order, which is also the order of their findings, and
// decides only at the end whether a dataset can be built.
std::optional<SubmissionDataset> decode_dataset_section(SubmissionDecodeContext& context,
                                                        std::uint64_t root) {
  const DecodePath path = push_field_segment(DecodePath{}, DocumentKey::Submission);
  const FieldLocation location = find_field(context.document, root, DocumentKey::Submission);
  if (!check_mapping_keys(context, location, path, kDatasetKeys, false)) return std::nullopt;
  const std::uint64_t section = *location.value;
  const SubmissionRecordReader reader{context, section, path};
  auto has_no_data = decode_defaulted_bool(context, reader.field(DocumentKey::HasNoData));
  auto label = reader.text(DocumentKey::Label, SubmissionTextForm::NonEmptyText, true);
  auto class_name =
      reader.member<DatasetClassName>(DocumentKey::Class, FindingVocabulary::DatasetClass, true);
  auto subclass = reader.member<DatasetSubclassName>(DocumentKey::Subclass,
                                                     FindingVocabulary::DatasetSubclass, false);
  auto structure = reader.text(DocumentKey::Structure, SubmissionTextForm::NonEmptyText, true);
  const LocatedField repeating_field = reader.field(DocumentKey::Repeating);
  // An absent Boolean gives no finding from its decoder, so the missing required field is recorded
  // here. The read below then gives none, which drops the dataset.
  if (!repeating_field.location.value) {
    record_field_finding(context, repeating_field.location, repeating_field.path, section,
                         DocumentFindingKind::MissingRequiredField);
  }
  auto repeating = reader.boolean(DocumentKey::Repeating);
  auto reference_data = decode_defaulted_bool(context, reader.field(DocumentKey::ReferenceData));
  auto domain = reader.text(DocumentKey::Domain, SubmissionTextForm::Identifier, false);
  auto standard = reader.text(DocumentKey::Standard, SubmissionTextForm::NonEmptyText, false);
  const LocatedField comment_field = reader.field(DocumentKey::Comment);
  auto comment = decode_submission_comment(context, comment_field.location, comment_field.path);
  // The two defaulted flags are empty only when written with a value that is no Boolean. The
  // subclass, domain, standard and comment are not tested: a bad one leaves a finding, and the
  // dataset is still built.
  if (!has_no_data || !label || !class_name || !structure || !repeating || !reference_data) {
    return std::nullopt;
  }
  return SubmissionDataset{
      location,          *has_no_data,          *std::move(label),  *class_name,
      subclass,          *std::move(structure), *repeating,         *reference_data,
      std::move(domain), std::move(standard),   std::move(comment), reader.declared(kDatasetKeys)};
}

}  // namespace

// The root must already be known to be a mapping; anything else is an internal error, not a
// finding. Sections are decoded as their keys are met, so findings follow the order of the root's
// pairs. The returned document may be partial, and the caller must look at the context's findings
// before using it.
SpecificationSubmissionDocument decode_submission_document(SubmissionDecodeContext& context,
                                                           std::uint64_t root) {
  const Document& document = context.document;
  const DocumentNode& root_node = document.node(root);
  if (root_node.kind() != DocumentNodeKind::Mapping) {
    internal_error("internal error: entered unreachable code: admitted root");
  }
  SpecificationSubmissionDocument decoded;
  decoded.root = root;
  for (const MappingEntry& pair : root_node.entries()) {
    const DocumentNode& key = document.node(pair.key);
    if (key.kind() != DocumentNodeKind::Text) {
      // The key node is named both as the key and as the node at fault. No field is given, because
      // the problem lies with the mapping's keys, and the path is empty, because the root has no
      // segments.
      context.findings.push_back(SubmissionDecodeFinding{
          root, pair.key, std::nullopt, DecodePath{}, pair.key, DocumentFindingKind::KeyNotText});
      continue;
    }
    if (key.text_value() == submission_field_text(DocumentKey::Columns)) {
      const FieldLocation location = find_field(document, root, DocumentKey::Columns);
      if (location.value != pair.value) continue;  // a later key of the same text
      // The shape is checked here because the column list decoder takes its node to be a sequence.
      // The dataset decoder checks its own section.
      if (document.node(pair.value).kind() != DocumentNodeKind::Sequence) {
        record_field_finding(context, location,
                             push_field_segment(DecodePath{}, DocumentKey::Columns), pair.value,
                             DocumentFindingKind::NotSequence);
        continue;
      }
      decoded.columns = decode_column_list(context, root, pair.value);
    } else if (key.text_value() == submission_field_text(DocumentKey::Submission)) {
      // The lookup finds the first `submission` key, so a later one is skipped and cannot
      // overwrite the section already decoded.
      if (find_field(document, root, DocumentKey::Submission).value != pair.value) continue;
      decoded.submission = decode_dataset_section(context, root);
    }
  }
  decoded.declared = collect_declared_fields(document, root, kRootKeys);
  return decoded;
}

// On failure the result holds a pointer to the document, so the document must outlive it.
std::expected<SpecificationSubmissionDocument, SubmissionDecodeFailure>
decode_specification_submission(const Document& document, std::uint64_t root) {
  // The range test comes first, so the node is fetched only for an index that exists.
  if (root >= document.nodes().size() || document.node(root).kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(
        SubmissionDecodeFailure{submission_decode_failure::RootNotMappingFailure{&document, root}});
  }
  const FieldLocation columns = find_field(document, root, DocumentKey::Columns);
  if (columns.value) {
    const DocumentNode& list = document.node(*columns.value);
    // The limit is tested before decoding, so an oversized list is refused without building
    // records or findings. A list of exactly the limit is accepted. A value that is no sequence
    // passes here and becomes a NotSequence finding in the walk.
    if (list.kind() == DocumentNodeKind::Sequence && list.items().size() > kSubmissionColumnLimit) {
      return std::unexpected(SubmissionDecodeFailure{
          submission_decode_failure::ColumnLimit{&document, list.items().size()}});
    }
  }
  SubmissionDecodeContext context(document);
  SpecificationSubmissionDocument decoded = decode_submission_document(context, root);
  // A returned document therefore had no findings at all; what was decoded beside a finding is
  // discarded.
  if (!context.findings.empty()) {
    return std::unexpected(SubmissionDecodeFailure{
        submission_decode_failure::Findings{&document, std::move(context.findings)}});
  }
  return decoded;
}

}  // namespace quelt
