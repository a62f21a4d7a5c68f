/*
 * Supplies the default `producer_loaded`, which keeps nothing, so overriding it is optional for a
 * reader.
 */
#include "core/producer_contract/producer_contract_reader.h"

namespace quelt {

void ProducerContractReader::producer_loaded(const std::shared_ptr<const Specification>&,
                                             std::shared_ptr<const Document>) const {}

}  // namespace quelt
