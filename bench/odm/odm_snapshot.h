// A synthetic ODM 1.3 snapshot for the ODM reader's benchmarks: study
// metadata, then ClinicalData with subjects, events, forms and item groups
// holding ItemData elements with values, attributes and the odd reference.
#pragma once

#include <cstdint>
#include <string>

namespace quelt::bench {

// A document of about `target_bytes` bytes.
std::string odm_snapshot(std::uint64_t target_bytes);

}  // namespace quelt::bench
