// The nested records of a column's submission metadata: its origins, its
// method with a formal expression, the sponsor comments of columns, entries
// and datasets, and the supporting-document references with their page
// references. Shorthand forms (a comment or method written as a text, a
// reference written as a document identifier) stay in their own form.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "core/specification_submission_document/decode_primitives.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

struct SubmissionPageReference {
  FieldLocation location;  // the `pages` key
  Located<PageReferenceType> type;
  // The page numbers or destination names as written, blanks included.
  SubmissionText refs;
  std::optional<SubmissionText> title;
  std::vector<FieldLocation> declared;
};

struct SubmissionDocumentReferenceRecord {
  FieldLocation location;  // the list element
  SubmissionText document;
  std::optional<SubmissionPageReference> pages;
  std::vector<FieldLocation> declared;
};

// A document identifier, or the record form.
using SubmissionDocumentReference = std::variant<SubmissionText, SubmissionDocumentReferenceRecord>;

// The `documents` key (neither key nor value when not written) with the
// references in document order.
struct SubmissionDocumentReferences {
  FieldLocation location;
  std::vector<SubmissionDocumentReference> references;
};

struct SubmissionOrigin {
  FieldLocation location;  // the list element of `origins`, or the `origin` key
  Located<OriginType> type;
  std::optional<Located<OriginSource>> source;
  std::optional<SubmissionText> description;
  SubmissionDocumentReferences documents;
  std::vector<FieldLocation> declared;
};

struct SubmissionFormalExpression {
  FieldLocation location;  // the `expression` key
  SubmissionText context;
  SubmissionText code;
  std::vector<FieldLocation> declared;
};

struct SubmissionMethodRecord {
  FieldLocation location;  // the `method` key
  std::optional<SubmissionText> name;
  // Computation, located at the absent key, when not written.
  Located<MethodType> type;
  SubmissionText description;
  std::optional<SubmissionFormalExpression> expression;
  SubmissionDocumentReferences documents;
  std::vector<FieldLocation> declared;
};

// The algorithm in prose (any text), or the record form.
using SubmissionMethod = std::variant<SubmissionText, SubmissionMethodRecord>;

struct SubmissionCommentRecord {
  FieldLocation location;  // the `comment` key
  SubmissionText text;
  SubmissionDocumentReferences documents;
  std::vector<FieldLocation> declared;
};

// A comment text (any text), or the record form.
using SubmissionCommentForm = std::variant<SubmissionText, SubmissionCommentRecord>;

// Each decoder reads the located value under a path that already ends in
// the value's own segment. A location without a value gives nothing and
// records nothing; every problem is a finding, and a record whose required
// field failed is dropped after all its fields were read.
std::optional<SubmissionOrigin> decode_submission_origin(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path);
std::optional<SubmissionMethod> decode_submission_method(SubmissionDecodeContext& context,
                                                         const FieldLocation& location,
                                                         const DecodePath& path);
std::optional<SubmissionFormalExpression> decode_formal_expression(SubmissionDecodeContext& context,
                                                                   const FieldLocation& location,
                                                                   const DecodePath& path);
std::optional<SubmissionCommentForm> decode_submission_comment(SubmissionDecodeContext& context,
                                                               const FieldLocation& location,
                                                               const DecodePath& path);
// Always a list: empty when not written or not a sequence (NotSequence).
SubmissionDocumentReferences decode_document_references(SubmissionDecodeContext& context,
                                                        const FieldLocation& location,
                                                        const DecodePath& path);

}  // namespace quelt
