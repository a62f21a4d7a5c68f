// The governed submission metadata of one column, or of one value-level
// entry of a column, decoded from the column's `submission` mapping (or
// the entry's own mapping) with every value located in the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/specification_submission_document/decode_primitives.h"
#include "core/specification_submission_document/submission_references.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

struct SubmissionValue;

struct SubmissionColumn {
  // The column's `submission` key, or the entry's list element.
  FieldLocation location;
  std::optional<Located<CoreDesignation>> core;
  std::optional<Located<bool>> mandatory;
  // As written; roles are judged by the rules, not here.
  std::optional<SubmissionText> role;
  std::optional<Located<DefineDataType>> data_type;
  // The canonical decimal texts of the integers, not parsed.
  std::optional<SubmissionText> length;
  std::optional<SubmissionText> significant_digits;
  std::optional<SubmissionText> display_format;
  std::optional<SubmissionText> codelist;
  std::optional<Located<bool>> inventory_vocabulary;
  std::vector<SubmissionOrigin> origins;
  std::optional<SubmissionMethod> method;
  std::optional<SubmissionCommentForm> comment;
  std::vector<FieldLocation> declared;
  // A column's entries; always empty in an entry's own metadata.
  std::vector<SubmissionValue> value_level;
};

// One test of a where clause: the where column (the mapping key), its
// values and its comparator (None: equal to one of the values).
struct SubmissionWhereCondition {
  SubmissionText column;
  std::vector<SubmissionText> values;
  WhereComparator comparator{};
};

struct SubmissionValue {
  FieldLocation location;  // the list element of `value_level`
  SubmissionText id;
  std::vector<SubmissionWhereCondition> where;
  std::optional<SubmissionText> label;
  SubmissionColumn metadata;
  std::vector<FieldLocation> declared;
};

// Reads the metadata fields of the mapping `node` (already checked to be a
// mapping with the caller's keys) under the section's path; `keys` are the
// fields listed in `declared`. Every problem is a finding and leaves its
// field absent.
SubmissionColumn decode_submission_column(SubmissionDecodeContext& context,
                                          const FieldLocation& location, std::uint64_t node,
                                          const DecodePath& path,
                                          std::span<const SubmissionField> keys);

std::vector<SubmissionOrigin> origin_as_list(std::optional<SubmissionOrigin> origin);

}  // namespace quelt
