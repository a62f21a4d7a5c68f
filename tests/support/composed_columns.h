// Composed columns built by hand for the tests of the submission writers.
#pragma once

#include <optional>
#include <string>

#include "core/submission_composition/composed_define.h"

namespace quelt::testing {

// A text located nowhere in particular.
SubmissionText submission_text(std::string value);

// A column labelled "Label of <name>" with an empty submission section.
ComposedColumn composed_column_of(std::string name, ColumnType type, DefineDataType data_type);

// The column's submission section, to be filled in.
SubmissionColumn& submission_of(ComposedColumn& column);

ComposedOrigin composed_origin_of(OriginType type);

// A dataset of the name and label, of class EVENTS with structure "S".
ComposedDataset composed_dataset_of(std::string name, std::string label);

// An identifier reference, or a record with physical page references.
SubmissionDocumentReference document_reference(std::string document,
                                               std::optional<std::string> pages = std::nullopt);

}  // namespace quelt::testing
