#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

// A text and an integer cell of the fixtures' columns.
OwnedCell t(const char* value) { return OwnedCell(std::string(value)); }
OwnedCell n(std::int64_t value) { return OwnedCell(value); }

// Vital signs of three subjects: S1 has three P1 visits and two P2 visits,
// the last without a value; S2's first P1 visit has no day; S3 has one P1
// visit, which is its first and its last.
std::vector<testing::InputRows> visit_inputs() {
  return {
      testing::InputRows{"VS",
                         {{"USUBJID", ColumnType::Str},
                          {"PARAMCD", ColumnType::Str},
                          {"VISITNUM", ColumnType::Int},
                          {"ADY", ColumnType::Int},
                          {"AVAL", ColumnType::Int}},
                         {{t("S1"), t("S1"), t("S1"), t("S1"), t("S1"), t("S2"), t("S2"), t("S3")},
                          {t("P1"), t("P1"), t("P1"), t("P2"), t("P2"), t("P1"), t("P1"), t("P1")},
                          {n(1), n(2), n(3), n(1), n(2), n(1), n(2), n(1)},
                          {n(1), n(15), n(29), n(1), n(15), Missing{}, n(20), n(3)},
                          {n(10), n(12), n(14), n(7), Missing{}, n(5), n(6), n(9)}}}};
}

// Vital signs given column by column, with a text column GRP beside the
// subject, parameter and visit, for lookups keyed by the subject and GRP.
std::vector<testing::InputRows> grouped_visits(std::vector<std::vector<OwnedCell>> columns) {
  return {testing::InputRows{"VS",
                             {{"USUBJID", ColumnType::Str},
                              {"PARAMCD", ColumnType::Str},
                              {"VISITNUM", ColumnType::Int},
                              {"GRP", ColumnType::Str}},
                             std::move(columns)}};
}

// One row per visit over grouped_visits, and a second template whose filter
// reads LASTV (the last visit by subject and GRP) and the lookups given.
std::string grouped_visit_spec(std::string_view filter, std::string_view more_lookups = "") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADVS\nkeys: [USUBJID, PARAMCD, AVISITN]\n"
         "input:\n  VS: {path: vs.csv}\nbase: VS\n"
         "intermediates:\n"
         "  - {id: LASTV, dataset: VS, key: [USUBJID, GRP], order_by: [VS.VISITNUM], keep: "
         "last}\n" +
         std::string(more_lookups) +
         "rows:\n"
         "  - id: visits\n    dataset: VS\n    derivations: {AVISITN: VS.VISITNUM}\n"
         "  - id: eot\n    dataset: VS\n    filter: \"" +
         std::string(filter) +
         "\"\n"
         "    derivations: {AVISITN: \"VS.VISITNUM + 100\"}\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: VS.USUBJID}\n"
         "  - {name: PARAMCD, type: str, derivation: VS.PARAMCD}\n"
         "  - {name: AVISITN, type: int, derivation: VS.VISITNUM}\n"
         "  - {name: GRP, type: str, derivation: VS.GRP}\n";
}

// One row per visit, and a second template over the same records whose
// filter reads the last and the first visit of each subject and parameter.
std::string visit_spec(std::string_view eot_filter, std::string_view eot_derivations,
                       std::string_view lookup_key = "[USUBJID, PARAMCD]") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADVS\nkeys: [USUBJID, PARAMCD, AVISITN]\n"
         "input:\n  VS: {path: vs.csv}\nbase: VS\n"
         "intermediates:\n"
         "  - {id: LASTV, dataset: VS, key: " +
         std::string(lookup_key) +
         ", order_by: [VS.VISITNUM], keep: last}\n"
         "  - {id: FIRSTV, dataset: VS, key: " +
         std::string(lookup_key) +
         ", order_by: [VS.VISITNUM], keep: first}\n"
         "rows:\n"
         "  - id: visits\n    dataset: VS\n"
         "    derivations: {AVISITN: VS.VISITNUM, AVISIT: \"'VISIT'\"}\n"
         "  - id: eot\n    dataset: VS\n    filter: \"" +
         std::string(eot_filter) +
         "\"\n"
         "    derivations: {" +
         std::string(eot_derivations) +
         "}\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: VS.USUBJID}\n"
         "  - {name: PARAMCD, type: str, derivation: VS.PARAMCD}\n"
         "  - {name: AVISITN, type: int, derivation: VS.VISITNUM}\n"
         "  - {name: AVISIT, type: str, derivation: \"'VISIT'\"}\n"
         "  - {name: AVAL, type: int, derivation: VS.AVAL}\n";
}

