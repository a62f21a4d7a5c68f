/*
 * Gives read access to a composed column's name and submission metadata, both returned as
 * references into the column's own entry.
 */
#include "core/submission_composition/composed_define.h"

#include "core/internal_error.h"

namespace quelt {

const std::string& composed_column_name(const ComposedColumn& column) {
  return column.entry.name.value;
}

const SubmissionColumn& composed_submission(const ComposedColumn& column) {
  // The reference lives as long as the column; an entry without the metadata trips this check.
  QUELT_CHECK(column.entry.submission.has_value(), "composed column's submission metadata");
  return *column.entry.submission;
}

}  // namespace quelt
