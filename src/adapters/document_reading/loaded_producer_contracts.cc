/*
 * Keeps a producer's document under the address of its specification, so producer_loaded must have
 * run for that same object before read_column_metadata can answer; an unrecorded copy at another
 * address is Unreadable.
 */
#include "adapters/document_reading/loaded_producer_contracts.h"

#include "core/document/document.h"

namespace quelt {

LoadedProducerContracts::LoadedProducerContracts() = default;
LoadedProducerContracts::~LoadedProducerContracts() = default;

std::expected<ProducerSchema, ColumnMetadataFailure> LoadedProducerContracts::read_column_metadata(
    const Specification& producer) const {
  const auto found = documents_.find(&producer);
  if (found == documents_.end() || found->second.first.expired()) {
    return std::unexpected(column_metadata_failure::Unreadable{
        "", "the producer specification was not loaded by this preparation"});
  }
  return quelt::read_column_metadata(*found->second.second);
}

void LoadedProducerContracts::producer_loaded(const std::shared_ptr<const Specification>& producer,
                                              std::shared_ptr<const Document> document) const {
  if (producer == nullptr || document == nullptr) return;
  // Assigning rather than inserting lets a new producer replace an expired entry left at the
  // address it reuses.
  documents_[producer.get()] = {producer, std::move(document)};
}

}  // namespace quelt
