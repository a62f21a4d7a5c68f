#include "core/specification_submission_document/submission_references.h"

#include <array>
#include <utility>

#include "core/document/document.h"

namespace quelt {
namespace {

using RecordKey = SubmissionField;
using ReferenceFindingKind = SubmissionDecodeFindingKind;

constexpr std::array kOriginKeys = {RecordKey::Type, RecordKey::Source, RecordKey::Description,
                                    RecordKey::Documents};
constexpr std::array kMethodKeys = {RecordKey::Name, RecordKey::Type, RecordKey::Description,
                                    RecordKey::Expression, RecordKey::Documents};
constexpr std::array kExpressionKeys = {RecordKey::Context, RecordKey::Code};
constexpr std::array kCommentKeys = {RecordKey::Text, RecordKey::Documents};
constexpr std::array kReferenceKeys = {RecordKey::Document, RecordKey::Pages};
constexpr std::array kPageKeys = {RecordKey::Type, RecordKey::Refs, RecordKey::Title};

// A field of the record mapping `record`, read under the record's path.
struct RecordField {
  FieldLocation location;
  DecodePath path;
};
RecordField record_field(const SubmissionDecodeContext& context, std::uint64_t record,
                         const DecodePath& path, SubmissionField field) {
  return RecordField{find_field(context.document, record, field), push_field_segment(path, field)};
}

template <class Member>
std::optional<Located<Member>> decode_record_member(SubmissionDecodeContext& context,
                                                    const RecordField& field,
                                                    FindingVocabulary vocabulary, bool required) {
  const auto position = decode_member_field(context, field.location, field.path,
                                            vocabulary_texts<Member>, vocabulary, required);
  if (!position) return std::nullopt;
  return Located<Member>{static_cast<Member>(*position), field.location};
}

bool is_text_node(const SubmissionDecodeContext& context, const FieldLocation& location) {
  return context.document.node(*location.value).kind() == DocumentNodeKind::Text;
}

std::optional<SubmissionPageReference> decode_page_reference(SubmissionDecodeContext& context,
                                                             const FieldLocation& location,
                                                             const DecodePath& path) {
  if (!check_mapping_keys(context, location, path, kPageKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  auto type = decode_record_member<PageReferenceType>(
      context, record_field(context, record, path, RecordKey::Type), FindingVocabulary::None, true);
  const RecordField refs_field = record_field(context, record, path, RecordKey::Refs);
  auto refs = decode_text_field(context, refs_field.location, refs_field.path,
                                SubmissionTextForm::NonEmptyText, true);
  const RecordField title_field = record_field(context, record, path, RecordKey::Title);
  auto title = decode_text_field(context, title_field.location, title_field.path,
                                 SubmissionTextForm::NonEmptyText, false);
  if (!type || !refs) return std::nullopt;
  return SubmissionPageReference{location, *std::move(type), *std::move(refs), std::move(title),
                                 collect_declared_fields(context.document, record, kPageKeys)};
}

std::optional<SubmissionDocumentReference> decode_document_reference(
    SubmissionDecodeContext& context, const FieldLocation& location, const DecodePath& path) {
  if (is_text_node(context, location)) {
    auto identifier =
        decode_text_field(context, location, path, SubmissionTextForm::Identifier, true);
    if (!identifier) return std::nullopt;
    return SubmissionDocumentReference{*std::move(identifier)};
  }
  if (!check_mapping_keys(context, location, path, kReferenceKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  const RecordField document_field = record_field(context, record, path, RecordKey::Document);
  auto document = decode_text_field(context, document_field.location, document_field.path,
                                    SubmissionTextForm::Identifier, true);
  const RecordField pages_field = record_field(context, record, path, RecordKey::Pages);
  std::optional<SubmissionPageReference> pages;
  if (pages_field.location.value) {
    pages = decode_page_reference(context, pages_field.location, pages_field.path);
  }
  if (!document) return std::nullopt;
  return SubmissionDocumentReference{SubmissionDocumentReferenceRecord{
      location, *std::move(document), std::move(pages),
      collect_declared_fields(context.document, record, kReferenceKeys)}};
}

// The record's `documents`, read under the record's path.
SubmissionDocumentReferences record_documents(SubmissionDecodeContext& context,
                                              std::uint64_t record, const DecodePath& path) {
  const RecordField field = record_field(context, record, path, RecordKey::Documents);
  return decode_document_references(context, field.location, field.path);
}

}  // namespace

std::optional<SubmissionOrigin> decode_submission_origin(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (!check_mapping_keys(context, location, path, kOriginKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  auto type = decode_record_member<OriginType>(context,
                                               record_field(context, record, path, RecordKey::Type),
                                               FindingVocabulary::OriginType, true);
  auto source = decode_record_member<OriginSource>(
      context, record_field(context, record, path, RecordKey::Source),
      FindingVocabulary::OriginSource, false);
  const RecordField description_field = record_field(context, record, path, RecordKey::Description);
  auto description = decode_text_field(context, description_field.location, description_field.path,
                                       SubmissionTextForm::NonEmptyText, false);
  SubmissionDocumentReferences documents = record_documents(context, record, path);
  if (!type) return std::nullopt;
  return SubmissionOrigin{location,
                          *type,
                          source,
                          std::move(description),
                          std::move(documents),
                          collect_declared_fields(context.document, record, kOriginKeys)};
}

std::optional<SubmissionMethod> decode_submission_method(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (is_text_node(context, location)) {
    auto text = decode_text_field(context, location, path, SubmissionTextForm::AnyText, true);
    if (!text) return std::nullopt;
    return SubmissionMethod{*std::move(text)};
  }
  if (!check_mapping_keys(context, location, path, kMethodKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  const RecordField name_field = record_field(context, record, path, RecordKey::Name);
  auto name = decode_text_field(context, name_field.location, name_field.path,
                                SubmissionTextForm::NonEmptyText, false);
  const RecordField type_field = record_field(context, record, path, RecordKey::Type);
  std::optional<Located<MethodType>> type;
  if (type_field.location.value) {
    type =
        decode_record_member<MethodType>(context, type_field, FindingVocabulary::MethodType, true);
  } else {
    type = Located<MethodType>{kDefaultMethodType, type_field.location};
  }
  const RecordField description_field = record_field(context, record, path, RecordKey::Description);
  auto description = decode_text_field(context, description_field.location, description_field.path,
                                       SubmissionTextForm::NonEmptyText, true);
  const RecordField expression_field = record_field(context, record, path, RecordKey::Expression);
  auto expression =
      decode_formal_expression(context, expression_field.location, expression_field.path);
  SubmissionDocumentReferences documents = record_documents(context, record, path);
  if (!type || !description) return std::nullopt;
  return SubmissionMethod{SubmissionMethodRecord{
      location, std::move(name), *type, *std::move(description), std::move(expression),
      std::move(documents), collect_declared_fields(context.document, record, kMethodKeys)}};
}

std::optional<SubmissionFormalExpression> decode_formal_expression(SubmissionDecodeContext& context,
                                                                   const FieldLocation& location,
                                                                   const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (!check_mapping_keys(context, location, path, kExpressionKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  const RecordField context_field = record_field(context, record, path, RecordKey::Context);
  auto language = decode_text_field(context, context_field.location, context_field.path,
                                    SubmissionTextForm::NonEmptyText, true);
  const RecordField code_field = record_field(context, record, path, RecordKey::Code);
  auto code = decode_text_field(context, code_field.location, code_field.path,
                                SubmissionTextForm::NonEmptyText, true);
  if (!language || !code) return std::nullopt;
  return SubmissionFormalExpression{
      location, *std::move(language), *std::move(code),
      collect_declared_fields(context.document, record, kExpressionKeys)};
}

std::optional<SubmissionCommentForm> decode_submission_comment(SubmissionDecodeContext& context,
                                                               const FieldLocation& location,
                                                               const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (is_text_node(context, location)) {
    auto text = decode_text_field(context, location, path, SubmissionTextForm::AnyText, true);
    if (!text) return std::nullopt;
    return SubmissionCommentForm{*std::move(text)};
  }
  if (!check_mapping_keys(context, location, path, kCommentKeys, false)) return std::nullopt;
  const std::uint64_t record = *location.value;
  const RecordField text_field = record_field(context, record, path, RecordKey::Text);
  auto text = decode_text_field(context, text_field.location, text_field.path,
                                SubmissionTextForm::NonEmptyText, true);
  SubmissionDocumentReferences documents = record_documents(context, record, path);
  if (!text) return std::nullopt;
  return SubmissionCommentForm{
      SubmissionCommentRecord{location, *std::move(text), std::move(documents),
                              collect_declared_fields(context.document, record, kCommentKeys)}};
}

SubmissionDocumentReferences decode_document_references(SubmissionDecodeContext& context,
                                                        const FieldLocation& location,
                                                        const DecodePath& path) {
  SubmissionDocumentReferences result{location, {}};
  if (!location.value) return result;
  const DocumentNode& list = context.document.node(*location.value);
  if (list.kind() != DocumentNodeKind::Sequence) {
    record_field_finding(context, location, path, *location.value,
                         ReferenceFindingKind::NotSequence);
    return result;
  }
  result.references.reserve(list.items().size());
  for (std::size_t position = 0; position < list.items().size(); ++position) {
    const FieldLocation element =
        element_location(*location.value, list.items()[position], RecordKey::Documents);
    if (auto reference =
            decode_document_reference(context, element, push_position_segment(path, position))) {
      result.references.push_back(*std::move(reference));
    }
  }
  return result;
}

}  // namespace quelt
