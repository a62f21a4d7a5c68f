// The first stage of a contract build: the `schema` links of the
// specification's inputs against the producer links the caller resolved.
#pragma once

#include <expected>
#include <vector>

#include "core/producer_contract/input_types.h"
#include "core/producer_contract/producer_contract.h"

namespace quelt {

class Document;

inline constexpr std::uint64_t kProducerLinkLimit = 16;

// The accepted schemas in acceptance order, or the failure: more than 16
// links or inputs, `types` beside a link (all reported together, before
// any link is read), then every link problem together. A producer whose
// contract cannot be read fails with a diagnostic naming the entry.
std::expected<std::vector<LinkedInputSchema>, ProducerContractError> check_schema_links(
    const Document& document, const contract::ProducerLinks& links);

}  // namespace quelt