constexpr std::string_view kVisitRows =
    "USUBJID PARAMCD AVISITN AVISIT AVAL\n"
    "S1 P1 1 VISIT 10\nS1 P1 2 VISIT 12\nS1 P1 3 VISIT 14\n"
    "S1 P2 1 VISIT 7\nS1 P2 2 VISIT .\n"
    "S2 P1 1 VISIT 5\nS2 P1 2 VISIT 6\n"
    "S3 P1 1 VISIT 9\n";

// A template whose filter reads lookups keeps the rows a filter over built
// rows keeps, whatever the filter reads: the driver's fields and lookups
// keyed by them, a column the template derives, a lookup keyed by a column
// the template derives. A missing value in the driver's record or in the
// looked-up one makes the comparison unknown and drops the row. Every run
// reads alike whole and in chunks.
TEST(TemplateFilterLookups, TheFilterKeepsTheRowsOfBuiltRows) {
  const std::string eot = "AVISITN: \"99\", AVISIT: \"'END'\"";
  struct Case {
    const char* shows;
    std::string yaml;
    const char* eot_rows;
  };
  const Case cases[] = {
      {"the last visit with a value and a day after the first visit's",
       visit_spec("VS.VISITNUM = LASTV.VISITNUM and VS.AVAL > 0 and VS.ADY > FIRSTV.ADY", eot),
       "S1 P1 99 END 14\nfindings 0\n"},
      {"a filter that reads a column its template derives",
       visit_spec("AVISIT = 'END' and VS.VISITNUM = LASTV.VISITNUM and FIRSTV.ADY < VS.ADY", eot),
       "S1 P1 99 END 14\nS1 P2 99 END .\nfindings 0\n"},
      {"a filter that reads a column its template derives, kept nowhere",
       visit_spec("AVISIT = 'VISIT' and VS.VISITNUM = LASTV.VISITNUM", eot), "findings 0\n"},
      {"lookups keyed by a column the template derives from a literal",
       visit_spec("VS.VISITNUM = LASTV.VISITNUM",
                  "PARAMCD: \"'P1'\", AVISITN: \"99\", AVISIT: \"'END'\""),
       "S1 P1 99 END 14\nS2 P1 99 END 6\nS3 P1 99 END 9\nfindings 0\n"},
      {"lookups keyed by one driver field",
       visit_spec("VS.VISITNUM = LASTV.VISITNUM and VS.PARAMCD = LASTV.PARAMCD", eot, "[USUBJID]"),
       "S1 P1 99 END 14\nS2 P1 99 END 6\nS3 P1 99 END 9\nfindings 0\n"},
      {"lookups whose own filter leaves S2's records without a match",
       visit_spec("VS.VISITNUM = LASTV.VISITNUM and VS.ADY > FIRSTV.ADY", eot,
                  "[USUBJID, PARAMCD], filter: \"VS.AVAL > 6\""),
       "S1 P1 99 END 14\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, visit_inputs()),
              std::string(kVisitRows) + c.eot_rows)
        << c.shows;
  }
}

// Lookups keyed by a text column whose cells are missing in one record and
// empty in others: a missing part finds no record, even inside a run of
// records of one key, and an empty text is a key like any other. The driver
// rows of one key come together, the missing one between them.
TEST(TemplateFilterLookups, AMissingKeyPartFindsNoRecordAndAnEmptyTextIsAKey) {
  const std::vector<testing::InputRows> inputs =
      grouped_visits({{t("S1"), t("S1"), t("S1"), t("S1"), t("S1"), t("S1"), t("S2")},
                      {t("P1"), t("P1"), t("P1"), t("P1"), t("P2"), t("P2"), t("P1")},
                      {n(1), n(2), n(3), n(4), n(1), n(3), n(1)},
                      {t("A"), t("A"), Missing{}, t("A"), t(""), t(""), t("A")}});
  const std::string yaml = grouped_visit_spec("VS.VISITNUM = LASTV.VISITNUM or LASTV.VISITNUM = 4");
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID PARAMCD AVISITN GRP\n"
            "S1 P1 1 A\nS1 P1 2 A\nS1 P1 3 .\nS1 P1 4 A\nS1 P2 1 \nS1 P2 3 \nS2 P1 1 A\n"
            "S1 P1 101 A\nS1 P1 102 A\nS1 P1 104 A\nS1 P2 103 \nS2 P1 101 A\nfindings 0\n");
}

