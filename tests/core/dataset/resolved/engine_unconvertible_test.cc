/*
 * Checks what becomes of text such as 1.5 when the output column is an int. Each case puts its
 * columns, and in one case row templates, behind the header of lab_spec, runs the YAML on the rows
 * of result_inputs and compares the whole result text. That text holds the rows or the failure,
 * then handler counts and findings, so a lost row and a miscounted substitute both show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved::engine_unconvertible_test {
namespace {

using testing::InputRows;

// Three results as collected: a whole number, a fraction and none; one
// subject's rows in two visits.
std::vector<InputRows> result_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  return {InputRows{"LB",
                    {{"USUBJID", ColumnType::Str},
                     {"LBSEQ", ColumnType::Int},
                     {"VISIT", ColumnType::Str},
                     {"ORRES", ColumnType::Str}},
                    {{t("S1"), t("S1"), t("S1")},
                     {OwnedCell(std::int64_t{1}), OwnedCell(std::int64_t{2}),
                      OwnedCell(std::int64_t{3})},
                     {t("BASE"), t("WEEK1"), t("WEEK1")},
                     {t("12"), t("1.5"), Missing{}}}}};
}

// The body has to begin at a top-level key, as "columns:" or "rows:" do here, and has to define
// USUBJID and SEQ, since keys names both.
std::string lab_spec(const std::string& body) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, SEQ]\n"
         "input:\n  LB: {path: lb.csv}\nbase: LB\n" +
         body;
}

// A value that does not convert to its column's type takes the declared
// substitute and counts the handler of the declaring derivation, whether
// the column or a row template declares it; without one the run fails.
TEST(EngineUnconvertible, DeclaredSubstitutesReplaceValuesThatDoNotConvert) {
  struct Case {
    const char* shows;
    std::string yaml;
    const char* expected;
  };
  const std::string keys = "  - {name: USUBJID, derivation: LB.USUBJID}\n"
                           "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n";
  // Of 12, 1.5 and missing only 1.5 fails to convert; the missing value stays missing and adds
  // nothing to the count. In the last case both templates select rows 2 and 3: week keeps SEQ 2
  // and 3 and uses its own -3, plain gives SEQ 12 and 13 and falls back on the column's -1, so
  // each handler counts 1.
  const Case cases[] = {
      {"no substitute: the fraction fails the int column",
       lab_spec("columns:\n" + keys + "  - {name: VAL, type: int, derivation: LB.ORRES}\n"),
       "failed: conversion at columns.VAL [S1,2]\nfindings 0\n"},
      {"the column's substitute",
       lab_spec("columns:\n" + keys +
                "  - {name: VAL, type: int, derivation: {value: LB.ORRES, unconvertible: -1}}\n"),
       "USUBJID SEQ VAL\nS1 1 12\nS1 2 -1\nS1 3 .\n"
       "handler columns.VAL.derivation.unconvertible 1\nfindings 0\n"},
      {"a row template's own substitute, and the column's where a template derives none",
       lab_spec("rows:\n"
                "  - id: week\n    filter: \"LB.VISIT = 'WEEK1'\"\n"
                "    derivations: {VAL: {value: LB.ORRES, unconvertible: -3}}\n"
                "  - id: plain\n    filter: \"LB.VISIT = 'WEEK1'\"\n"
                "    derivations: {SEQ: \"LB.LBSEQ + 10\"}\n"
                "columns:\n" +
                keys + "  - {name: VAL, type: int, derivation: {value: LB.ORRES, unconvertible: -1}}\n"),
       "USUBJID SEQ VAL\nS1 2 -3\nS1 3 .\nS1 12 -1\nS1 13 .\n"
       "handler rows.week.derivations.VAL.unconvertible 1\n"
       "handler columns.VAL.derivation.unconvertible 1\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, result_inputs()), c.expected);
  }
}

}  // namespace
}  // namespace quelt::resolved::engine_unconvertible_test
