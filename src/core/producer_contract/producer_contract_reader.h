// The output contract of a prepared producer specification, as inheritance
// preparation reaches it: the columns an input that links to it through
// `schema` may copy, with their labels and types, and the dataset name it
// produces.
#pragma once

#include <expected>

#include "core/producer_contract/producer_schema_read.h"

namespace quelt {

struct Specification;

// Reads the output contract of a prepared producer. The contract is read
// from the producer's admitted document (`read_column_metadata`); the
// preparation hands over the prepared specification only, so it reaches
// the reading through this interface.
class ProducerContractReader {
 public:
  virtual std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
      const Specification& producer) const = 0;

 protected:
  ~ProducerContractReader() = default;
};

}  // namespace quelt
