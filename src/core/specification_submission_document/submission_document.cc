#include "core/specification_submission_document/submission_document.h"

#include <array>
#include <utility>

#include "core/ast/specification.h"
#include "core/document/document.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

using F = SubmissionField;
using FindingKind = SubmissionDecodeFindingKind;

constexpr std::array kRootKeys = {F::Submission, F::Columns};
constexpr std::array kColumnEntryKeys = {F::Name, F::Type, F::Label, F::Submission};
constexpr std::array kColumnSubmissionKeys = {
    F::Core,          F::Mandatory, F::Role,
    F::DataType,      F::Length,    F::SignificantDigits,
    F::DisplayFormat, F::Codelist,  F::InventoryVocabulary,
    F::Origin,        F::Origins,   F::Method,
    F::Comment,       F::ValueLevel};
constexpr std::array kValueEntryKeys = {F::Id,
                                        F::Where,
                                        F::Label,
                                        F::Core,
                                        F::Mandatory,
                                        F::Role,
                                        F::DataType,
                                        F::Length,
                                        F::SignificantDigits,
                                        F::DisplayFormat,
                                        F::Codelist,
                                        F::InventoryVocabulary,
                                        F::Origin,
                                        F::Origins,
                                        F::Method,
                                        F::Comment};
constexpr std::array kValueMetadataKeys = {F::Core,          F::Mandatory, F::Role,
                                           F::DataType,      F::Length,    F::SignificantDigits,
                                           F::DisplayFormat, F::Codelist,  F::InventoryVocabulary,
                                           F::Origin,        F::Method,    F::Comment};
constexpr std::array kDatasetKeys = {F::HasNoData, F::Label,     F::Class,         F::Subclass,
                                     F::Structure, F::Repeating, F::ReferenceData, F::Domain,
                                     F::Standard,  F::Comment};

constexpr std::array<ColumnType, 5> kColumnTypes = {
    ColumnType::Str, ColumnType::Int, ColumnType::Float, ColumnType::Date, ColumnType::DateTime};

struct Field {
  FieldLocation location;
  DecodePath path;
};
Field field_of(const SubmissionDecodeContext& context, std::uint64_t mapping,
               const DecodePath& path, SubmissionField field) {
  return Field{find_field(context.document, mapping, field), push_field_segment(path, field)};
}

std::optional<SubmissionText> read_text(SubmissionDecodeContext& context, const Field& field,
                                        SubmissionTextForm form, bool required) {
  return decode_text_field(context, field.location, field.path, form, required);
}

std::optional<Located<ColumnType>> decode_column_type(SubmissionDecodeContext& context,
                                                      const Field& field) {
  const auto text = read_text(context, field, SubmissionTextForm::AnyText, true);
  if (!text) return std::nullopt;
  for (const ColumnType type : kColumnTypes) {
    if (column_type_word(type) == text->value) return Located<ColumnType>{type, field.location};
  }
  record_field_finding(context, field.location, field.path, *field.location.value,
                       FindingKind::OutsideVocabulary);
  return std::nullopt;
}

template <class Member>
std::optional<Located<Member>> decode_member(SubmissionDecodeContext& context, const Field& field,
                                             FindingVocabulary vocabulary, bool required) {
  const auto position = decode_member_field(context, field.location, field.path,
                                            vocabulary_texts<Member>, vocabulary, required);
  if (!position) return std::nullopt;
  return Located<Member>{static_cast<Member>(*position), field.location};
}

// A Boolean that is false when not written (located at the absent key).
std::optional<Located<bool>> decode_defaulted_bool(SubmissionDecodeContext& context,
                                                   const Field& field) {
  if (!field.location.value) return Located<bool>{false, field.location};
  return decode_bool_field(context, field.location, field.path);
}

// One where condition, at its pair's position in the where mapping; none
// when any of its parts failed.
std::optional<SubmissionWhereCondition> decode_submission_where_condition(
    SubmissionDecodeContext& context, std::uint64_t where, const MappingEntry& pair,
    const DecodePath& path) {
  const Document& document = context.document;
  const FieldLocation key_location{pair.key, pair.key, where, F::Where};
  auto column =
      decode_text_field(context, key_location, path, SubmissionTextForm::Identifier, true);
  std::optional<WhereComparator> comparator = WhereComparator::None;
  std::uint64_t values = pair.value;
  const DocumentNode& value = document.node(pair.value);
  if (value.kind() == DocumentNodeKind::Mapping) {
    if (const auto written = find_text_key(document, value, "comparator")) {
      const DocumentNode& word = document.node(*written);
      comparator = word.kind() == DocumentNodeKind::Text
                       ? read_vocabulary<WhereComparator>(word.text_value())
                       : std::nullopt;
      if (!comparator) {
        const FieldLocation comparator_location{std::nullopt, *written, pair.value, F::Where};
        record_field_finding(context, comparator_location, path, *written,
                             FindingKind::OutsideVocabulary);
      }
    }
    if (const auto listed = find_text_key(document, value, "values")) values = *listed;
  }
  const DocumentNode& values_node = document.node(values);
  if (values_node.kind() != DocumentNodeKind::Sequence) {
    const FieldLocation values_location{std::nullopt, values, where, F::Where};
    record_field_finding(context, values_location, path, values, FindingKind::NotSequence);
    return std::nullopt;
  }
  std::vector<SubmissionText> decoded;
  decoded.reserve(values_node.items().size());
  bool complete = true;
  for (std::size_t position = 0; position < values_node.items().size(); ++position) {
    const FieldLocation element = element_location(values, values_node.items()[position], F::Where);
    auto text = decode_text_field(context, element, push_position_segment(path, position),
                                  SubmissionTextForm::NonEmptyText, true);
    if (text) {
      decoded.push_back(*std::move(text));
    } else {
      complete = false;
    }
  }
  if (!column || !comparator || !complete) return std::nullopt;
  return SubmissionWhereCondition{*std::move(column), std::move(decoded), *comparator};
}

