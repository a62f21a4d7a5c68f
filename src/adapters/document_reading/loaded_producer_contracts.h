// The output contracts of the producers a preparation loaded, read from the
// admitted documents the producers were decoded from.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <utility>

#include "core/producer_contract/producer_contract_reader.h"

namespace quelt {

class LoadedProducerContracts final : public ProducerContractReader {
 public:
  LoadedProducerContracts();
  ~LoadedProducerContracts();

  std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
      const Specification& producer) const override;
  void producer_loaded(const std::shared_ptr<const Specification>& producer,
                       std::shared_ptr<const Document> document) const override;

 private:
  // Keyed by address; the weak reference tells a producer that is gone from
  // a later one that reuses its address.
  mutable std::map<const Specification*,
                   std::pair<std::weak_ptr<const Specification>, std::shared_ptr<const Document>>>
      documents_;
};

}  // namespace quelt
