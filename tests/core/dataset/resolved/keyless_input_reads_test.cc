#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/column_table/metadata_coordinate.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// DM of one subject, LB (no key declared) of one result, and ODM, an ODM
// long table of one item value with every coordinate column.
std::vector<InputRows> keyless_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  InputRows odm{"ODM", {}, {}};
  const char* cells[kMetadataCoordinateCount - 1] = {"ST", "V1", "S1", "SCR", "1",
                                                     "VS", "1",  "G",  "1",   "SYSBP"};
  for (std::size_t coordinate = 0; coordinate + 1 < kMetadataCoordinateCount; ++coordinate) {
    odm.fields.push_back(
        {std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(coordinate))),
         ColumnType::Str});
    odm.columns.push_back({t(cells[coordinate])});
  }
  // The value typed as a number, as a producer contract may declare it.
  odm.fields.push_back({"Value", ColumnType::Int});
  odm.columns.push_back({OwnedCell(std::int64_t{120})});
  return {InputRows{"DM", {{"USUBJID", ColumnType::Str}}, {{t("S1")}}},
          InputRows{"LB", {{"USUBJID", ColumnType::Str}, {"LBSTRESN", ColumnType::Int}},
                    {{t("S1")}, {OwnedCell(std::int64_t{7})}}},
          std::move(odm)};
}

std::string read_spec(const char* derivation) {
  return std::string(
             "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
             "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  LB: {path: lb.csv}\n"
             "  ODM: {path: odm.csv}\nbase: DM\n"
             "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
             "  - {name: X, derivation: ") +
         derivation + "}\n";
}

// A read of an input without `key` through its implicit join is refused,
// and the finding says what to do: declare the key on an ordinary input;
// an ODM long table, one record per item value, takes no key that would
// identify a row's record, so it is read through a named intermediate or
// an aggregate with a key of its own.
TEST(KeylessInputReads, TheFindingOfAReadWithoutKeySaysWhatToDo) {
  const std::string declare = "declare `key` on the input";
  const std::string read_through =
      "read it through a named intermediate or an aggregate with a `key` of its own";
  const auto refused = [](const char* path, const char* dataset, const std::string& hint) {
    return "refused: analysis: Invalid([Source(SourceFinding(Diagnostic { code: "
           "LookupNoApplicableKeys, spec_paths: [\"columns.X.derivation" +
           std::string(path) + "\"], context: {\"dataset\": String(\"" + dataset +
           "\"), \"hint\": String(\"" + hint +
           "\")}, source_span: None, operand_route: None }))])";
  };
  struct Case {
    const char* shows;
    const char* derivation;
    std::string expected;
  };
  const Case cases[] = {
      {"an ordinary input", "LB.LBSTRESN", refused(".source", "LB", declare)},
      {"an ODM long table", "ODM.Value", refused(".source", "ODM", read_through)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(read_spec(c.derivation), keyless_inputs()),
              c.expected)
        << c.shows;
  }
}

}  // namespace
}  // namespace quelt::resolved