// The where clause, or none when any condition failed.
std::optional<std::vector<SubmissionWhereCondition>> decode_where_clause(
    SubmissionDecodeContext& context, const Field& where) {
  if (!where.location.value) {
    record_field_finding(context, where.location, where.path, where.location.container,
                         FindingKind::MissingRequiredField);
    return std::nullopt;
  }
  const std::uint64_t mapping = *where.location.value;
  const DocumentNode& node = context.document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) {
    record_field_finding(context, where.location, where.path, mapping, FindingKind::NotMapping);
    return std::nullopt;
  }
  std::vector<SubmissionWhereCondition> conditions;
  conditions.reserve(node.entries().size());
  bool complete = true;
  for (std::size_t position = 0; position < node.entries().size(); ++position) {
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
  if (!check_mapping_keys(context, location, path, kValueEntryKeys, false)) return std::nullopt;
  const std::uint64_t entry = *location.value;
  auto id = read_text(context, field_of(context, entry, path, F::Id),
                      SubmissionTextForm::Identifier, true);
  auto where = decode_where_clause(context, field_of(context, entry, path, F::Where));
  auto label = read_text(context, field_of(context, entry, path, F::Label),
                         SubmissionTextForm::NonEmptyText, false);
  SubmissionColumn metadata =
      decode_submission_column(context, location, entry, path, kValueMetadataKeys);
  if (!id || !where) return std::nullopt;
  return SubmissionValue{location,
                         *std::move(id),
                         *std::move(where),
                         std::move(label),
                         std::move(metadata),
                         collect_declared_fields(context.document, entry, kValueEntryKeys)};
}

std::vector<SubmissionValue> decode_value_level(SubmissionDecodeContext& context,
                                                std::uint64_t submission, const DecodePath& path) {
  const Field list = field_of(context, submission, path, F::ValueLevel);
  std::vector<SubmissionValue> entries;
  if (!list.location.value) return entries;
  const DocumentNode& node = context.document.node(*list.location.value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_field_finding(context, list.location, list.path, *list.location.value,
                         FindingKind::NotSequence);
    return entries;
  }
  entries.reserve(node.items().size());
  for (std::size_t position = 0; position < node.items().size(); ++position) {
    const FieldLocation element =
        element_location(*list.location.value, node.items()[position], F::ValueLevel);
    if (auto entry =
            decode_value_entry(context, element, push_position_segment(list.path, position))) {
      entries.push_back(*std::move(entry));
    }
  }
  return entries;
}

std::optional<SubmissionColumnEntry> decode_column_entry(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  if (!check_mapping_keys(context, location, path, kColumnEntryKeys, true)) return std::nullopt;
  const std::uint64_t entry = *location.value;
  auto name = read_text(context, field_of(context, entry, path, F::Name),
                        SubmissionTextForm::Identifier, true);
  auto type = decode_column_type(context, field_of(context, entry, path, F::Type));
  auto label = read_text(context, field_of(context, entry, path, F::Label),
                         SubmissionTextForm::AnyText, false);
  const Field submission = field_of(context, entry, path, F::Submission);
  std::optional<SubmissionColumn> metadata;
  if (submission.location.value && check_mapping_keys(context, submission.location, submission.path,
                                                      kColumnSubmissionKeys, false)) {
    const std::uint64_t section = *submission.location.value;
    metadata = decode_submission_column(context, submission.location, section, submission.path,
                                        kColumnSubmissionKeys);
    metadata->value_level = decode_value_level(context, section, submission.path);
  }
  if (!name || !type) return std::nullopt;
  return SubmissionColumnEntry{*std::move(name),
                               *type,
                               std::move(label),
                               std::move(metadata),
                               collect_declared_fields(context.document, entry, kColumnEntryKeys),
                               entry};
}

