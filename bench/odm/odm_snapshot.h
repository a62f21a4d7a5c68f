// A synthetic ODM 1.3 snapshot for the ODM reader's benchmarks: study
// metadata with the definitions of every event, form, item group and item,
// then ClinicalData with subjects, events, forms and item groups holding
// ItemData elements named through those definitions, with values,
// attributes and the odd reference.
#pragma once

#include <cstdint>
#include <string>

namespace quelt::bench {

struct OdmSnapshot {
  std::string document;
  // The ItemData elements inside the ClinicalData: the rows of its table.
  std::uint64_t items = 0;
};

// A document of about `target_bytes` bytes.
OdmSnapshot odm_snapshot(std::uint64_t target_bytes);

}  // namespace quelt::bench
