// What a reader bound after the named intermediates records for a read
// through an intermediate whose own binding failed: the unknown reference
// only repeats that failure, so it is withheld where it is recorded rather
// than rewritten after binding.
#pragma once

#include <span>
#include <string>

#include "core/specification/binder/derivation_binding_context.h"

namespace quelt {

class WithheldIntermediateReads final : public binder::UnadmittedReadFindings {
 public:
  // The ids of the intermediates whose failure readers only repeat; the
  // list must outlive the reader.
  explicit WithheldIntermediateReads(std::span<const std::string> withheld_ids)
      : withheld_ids_(withheld_ids) {}

  FindingCause finding_for(FindingCause recorded,
                           const binder::UnadmittedRead& read) const override;

 private:
  std::span<const std::string> withheld_ids_;
};

}  // namespace quelt
