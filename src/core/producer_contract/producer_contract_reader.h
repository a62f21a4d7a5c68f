// The output contract of a prepared producer specification, as inheritance
// preparation reaches it: the columns an input that links to it through
// `schema` may copy, with their labels and types, and the dataset name it
// produces.
#pragma once

#include <expected>
#include <memory>

#include "core/producer_contract/producer_schema_read.h"

namespace quelt {

class Document;
struct Specification;

// Reads the output contract of a prepared producer. The contract is read
// from the producer's admitted document (`read_column_metadata`); the
// preparation hands over the prepared specification only, so it reaches
// the reading through this interface.
class ProducerContractReader {
 public:
  virtual std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
      const Specification& producer) const = 0;

  // Told of every producer a preparation loaded, with the admitted document
  // it was decoded from, before its contract is read. A reader that answers
  // from loaded documents keeps them; the default ignores them.
  virtual void producer_loaded(const std::shared_ptr<const Specification>& producer,
                               std::shared_ptr<const Document> document) const;

 protected:
  ~ProducerContractReader() = default;
};

}  // namespace quelt
