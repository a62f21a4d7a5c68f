/*
 * Turns nodes of the document tree into the origin, method, formal expression, comment and
 * document reference structures. A record is decoded in a fixed order: its keys are checked, its
 * fields are read through a SubmissionRecordReader, and only then is it built or dropped. Problems
 * go to the shared SubmissionDecodeContext, so an empty result alone does not tell an absent value
 * from a bad one. Methods, comments and document references may also be written as plain texts,
 * which become the text alternative of their variant.
 */
#include "core/specification_submission_document/submission_references.h"

#include <array>
#include <utility>

#include "core/document/document.h"
#include "core/specification_submission_document/record_reader.h"

namespace quelt {
namespace {

using RecordKey = SubmissionField;
using ReferenceTextForm = SubmissionTextForm;

// Each key array serves twice, in check_mapping_keys and in the reader's declared(), so a field
// added to a record must be added here as well as to the reads in its decoder.
constexpr std::array kOriginKeys = {RecordKey::Type, RecordKey::Source, RecordKey::Description,
                                    RecordKey::Documents};
constexpr std::array kMethodKeys = {RecordKey::Name, RecordKey::Type, RecordKey::Description,
                                    RecordKey::Expression, RecordKey::Documents};
constexpr std::array kExpressionKeys = {RecordKey::Context, RecordKey::Code};
constexpr std::array kCommentKeys = {RecordKey::Text, RecordKey::Documents};
constexpr std::array kReferenceKeys = {RecordKey::Document, RecordKey::Pages};
constexpr std::array kPageKeys = {RecordKey::Type, RecordKey::Refs, RecordKey::Title};

// Dereferences the location's value without a test, so callers must know that the value is
// present.
bool is_text_node(const SubmissionDecodeContext& context, const FieldLocation& location) {
  return context.document.node(*location.value).kind() == DocumentNodeKind::Text;
}

// A value written as a text (any text) or as a record with the given keys,
// the record read by `read_record` once its keys are checked.
template <class TwoForm, std::size_t N, class ReadRecord>
std::optional<TwoForm> decode_text_or_record(SubmissionDecodeContext& context,
                                             const FieldLocation& location, const DecodePath& path,
                                             const std::array<SubmissionField, N>& keys,
                                             ReadRecord&& read_record) {
  // This test must stay first, since both the text test and the reader below dereference the
  // value.
  if (!location.value) return std::nullopt;
  if (is_text_node(context, location)) {
    // The shorthand takes any text, while the prose field of the record form asks for
    // NonEmptyText: an empty text is taken as a method, but not as the `description` of a method
    // record.
    auto text = decode_text_field(context, location, path, ReferenceTextForm::AnyText, true);
    if (!text) return std::nullopt;
    return TwoForm{*std::move(text)};
  }
  // Whatever is not a text must pass as a mapping here, before a reader is built on its node.
  if (!check_mapping_keys(context, location, path, keys, false)) return std::nullopt;
  // The reader is a temporary that lives only for this call, so the callback must not keep a
  // reference to it.
  auto record = read_record(SubmissionRecordReader{context, *location.value, path});
  if (!record) return std::nullopt;
  return TwoForm{*std::move(record)};
}

std::optional<SubmissionPageReference> decode_page_reference(SubmissionDecodeContext& context,
                                                             const LocatedField& pages) {
  if (!check_mapping_keys(context, pages.location, pages.path, kPageKeys, false)) {
    return std::nullopt;
  }
  const SubmissionRecordReader reader{context, *pages.location.value, pages.path};
  // All three fields are read before any is tested, so a bad `type` does not hide a finding about
  // `refs`. The last argument is true for the fields the record cannot do without, the same ones
  // tested below.
  auto type = reader.member<PageReferenceType>(RecordKey::Type, FindingVocabulary::None, true);
  auto refs = reader.text(RecordKey::Refs, ReferenceTextForm::NonEmptyText, true);
  auto title = reader.text(RecordKey::Title, ReferenceTextForm::NonEmptyText, false);
  if (!type || !refs) return std::nullopt;
  return SubmissionPageReference{pages.location, *type, *std::move(refs), std::move(title),
                                 reader.declared(kPageKeys)};
}

// Needs a location with a value, because unlike the public decoders it does not test for an absent
// one.
std::optional<SubmissionDocumentReference> decode_document_reference(
    SubmissionDecodeContext& context, const FieldLocation& location, const DecodePath& path) {
  if (is_text_node(context, location)) {
    // A bare text must have the Identifier form, the same one asked of the record's `document`
    // key, so both spellings obey one rule.
    auto identifier =
        decode_text_field(context, location, path, ReferenceTextForm::Identifier, true);
    if (!identifier) return std::nullopt;
    return SubmissionDocumentReference{*std::move(identifier)};
  }
  if (!check_mapping_keys(context, location, path, kReferenceKeys, false)) return std::nullopt;
  const SubmissionRecordReader reader{context, *location.value, path};
  auto document = reader.text(RecordKey::Document, ReferenceTextForm::Identifier, true);
  const LocatedField pages_field = reader.field(RecordKey::Pages);
  std::optional<SubmissionPageReference> pages;
  // The guard is needed because decode_page_reference dereferences the value. Pages that fail to
  // decode leave this empty and the reference is still built; their finding remains in the
  // context.
  if (pages_field.location.value) pages = decode_page_reference(context, pages_field);
  // Tested only after the pages were read, so that findings about the pages are recorded even when
  // the document identifier is bad.
  if (!document) return std::nullopt;
  return SubmissionDocumentReference{SubmissionDocumentReferenceRecord{
      location, *std::move(document), std::move(pages), reader.declared(kReferenceKeys)}};
}

}  // namespace

std::optional<SubmissionOrigin> decode_submission_origin(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (!check_mapping_keys(context, location, path, kOriginKeys, false)) return std::nullopt;
  const SubmissionRecordReader reader{context, *location.value, path};
  auto type = reader.member<OriginType>(RecordKey::Type, FindingVocabulary::OriginType, true);
  auto source =
      reader.member<OriginSource>(RecordKey::Source, FindingVocabulary::OriginSource, false);
  // Neither `source` nor `description` is tested afterwards: the origin is built with the optional
  // left empty, and only a missing or bad `type` drops it.
  auto description = reader.text(RecordKey::Description, ReferenceTextForm::NonEmptyText, false);
  SubmissionDocumentReferences documents = reader.documents();
  if (!type) return std::nullopt;
  return SubmissionOrigin{location,
                          *type,
                          source,
                          std::move(description),
                          std::move(documents),
                          reader.declared(kOriginKeys)};
}

std::optional<SubmissionMethod> decode_submission_method(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path) {
  // The callback captures by reference and runs before this call returns. The location it stores
  // is that of the method itself, not of one of its fields.
  return decode_text_or_record<SubmissionMethod>(
      context, location, path, kMethodKeys,
      [&](const SubmissionRecordReader& reader) -> std::optional<SubmissionMethodRecord> {
        auto name = reader.text(RecordKey::Name, ReferenceTextForm::NonEmptyText, false);
        // Computation, at the absent key, when the record writes no type.
        const LocatedField type_field = reader.field(RecordKey::Type);
        // Only an absent key gets the default. A written type that cannot be read gives an empty
        // optional and drops the method below, so a misspelt type never turns into the default
        // one.
        std::optional<Located<MethodType>> type =
            type_field.location.value
                ? reader.member<MethodType>(RecordKey::Type, FindingVocabulary::MethodType, true)
                : Located<MethodType>{kDefaultMethodType, type_field.location};
        auto description =
            reader.text(RecordKey::Description, ReferenceTextForm::NonEmptyText, true);
        const LocatedField expression_field = reader.field(RecordKey::Expression);
        // Gives nothing both for an absent expression and for a bad one. The result is not tested
        // below, so a bad expression does not drop the method, and its findings alone tell the two
        // cases apart.
        auto expression =
            decode_formal_expression(context, expression_field.location, expression_field.path);
        SubmissionDocumentReferences documents = reader.documents();
        // Comes after the expression and the documents were read, so one pass gathers the findings
        // of the whole method.
        if (!type || !description) return std::nullopt;
        return SubmissionMethodRecord{location,
                                      std::move(name),
                                      *type,
                                      *std::move(description),
                                      std::move(expression),
                                      std::move(documents),
                                      reader.declared(kMethodKeys)};
      });
}

std::optional<SubmissionFormalExpression> decode_formal_expression(SubmissionDecodeContext& context,
                                                                   const FieldLocation& location,
                                                                   const DecodePath& path) {
  if (!location.value) return std::nullopt;
  if (!check_mapping_keys(context, location, path, kExpressionKeys, false)) return std::nullopt;
  const SubmissionRecordReader reader{context, *location.value, path};
  // Read from the `context` key and stored in the record's field of that name; the local is called
  // otherwise because `context` is already the decode context here.
  auto language = reader.text(RecordKey::Context, ReferenceTextForm::NonEmptyText, true);
  auto code = reader.text(RecordKey::Code, ReferenceTextForm::NonEmptyText, true);
  if (!language || !code) return std::nullopt;
  // The fields are filled by position, and the context and code texts share one type: swapping
  // them would still compile.
  return SubmissionFormalExpression{location, *std::move(language), *std::move(code),
                                    reader.declared(kExpressionKeys)};
}

std::optional<SubmissionCommentForm> decode_submission_comment(SubmissionDecodeContext& context,
                                                               const FieldLocation& location,
                                                               const DecodePath& path) {
  // A comment written as a text becomes a SubmissionText and carries no document references; only
  // the record form can hold them.
  return decode_text_or_record<SubmissionCommentForm>(
      context, location, path, kCommentKeys,
      [&](const SubmissionRecordReader& reader) -> std::optional<SubmissionCommentRecord> {
        auto text = reader.text(RecordKey::Text, ReferenceTextForm::NonEmptyText, true);
        SubmissionDocumentReferences documents = reader.documents();
        // `text` is the only field that decides whether the comment is kept; the documents come
        // back as a list even when that list is empty.
        if (!text) return std::nullopt;
        return SubmissionCommentRecord{location, *std::move(text), std::move(documents),
                                       reader.declared(kCommentKeys)};
      });
}

SubmissionDocumentReferences decode_document_references(SubmissionDecodeContext& context,
                                                        const FieldLocation& location,
                                                        const DecodePath& path) {
  // The location is set before any test, so every return carries it, including those with an empty
  // list.
  SubmissionDocumentReferences result{location, {}};
  if (!location.value) return result;
  if (context.document.node(*location.value).kind() != DocumentNodeKind::Sequence) {
    // The finding is what separates this case from an absent key, since both return an empty list.
    // The caller's record is still built.
    record_field_finding(context, location, path, *location.value,
                         SubmissionDecodeFindingKind::NotSequence);
    return result;
  }
  result.references = decode_sequence_elements<SubmissionDocumentReference>(
      context.document, *location.value, RecordKey::Documents, path,
      [&](const FieldLocation& element, const DecodePath& element_path) {
        // The path comes from the element, not from the list, so a finding points at the one
        // reference concerned.
        return decode_document_reference(context, element, element_path);
      });
  return result;
}

}  // namespace quelt
