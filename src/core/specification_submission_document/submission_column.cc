/*
 * Turns one mapping of column metadata into a record, both for a column's submission section and
 * for a value-level entry. The fields are looked up and decoded one by one, so a bad value leaves
 * a finding and an empty member while the rest is still read. Value-level entries are not read
 * here; the caller adds them to the returned record.
 */
#include "core/specification_submission_document/submission_column.h"

#include <utility>

#include "core/document/document.h"
#include "core/specification_submission_document/record_reader.h"

namespace quelt {
namespace {

// The section's `origins` list; without one, its single `origin`.
std::vector<SubmissionOrigin> decode_origins(SubmissionDecodeContext& context,
                                             const SubmissionRecordReader& reader) {
  const LocatedField origins = reader.field(SubmissionField::Origins);
  // The single form is read only when the list is absent. With both keys written, `origins` is
  // decoded and `origin` is not looked at here.
  if (!origins.location.value) {
    const LocatedField origin = reader.field(SubmissionField::Origin);
    return origin_as_list(decode_submission_origin(context, origin.location, origin.path));
  }
  const std::uint64_t list = *origins.location.value;
  // A list of the wrong shape does not fall back to `origin`: it gives a finding and no origins.
  if (context.document.node(list).kind() != DocumentNodeKind::Sequence) {
    record_field_finding(context, origins.location, origins.path, list,
                         SubmissionDecodeFindingKind::NotSequence);
    return {};
  }
  return decode_sequence_elements<SubmissionOrigin>(
      context.document, list, SubmissionField::Origins, origins.path,
      [&](const FieldLocation& element, const DecodePath& element_path) {
        return decode_submission_origin(context, element, element_path);
      });
}

}  // namespace

// Findings come in the order of the reads below, not in the order of the keys in the document, so
// moving a read changes the order of the reported problems.
SubmissionColumn decode_submission_column(SubmissionDecodeContext& context,
                                          const FieldLocation& location, std::uint64_t node,
                                          const DecodePath& path,
                                          std::span<const SubmissionField> keys) {
  using F = SubmissionField;
  using Form = SubmissionTextForm;
  const SubmissionRecordReader reader{context, node, path};
  const auto integer_text = [&](SubmissionField key) {
    const LocatedField located = reader.field(key);
    return decode_integer_text_field(context, located.location, located.path);
  };
  SubmissionColumn column;
  column.location = location;
  column.core = reader.member<CoreDesignation>(F::Core, FindingVocabulary::CoreDesignation, false);
  column.mandatory = reader.boolean(F::Mandatory);
  column.role = reader.text(F::Role, Form::NonEmptyText, false);
  column.data_type = reader.member<DefineDataType>(F::DataType, FindingVocabulary::DataType, false);
  column.length = integer_text(F::Length);
  column.significant_digits = integer_text(F::SignificantDigits);
  column.display_format = reader.text(F::DisplayFormat, Form::NonEmptyText, false);
  column.codelist = reader.text(F::Codelist, Form::Identifier, false);
  column.inventory_vocabulary = reader.boolean(F::InventoryVocabulary);
  column.origins = decode_origins(context, reader);
  const LocatedField method = reader.field(F::Method);
  column.method = decode_submission_method(context, method.location, method.path);
  const LocatedField comment = reader.field(F::Comment);
  column.comment = decode_submission_comment(context, comment.location, comment.path);
  // Lists the keys as written, whether or not their values decoded: a `length` holding a list
  // leaves `length` empty but still appears here.
  column.declared = collect_declared_fields(context.document, node, keys);
  return column;
}

// An absent origin gives an empty list, so the list alone does not tell a missing origin from one
// that failed to decode.
std::vector<SubmissionOrigin> origin_as_list(std::optional<SubmissionOrigin> origin) {
  std::vector<SubmissionOrigin> origins;
  if (origin) origins.push_back(*std::move(origin));
  return origins;
}

}  // namespace quelt
