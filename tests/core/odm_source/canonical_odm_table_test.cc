/*
 * Checks how a table chunk is recognised as canonical ODM and how its missing values are counted.
 * match_canonical_odm_table takes a chunk and the record number of its first row, and yields
 * Matched with findings, NotCanonical or RecordNumberOverflow. Findings of successive chunks are
 * then folded together by merge_odm_missing_value_findings, and one finding can be turned into a
 * source problem. The helpers build small tables in which chosen cells are missing.
 */
#include "core/odm_source/canonical_odm_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>

#include "core/column_table/column_table.h"
#include "core/odm_source/odm_coordinates.h"

namespace quelt {
namespace {

namespace match = canonical_odm_table;
using Findings = std::vector<OdmMissingValueFinding>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A canonical table of `rows` rows; the cells listed as (coordinate, row)
// are missing, every other cell holds "x".
ColumnTable odm_table(std::uint64_t rows,
                      const std::set<std::pair<MetadataCoordinate, std::uint64_t>>& missing = {}) {
  std::vector<ColumnField> fields;
  std::vector<SharedColumn> columns;
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    const auto coordinate = static_cast<MetadataCoordinate>(code);
    fields.push_back({std::string(metadata_coordinate_name(coordinate)), ColumnKind::Str});
    Text text;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const bool absent = missing.contains({coordinate, row});
      // A nullopt cell is a missing one, which is distinct from a cell holding text.
      push_text_cell(text, absent ? std::nullopt : std::optional<std::string_view>("x"));
    }
    columns.push_back(std::make_shared<const TableColumn>(std::move(text)));
  }
  // value() throws if the table is refused, so a badly built fixture stops the test at once.
  return new_column_table(std::move(fields), std::move(columns), rows).value();
}

CanonicalOdmTableMatch matched(Findings findings) { return match::Matched{std::move(findings)}; }

// With zero rows the variants below can change names, order and kinds without having to supply
// cells.
ColumnTable empty_table(std::vector<ColumnField> fields, std::vector<SharedColumn> columns) {
  return new_column_table(std::move(fields), std::move(columns), 0).value();
}

TEST(CanonicalOdmTable, CanonicalFormOnly) {
  EXPECT_EQ(match_canonical_odm_table(odm_table(3), 2), CanonicalOdmTableMatch{match::Matched{}});
  const ColumnTable base = odm_table(0);
  // Each change works on fresh copies of the fields and columns, so base stays canonical for the
  // next case.
  const auto variant_of = [&base](auto change) {
    std::vector<ColumnField> fields = base.fields();
    std::vector<SharedColumn> columns = base.columns();
    change(fields, columns);
    return match_canonical_odm_table(empty_table(fields, columns), 1);
  };
  using Fields = std::vector<ColumnField>;
  using Columns = std::vector<SharedColumn>;
  EXPECT_EQ(variant_of([](Fields& f, Columns&) { f[0].name = "studyoid"; }),
            CanonicalOdmTableMatch{match::NotCanonical{}});
  // Both columns are text, so their order is the sole difference from the canonical form.
  EXPECT_EQ(variant_of([](Fields& f, Columns&) { std::swap(f[5], f[6]); }),
            CanonicalOdmTableMatch{match::NotCanonical{}});
  EXPECT_EQ(variant_of([](Fields& f, Columns& c) {
              f.push_back({"ItemName", ColumnKind::Str});
              // Columns are held by shared pointer, so the first one can serve again as the data
              // of the extra field.
              c.push_back(c[0]);
            }),
            CanonicalOdmTableMatch{match::NotCanonical{}});
  EXPECT_EQ(variant_of([](Fields& f, Columns& c) {
              f[10].kind = ColumnKind::Int;
              // The column changes kind along with its field, so that the two still agree.
              c[10] = std::make_shared<const TableColumn>(ColumnKind::Int);
            }),
            CanonicalOdmTableMatch{match::NotCanonical{}});
}

TEST(CanonicalOdmTable, MissingCountsAcrossChunks) {
  using C = MetadataCoordinate;
  // Missing in Value and a repeat key count for nothing.
  const auto first = match_canonical_odm_table(
      odm_table(10, {{C::SubjectKey, 3}, {C::SubjectKey, 7}, {C::Value, 1}, {C::FormRepeatKey, 2}}),
      2);
  // The chunk starts at record 2, so rows 3 and 7 are records 5 and 9: the finding keeps the
  // first, 5, and the count 2.
  EXPECT_EQ(first, matched({{"SubjectKey", 5, 2}}));
  // Starting at 102, row 0 is record 102 and row 4 is record 106. StudyOID comes first despite its
  // later record, as findings follow coordinate order.
  const auto second =
      match_canonical_odm_table(odm_table(5, {{C::SubjectKey, 0}, {C::StudyOID, 4}}), 102);
  EXPECT_EQ(second, matched({{"StudyOID", 106, 1}, {"SubjectKey", 102, 1}}));

  Findings accumulated;
  merge_odm_missing_value_findings(accumulated, std::get<match::Matched>(first).findings);
  // A chunk that lists SubjectKey before StudyOID still leaves canonical order.
  merge_odm_missing_value_findings(accumulated, {{"SubjectKey", 102, 1}, {"StudyOID", 106, 1}});
  // SubjectKey adds up to 2 + 1 = 3 records and keeps record 5 from the earlier chunk.
  EXPECT_EQ(accumulated, (Findings{{"StudyOID", 106, 1}, {"SubjectKey", 5, 3}}));
  // The count stops at the maximum: 3 + kMax would otherwise wrap round to 2.
  merge_odm_missing_value_findings(accumulated, {{"SubjectKey", 900, kMax}});
  EXPECT_EQ(accumulated[1].records, kMax);
}

TEST(CanonicalOdmTable, RecordNumbersAtTheTop) {
  using C = MetadataCoordinate;
  EXPECT_EQ(match_canonical_odm_table(odm_table(0), kMax),
            CanonicalOdmTableMatch{match::Matched{}});
  // Row 0 is record kMax, which still fits. Row 1 would have no number, but it has nothing missing
  // to report.
  EXPECT_EQ(match_canonical_odm_table(odm_table(2, {{C::ItemOID, 0}}), kMax),
            matched({{"ItemOID", kMax, 1}}));
  // Now the missing cell is in row 1, whose record number would be kMax + 1, so the whole match
  // becomes an overflow.
  EXPECT_EQ(match_canonical_odm_table(odm_table(2, {{C::ItemOID, 1}}), kMax),
            CanonicalOdmTableMatch{match::RecordNumberOverflow{}});
}

TEST(CanonicalOdmTable, MissingValueProblem) {
  const auto problem = std::get<source_problem::ValueMissing>(
      odm_missing_value_problem({"SubjectKey", 5, 2}, "ODM1"));
  EXPECT_EQ(problem.dataset, "ODM1");
  EXPECT_EQ(problem.field, "SubjectKey");
  EXPECT_EQ(problem.record, 5u);
  EXPECT_EQ(problem.records, 2u);
}

}  // namespace
}  // namespace quelt