// Two lookups of one dataset by the same keys, one keeping the last record
// and one the first, read by one filter: each finds its own record of a key
// with several records, both the one record of a key with one, and neither
// a record for a key with a missing part, whichever the filter reads first.
TEST(TemplateFilterLookups, TheLastAndTheFirstRecordOfOneKeyAreEachTheirOwn) {
  const std::vector<testing::InputRows> inputs =
      grouped_visits({{t("S1"), t("S1"), t("S1"), t("S1"), t("S1"), t("S2"), t("S2")},
                      {t("P1"), t("P1"), t("P1"), t("P2"), t("P2"), t("P1"), t("P1")},
                      {n(1), n(2), n(3), n(1), n(2), n(1), n(2)},
                      {t("A"), t("A"), t("A"), Missing{}, t("B"), t("A"), t("A")}});
  const auto spec = [](std::string_view filter, std::string_view first_key) {
    return grouped_visit_spec(filter,
                              "  - {id: FIRSTV, dataset: VS, key: " + std::string(first_key) +
                                  ", order_by: [VS.VISITNUM], keep: first}\n");
  };
  struct Case {
    const char* filter;
    const char* first_key;
    const char* eot_rows;
  };
  const Case cases[] = {
      {"VS.VISITNUM = FIRSTV.VISITNUM or VS.VISITNUM = LASTV.VISITNUM", "[USUBJID, GRP]",
       "S1 P1 101 A\nS1 P1 103 A\nS1 P2 102 B\nS2 P1 101 A\nS2 P1 102 A\n"},
      {"VS.VISITNUM = LASTV.VISITNUM or VS.VISITNUM = FIRSTV.VISITNUM", "[USUBJID, GRP]",
       "S1 P1 101 A\nS1 P1 103 A\nS1 P2 102 B\nS2 P1 101 A\nS2 P1 102 A\n"},
      {"LASTV.VISITNUM - FIRSTV.VISITNUM = VS.VISITNUM - 1", "[USUBJID, GRP]",
       "S1 P1 103 A\nS2 P1 102 A\n"},
      // Keyed by the subject alone, the first record is the subject's first.
      {"LASTV.VISITNUM - FIRSTV.VISITNUM = VS.VISITNUM - 1", "[USUBJID]",
       "S1 P1 103 A\nS1 P2 102 B\nS2 P1 102 A\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(spec(c.filter, c.first_key), inputs),
              "USUBJID PARAMCD AVISITN GRP\n"
              "S1 P1 1 A\nS1 P1 2 A\nS1 P1 3 A\nS1 P2 1 .\nS1 P2 2 B\nS2 P1 1 A\nS2 P1 2 A\n" +
                  std::string(c.eot_rows) + "findings 0\n")
        << c.filter << " / " << c.first_key;
  }
}

// A derivation of the template that cannot take its column's type fails the
// run at the first driver record, named by its output key, whether the
// filter keeps that record, a later subject's, or none (a failing stage is
// run again a row at a time, every derivation before the filter).
TEST(TemplateFilterLookups, ADerivationThatFailsOnADroppedRowFailsTheRun) {
  struct Case {
    const char* derivations;
    const char* failure;
  };
  const Case cases[] = {
      {"AVISITN: \"'late'\", AVISIT: \"'END'\"",
       "failed: conversion at columns.AVISITN [?]\nfindings 0\n"},
      {"AVISITN: \"99\", AVISIT: \"'END'\", AVAL: \"'high'\"",
       "failed: conversion at columns.AVAL [S1,P1,99]\nfindings 0\n"},
  };
  const std::string filters[] = {
      "VS.VISITNUM = LASTV.VISITNUM",
      "VS.VISITNUM = LASTV.VISITNUM and VS.ADY > FIRSTV.ADY and VS.AVAL > 13",
      "VS.USUBJID = 'S2' and VS.VISITNUM = LASTV.VISITNUM",
      "VS.VISITNUM > LASTV.VISITNUM",
  };
  for (const std::string& filter : filters) {
    for (const Case& c : cases) {
      EXPECT_EQ(
          testing::run_specification_every_way(visit_spec(filter, c.derivations), visit_inputs()),
          c.failure)
          << filter << " / " << c.derivations;
    }
  }
}

}  // namespace
}  // namespace quelt
