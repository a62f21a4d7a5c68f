#include "core/specification_submission_document/submission_column.h"

#include <utility>

#include "core/document/document.h"

namespace quelt {
namespace {

// A field of the section mapping, read under the section's path.
struct SectionField {
  FieldLocation location;
  DecodePath path;
};
SectionField section_field(const SubmissionDecodeContext& context, std::uint64_t node,
                           const DecodePath& path, SubmissionField field) {
  return SectionField{find_field(context.document, node, field), push_field_segment(path, field)};
}

template <class Member>
std::optional<Located<Member>> decode_section_member(SubmissionDecodeContext& context,
                                                     const SectionField& field,
                                                     FindingVocabulary vocabulary) {
  const auto position = decode_member_field(context, field.location, field.path,
                                            vocabulary_texts<Member>, vocabulary, false);
  if (!position) return std::nullopt;
  return Located<Member>{static_cast<Member>(*position), field.location};
}

std::optional<SubmissionText> decode_section_text(SubmissionDecodeContext& context,
                                                  const SectionField& field,
                                                  SubmissionTextForm form) {
  return decode_text_field(context, field.location, field.path, form, false);
}

std::vector<SubmissionOrigin> decode_origins(SubmissionDecodeContext& context, std::uint64_t node,
                                             const DecodePath& path) {
  const SectionField origins = section_field(context, node, path, SubmissionField::Origins);
  if (!origins.location.value) {
    const SectionField origin = section_field(context, node, path, SubmissionField::Origin);
    return origin_as_list(decode_submission_origin(context, origin.location, origin.path));
  }
  std::vector<SubmissionOrigin> decoded;
  const DocumentNode& list = context.document.node(*origins.location.value);
  if (list.kind() != DocumentNodeKind::Sequence) {
    record_field_finding(context, origins.location, origins.path, *origins.location.value,
                         SubmissionDecodeFindingKind::NotSequence);
    return decoded;
  }
  decoded.reserve(list.items().size());
  for (std::size_t position = 0; position < list.items().size(); ++position) {
    const FieldLocation element =
        element_location(*origins.location.value, list.items()[position], SubmissionField::Origins);
    if (auto origin = decode_submission_origin(context, element,
                                               push_position_segment(origins.path, position))) {
      decoded.push_back(*std::move(origin));
    }
  }
  return decoded;
}

}  // namespace

SubmissionColumn decode_submission_column(SubmissionDecodeContext& context,
                                          const FieldLocation& location, std::uint64_t node,
                                          const DecodePath& path,
                                          std::span<const SubmissionField> keys) {
  using F = SubmissionField;
  using Form = SubmissionTextForm;
  const auto field = [&](SubmissionField key) { return section_field(context, node, path, key); };
  SubmissionColumn column;
  column.location = location;
  column.core = decode_section_member<CoreDesignation>(context, field(F::Core),
                                                       FindingVocabulary::CoreDesignation);
  const SectionField mandatory = field(F::Mandatory);
  column.mandatory = decode_located_bool(context, mandatory.location, mandatory.path);
  column.role = decode_section_text(context, field(F::Role), Form::NonEmptyText);
  column.data_type = decode_section_member<DefineDataType>(context, field(F::DataType),
                                                           FindingVocabulary::DataType);
  const SectionField length = field(F::Length);
  column.length = decode_integer_text_field(context, length.location, length.path);
  const SectionField digits = field(F::SignificantDigits);
  column.significant_digits = decode_integer_text_field(context, digits.location, digits.path);
  column.display_format = decode_section_text(context, field(F::DisplayFormat), Form::NonEmptyText);
  column.codelist = decode_section_text(context, field(F::Codelist), Form::Identifier);
  const SectionField inventory = field(F::InventoryVocabulary);
  column.inventory_vocabulary = decode_located_bool(context, inventory.location, inventory.path);
  column.origins = decode_origins(context, node, path);
  const SectionField method = field(F::Method);
  column.method = decode_submission_method(context, method.location, method.path);
  const SectionField comment = field(F::Comment);
  column.comment = decode_submission_comment(context, comment.location, comment.path);
  column.declared = collect_declared_fields(context.document, node, keys);
  return column;
}

std::vector<SubmissionOrigin> origin_as_list(std::optional<SubmissionOrigin> origin) {
  std::vector<SubmissionOrigin> origins;
  if (origin) origins.push_back(*std::move(origin));
  return origins;
}

}  // namespace quelt
