/*
 * Hands the recorded cause and the withheld ids to `withhold_intermediate_reference`; the read
 * itself is ignored, so it cannot influence the result.
 */
#include "core/specification/intermediates/withheld_reads.h"

#include <utility>

#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/plan_lookups.h"

namespace quelt {

FindingCause WithheldIntermediateReads::finding_for(FindingCause recorded,
                                                    const binder::UnadmittedRead& /*read*/) const {
  return withhold_intermediate_reference(std::move(recorded), withheld_ids_);
}

}  // namespace quelt
