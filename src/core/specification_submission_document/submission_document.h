// The submission declarations of one specification document, decoded from
// its admitted tree: the root `submission` section (the dataset's Define
// metadata) and, for each column entry, its name, type, label and
// `submission` section with its value-level entries. Any problem met
// refuses the whole decode.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "core/specification_submission_document/decode_primitives.h"
#include "core/specification_submission_document/submission_column.h"
#include "core/specification_submission_document/submission_references.h"
#include "core/submission_origin/submission_vocabulary.h"
#include "core/value/value_enums.h"

namespace quelt {

struct SubmissionDataset {
  FieldLocation location;  // the root `submission` key
  // False, located at the absent key, when not written.
  Located<bool> has_no_data;
  SubmissionText label;
  Located<DatasetClassName> class_name;
  std::optional<Located<DatasetSubclassName>> subclass;
  SubmissionText structure;
  Located<bool> repeating;
  // False, located at the absent key, when not written.
  Located<bool> reference_data;
  // Absent when not written; the composition applies the defaults.
  std::optional<SubmissionText> domain;
  std::optional<SubmissionText> standard;
  std::optional<SubmissionCommentForm> comment;
  std::vector<FieldLocation> declared;
};

struct SubmissionColumnEntry {
  SubmissionText name;
  Located<ColumnType> type;
  // Any text, the empty one included.
  std::optional<SubmissionText> label;
  std::optional<SubmissionColumn> submission;
  std::vector<FieldLocation> declared;
  std::uint64_t entry = 0;  // the column entry's mapping node
};

struct SubmissionColumnList {
  FieldLocation location;  // the root `columns` key
  std::vector<SubmissionColumnEntry> entries;
};

struct SpecificationSubmissionDocument {
  std::optional<SubmissionDataset> submission;
  std::optional<SubmissionColumnList> columns;
  std::vector<FieldLocation> declared;
  std::uint64_t root = 0;
};

// The most column entries a specification may declare.
inline constexpr std::uint64_t kSubmissionColumnLimit = 1024;

// Why a decode was refused; each form names the document it concerns.
namespace submission_decode_failure {
struct ColumnLimit {
  const Document* document = nullptr;
  std::uint64_t actual = 0;  // resource "columns", limit kSubmissionColumnLimit
};
struct RootNotMappingFailure {
  const Document* document = nullptr;
  std::uint64_t root = 0;
};
struct Findings {
  const Document* document = nullptr;
  std::vector<SubmissionDecodeFinding> findings;  // in the order met, never empty
};
}  // namespace submission_decode_failure
using SubmissionDecodeFailure = std::variant<submission_decode_failure::ColumnLimit,
                                             submission_decode_failure::RootNotMappingFailure,
                                             submission_decode_failure::Findings>;

// The decoded declarations, or the refusal. The document must outlive the
// result, whose locations are indices into it.
std::expected<SpecificationSubmissionDocument, SubmissionDecodeFailure>
decode_specification_submission(const Document& document, std::uint64_t root);

// The walk: the root must be a mapping (a broken invariant otherwise);
// findings go to the context.
SpecificationSubmissionDocument decode_submission_document(SubmissionDecodeContext& context,
                                                           std::uint64_t root);

}  // namespace quelt