SubmissionColumnList decode_column_list(SubmissionDecodeContext& context, std::uint64_t root,
                                        std::uint64_t list) {
  const DecodePath path = push_field_segment(DecodePath{}, F::Columns);
  const FieldLocation location = find_field(context.document, root, F::Columns);
  QUELT_CHECK(location.value == list, "column list occurrence");
  const DocumentNode& node = context.document.node(list);
  SubmissionColumnList columns{location, {}};
  columns.entries.reserve(node.items().size());
  for (std::size_t position = 0; position < node.items().size(); ++position) {
    const FieldLocation element = element_location(list, node.items()[position], F::Columns);
    if (auto entry = decode_column_entry(context, element, push_position_segment(path, position))) {
      columns.entries.push_back(*std::move(entry));
    }
  }
  return columns;
}

std::optional<SubmissionDataset> decode_dataset_section(SubmissionDecodeContext& context,
                                                        std::uint64_t root) {
  const DecodePath path = push_field_segment(DecodePath{}, F::Submission);
  const FieldLocation location = find_field(context.document, root, F::Submission);
  if (!check_mapping_keys(context, location, path, kDatasetKeys, false)) return std::nullopt;
  const std::uint64_t section = *location.value;
  const auto field = [&](SubmissionField key) { return field_of(context, section, path, key); };
  auto has_no_data = decode_defaulted_bool(context, field(F::HasNoData));
  auto label = read_text(context, field(F::Label), SubmissionTextForm::NonEmptyText, true);
  auto class_name = decode_member<DatasetClassName>(context, field(F::Class),
                                                    FindingVocabulary::DatasetClass, true);
  auto subclass = decode_member<DatasetSubclassName>(context, field(F::Subclass),
                                                     FindingVocabulary::DatasetSubclass, false);
  auto structure = read_text(context, field(F::Structure), SubmissionTextForm::NonEmptyText, true);
  const Field repeating_field = field(F::Repeating);
  if (!repeating_field.location.value) {
    record_field_finding(context, repeating_field.location, repeating_field.path, section,
                         FindingKind::MissingRequiredField);
  }
  auto repeating = decode_bool_field(context, repeating_field.location, repeating_field.path);
  auto reference_data = decode_defaulted_bool(context, field(F::ReferenceData));
  auto domain = read_text(context, field(F::Domain), SubmissionTextForm::Identifier, false);
  auto standard = read_text(context, field(F::Standard), SubmissionTextForm::NonEmptyText, false);
  const Field comment_field = field(F::Comment);
  auto comment = decode_submission_comment(context, comment_field.location, comment_field.path);
  if (!has_no_data || !label || !class_name || !structure || !repeating || !reference_data) {
    return std::nullopt;
  }
  return SubmissionDataset{
      location,           *has_no_data,
      *std::move(label),  *class_name,
      subclass,           *std::move(structure),
      *repeating,         *reference_data,
      std::move(domain),  std::move(standard),
      std::move(comment), collect_declared_fields(context.document, section, kDatasetKeys)};
}

}  // namespace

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
      context.findings.push_back(SubmissionDecodeFinding{root, pair.key, std::nullopt, DecodePath{},
                                                         pair.key, FindingKind::KeyNotText});
      continue;
    }
    if (key.text_value() == submission_field_text(F::Columns)) {
      const FieldLocation location = find_field(document, root, F::Columns);
      if (location.value != pair.value) continue;  // a later key of the same text
      if (document.node(pair.value).kind() != DocumentNodeKind::Sequence) {
        record_field_finding(context, location, push_field_segment(DecodePath{}, F::Columns),
                             pair.value, FindingKind::NotSequence);
        continue;
      }
      decoded.columns = decode_column_list(context, root, pair.value);
    } else if (key.text_value() == submission_field_text(F::Submission)) {
      if (find_field(document, root, F::Submission).value != pair.value) continue;
      decoded.submission = decode_dataset_section(context, root);
    }
  }
  decoded.declared = collect_declared_fields(document, root, kRootKeys);
  return decoded;
}

std::expected<SpecificationSubmissionDocument, SubmissionDecodeFailure>
decode_specification_submission(const Document& document, std::uint64_t root) {
  if (root >= document.nodes().size() || document.node(root).kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(
        SubmissionDecodeFailure{submission_decode_failure::RootNotMappingFailure{&document, root}});
  }
  const FieldLocation columns = find_field(document, root, F::Columns);
  if (columns.value) {
    const DocumentNode& list = document.node(*columns.value);
    if (list.kind() == DocumentNodeKind::Sequence && list.items().size() > kSubmissionColumnLimit) {
      return std::unexpected(SubmissionDecodeFailure{
          submission_decode_failure::ColumnLimit{&document, list.items().size()}});
    }
  }
  SubmissionDecodeContext context(document);
  SpecificationSubmissionDocument decoded = decode_submission_document(context, root);
  if (!context.findings.empty()) {
    return std::unexpected(SubmissionDecodeFailure{
        submission_decode_failure::Findings{&document, std::move(context.findings)}});
  }
  return decoded;
}

}  // namespace quelt
