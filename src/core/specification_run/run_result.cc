/*
 * Gives an ingest failure its byte tag: a preparation failure carries its own, the others follow
 * from their place in the variant.
 */
#include "core/specification_run/run_result.h"

#include "core/internal_error.h"

namespace quelt {

std::uint8_t ingest_failure_tag(const IngestFailure& failure) {
  if (const auto* preparation = std::get_if<ingest_failure::Preparation>(&failure)) {
    QUELT_CHECK(preparation->tag <= 15, "a preparation ingest failure has a tag of 0 to 15");
    return preparation->tag;
  }
  // The order of alternatives fixes the tags: PerInput, index 1, gives 16.
  return static_cast<std::uint8_t>(15 + failure.index());
}

}  // namespace quelt
