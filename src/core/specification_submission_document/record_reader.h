// The reading of one mapping of a submission section: each field is looked
// up in the mapping and decoded under the mapping's path with the field's
// segment appended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/specification_submission_document/decode_primitives.h"
#include "core/specification_submission_document/submission_references.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

// Binds one mapping node to the decoding context and the mapping's path, so that a caller names a
// key and gets back a decoded value. A lookup yields the location and the path one segment longer,
// both go to the shared decoder for the wanted shape, and problems land in the context's findings.
// The context and path are held by reference and must outlive the reader.
struct SubmissionRecordReader {
  SubmissionDecodeContext& context;
  std::uint64_t record;
  const DecodePath& path;

  LocatedField field(SubmissionField key) const {
    return locate_field(context.document, record, path, key);
  }
  std::optional<SubmissionText> text(SubmissionField key, SubmissionTextForm form,
                                     bool required) const {
    const LocatedField located = field(key);
    return decode_text_field(context, located.location, located.path, form, required);
  }
  template <class Member>
  std::optional<Located<Member>> member(SubmissionField key, FindingVocabulary vocabulary,
                                        bool required) const {
    // The table is chosen by the member type, and a match at position n becomes the member with
    // value n, so the table must follow the enum's order.
    return decode_vocabulary_field<Member>(context, field(key), vocabulary_texts<Member>,
                                           vocabulary, required);
  }
  std::optional<Located<bool>> boolean(SubmissionField key) const {
    const LocatedField located = field(key);
    return decode_located_bool(context, located.location, located.path);
  }
  SubmissionDocumentReferences documents() const {
    const LocatedField located = field(SubmissionField::Documents);
    return decode_document_references(context, located.location, located.path);
  }
  template <std::size_t N>
  std::vector<FieldLocation> declared(const std::array<SubmissionField, N>& keys) const {
    // Unlike the lookups, this needs the record to be a mapping, so the node's kind must be
    // checked first.
    return collect_declared_fields(context.document, record, keys);
  }
};

}  // namespace quelt
