/*
 * Decides whether a table has the canonical ODM columns, then scans its OID columns for missing
 * cells and reports one finding per affected coordinate. For input read in chunks, each chunk's
 * findings are merged into a running list, and each entry of that list can then be turned into a
 * source problem. Row positions become record numbers during the match, so merging works on
 * numbers that already refer to the whole input.
 */
#include "core/odm_source/canonical_odm_table.h"

#include <algorithm>
#include <limits>

#include "core/column_table/column_table.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/odm_source/odm_coordinates.h"

namespace quelt {
namespace {

// The coordinates whose missing values are counted; repeat keys and Value
// may be missing freely.
constexpr std::array<MetadataCoordinate, 7> kOidCoordinates = {
    MetadataCoordinate::StudyOID,   MetadataCoordinate::MetaDataVersionOID,
    MetadataCoordinate::SubjectKey, MetadataCoordinate::StudyEventOID,
    MetadataCoordinate::FormOID,    MetadataCoordinate::ItemGroupOID,
    MetadataCoordinate::ItemOID};

}  // namespace

CanonicalOdmTableMatch match_canonical_odm_table(const ColumnTable& table,
                                                 std::uint64_t first_record) {
  namespace outcome = canonical_odm_table;
  const std::vector<ColumnField>& fields = table.fields();
  if (fields.size() != kMetadataCoordinateCount) return outcome::NotCanonical{};
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    // Requiring column `code` to carry the name of coordinate `code` is what lets the scan below
    // use a coordinate's enum value directly as its column index.
    if (fields[code].name != metadata_coordinate_name(static_cast<MetadataCoordinate>(code)) ||
        fields[code].kind != ColumnKind::Str) {
      return outcome::NotCanonical{};
    }
  }
  outcome::Matched matched;
  for (const MetadataCoordinate coordinate : kOidCoordinates) {
    const auto column = static_cast<std::uint64_t>(coordinate);
    std::uint64_t records = 0;
    std::uint64_t first_row = 0;
    for (std::uint64_t row = 0; row < table.rows(); ++row) {
      const auto cell = read_table_cell(table, row, column);
      // A failed read ends the whole match and drops the findings gathered so far.
      if (!cell) return outcome::CellReadFailed{cell.error(), row, column};
      if (std::holds_alternative<Missing>(*cell)) {
        // Set only at the first missing cell, while the count is still zero.
        if (records == 0) first_row = row;
        ++records;
      }
    }
    if (records == 0) continue;
    std::uint64_t record = 0;
    // With first_record 2, a first missing value in row 4 is reported as record 6. A coordinate
    // without missing values never gets here, so it can't cause the overflow result.
    if (__builtin_add_overflow(first_row, first_record, &record)) {
      return outcome::RecordNumberOverflow{};
    }
    matched.findings.push_back({metadata_coordinate_name(coordinate), record, records});
  }
  return matched;
}

// Chunks must be merged in input order, because an existing entry keeps its first_record without
// comparing. Merging {first 40, records 2} into {first 6, records 3} gives {first 6, records 5}.
void merge_odm_missing_value_findings(std::vector<OdmMissingValueFinding>& accumulated,
                                      const std::vector<OdmMissingValueFinding>& findings) {
  for (const OdmMissingValueFinding& finding : findings) {
    const auto entry = std::find_if(
        accumulated.begin(), accumulated.end(),
        [&finding](const OdmMissingValueFinding& e) { return e.coordinate == finding.coordinate; });
    if (entry == accumulated.end()) {
      accumulated.push_back(finding);
    } else if (__builtin_add_overflow(entry->records, finding.records, &entry->records)) {
      // The builtin has already stored the wrapped sum in the entry, so it is overwritten with the
      // maximum.
      entry->records = std::numeric_limits<std::uint64_t>::max();
    }
  }
  // A coordinate first seen in a later chunk was appended at the end and may belong earlier.
  order_by_coordinate(accumulated,
                      [](const OdmMissingValueFinding& finding) { return finding.coordinate; });
}

SourceProblem odm_missing_value_problem(const OdmMissingValueFinding& finding,
                                        std::string_view dataset) {
  return source_problem::ValueMissing{std::string(dataset), std::string(finding.coordinate),
                                      finding.first_record, finding.records};
}

}  // namespace quelt
