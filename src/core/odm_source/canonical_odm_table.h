// The check that a decoded flat ODM table is in canonical form (the eleven
// coordinate columns, in order, spelled exactly, all text) and the count of
// records whose OID coordinates are missing.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "core/odm_source/source_problem.h"
#include "core/value/out_of_bounds.h"

namespace quelt {

class ColumnTable;

struct OdmMissingValueFinding {
  std::string_view coordinate;  // the canonical name
  std::uint64_t first_record = 0;
  std::uint64_t records = 0;
  friend bool operator==(const OdmMissingValueFinding&, const OdmMissingValueFinding&) = default;
};

namespace canonical_odm_table {
struct NotCanonical {
  friend bool operator==(const NotCanonical&, const NotCanonical&) = default;
};
// The OID coordinates with missing values, in canonical order.
struct Matched {
  std::vector<OdmMissingValueFinding> findings;
  friend bool operator==(const Matched&, const Matched&) = default;
};
struct CellReadFailed {
  OutOfBounds error;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const CellReadFailed&, const CellReadFailed&) = default;
};
struct RecordNumberOverflow {
  friend bool operator==(const RecordNumberOverflow&, const RecordNumberOverflow&) = default;
};
}  // namespace canonical_odm_table

using CanonicalOdmTableMatch =
    std::variant<canonical_odm_table::NotCanonical, canonical_odm_table::Matched,
                 canonical_odm_table::CellReadFailed, canonical_odm_table::RecordNumberOverflow>;

// `first_record` is the record number of row 0 (for a CSV chunk its first
// row index plus 2, the header being record 1).
CanonicalOdmTableMatch match_canonical_odm_table(const ColumnTable& table,
                                                 std::uint64_t first_record);

// Folds one chunk's findings into the input's list: counts add up
// (saturating), the earlier first record stays, and the list is kept in
// canonical order.
void merge_odm_missing_value_findings(std::vector<OdmMissingValueFinding>& accumulated,
                                      const std::vector<OdmMissingValueFinding>& findings);

// The finding as the source problem of the input `dataset`.
SourceProblem odm_missing_value_problem(const OdmMissingValueFinding& finding,
                                        std::string_view dataset);

}  // namespace quelt
