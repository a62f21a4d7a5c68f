// The output contract of a producing specification, read from its admitted
// document, and the faults and link problems an input's `schema` link is
// reported with.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/copy_expansion/producer_schema.h"
#include "core/diagnostic/diagnostic.h"
#include "core/limit_exceeded.h"

namespace quelt {

class Document;

inline constexpr std::uint64_t kProducerColumnLimit = 1024;

namespace producer_schema_fault {
// `output.columns` lists nothing.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
// The output column at `position` repeats an earlier one.
struct Duplicate {
  std::string field;
  std::uint64_t position = 0;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
// The root `columns` declare the output column `count` times, not once.
struct Declarations {
  std::string field;
  std::uint64_t position = 0;
  std::uint64_t count = 0;
  friend bool operator==(const Declarations&, const Declarations&) = default;
};
// The one declaration of the output column has no usable label.
struct Label {
  std::string field;
  friend bool operator==(const Label&, const Label&) = default;
};
}  // namespace producer_schema_fault

using ProducerSchemaFault =
    std::variant<producer_schema_fault::Empty, producer_schema_fault::Duplicate,
                 producer_schema_fault::Declarations, producer_schema_fault::Label>;

namespace column_metadata_failure {
// Every fault, in output-column order.
struct Faults {
  std::vector<ProducerSchemaFault> faults;
  friend bool operator==(const Faults&, const Faults&) = default;
};
// The document lacks the shape of a specification's output contract: the
// place in the producer's document (such as "columns[2]") and what is
// wrong there, so that the refusal can say which entry it could not read.
struct Unreadable {
  std::string entry;
  std::string problem;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace column_metadata_failure

// More than 1,024 declared or output columns ("columns"), the faults, or an
// unreadable document.
using ColumnMetadataFailure = std::variant<LimitExceeded, column_metadata_failure::Faults,
                                           column_metadata_failure::Unreadable>;

// The producer's domain and, in `output.columns` order, each output column
// with its label, type and submission metadata. The limits are tested
// before any fault; faults never stop the scan, an unreadable entry does.
std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(const Document& document);

// ProducerInvalidContract for one fault of the contract `dataset` links to.
Diagnostic producer_schema_declaration_diagnostic(std::string_view dataset,
                                                  const ProducerSchemaFault& fault);

// ProducerInvalidContract at "input.<dataset>.schema" with the reason word
// ("missing_metadata", "duplicate_metadata", "contradictory_metadata",
// "undeclared_metadata", "self_reference").
Diagnostic producer_schema_link_diagnostic(std::string_view dataset, std::string_view reason);

// ProducerInvalidContract at "input.<dataset>.schema" with the reason
// "unreadable", the producer entry that could not be read and the problem.
Diagnostic producer_unreadable_diagnostic(std::string_view dataset,
                                          const column_metadata_failure::Unreadable& unreadable);

// ProducerRedundantSourceType at "input.<dataset>.types.<field>", or at
// "input.<dataset>.types" for an empty field.
Diagnostic redundant_source_type_diagnostic(std::string_view dataset, std::string_view field,
                                            std::string_view type);

}  // namespace quelt
