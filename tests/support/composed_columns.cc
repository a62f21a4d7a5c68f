/*
 * Builds composed datasets, columns, origins and document references with a few fields filled in
 * and empty locations. Callers get plain values and go on editing them, for a column's submission
 * section through submission_of.
 */
#include "support/composed_columns.h"

#include <utility>

namespace quelt::testing {

SubmissionText submission_text(std::string value) { return SubmissionText{std::move(value), {}}; }

ComposedColumn composed_column_of(std::string name, ColumnType type, DefineDataType data_type) {
  ComposedColumn column;
  // The label must be built before the next line moves the name away; in the other order its text
  // after "Label of" would be unspecified.
  column.entry.label = submission_text("Label of " + name);
  column.entry.name = submission_text(std::move(name));
  column.entry.type = Located<ColumnType>{type, {}};
  column.entry.submission = SubmissionColumn{};
  column.data_type = data_type;
  return column;
}

// The section must be present, as composed_column_of leaves it. The reference is valid only while
// the column lives and keeps that section.
SubmissionColumn& submission_of(ComposedColumn& column) { return *column.entry.submission; }

ComposedOrigin composed_origin_of(OriginType type) {
  ComposedOrigin origin;
  origin.origin.type = Located<OriginType>{type, {}};
  return origin;
}

ComposedDataset composed_dataset_of(std::string name, std::string label) {
  ComposedDataset dataset;
  dataset.name = std::move(name);
  dataset.submission.label = submission_text(std::move(label));
  dataset.submission.class_name = Located<DatasetClassName>{DatasetClassName::Events, {}};
  dataset.submission.structure = submission_text("S");
  return dataset;
}

SubmissionDocumentReference document_reference(std::string document,
                                               std::optional<std::string> pages) {
  // Without pages the reference holds the bare text alternative, not a record with empty pages.
  if (!pages) return submission_text(std::move(document));
  SubmissionDocumentReferenceRecord record;
  record.document = submission_text(std::move(document));
  SubmissionPageReference page;
  page.type = Located<PageReferenceType>{PageReferenceType::PhysicalRef, {}};
  page.refs = submission_text(*std::move(pages));
  record.pages = std::move(page);
  return record;
}

}  // namespace quelt::testing
