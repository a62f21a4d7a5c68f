#include "core/dataset/resolved/template_drivers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/resolved/description_lowering.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "support/plan_dump.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

OwnedCell driver_text(const char* value) { return std::string(value); }
OwnedCell driver_number(std::int64_t value) { return value; }

// Three subjects with a low bound each; two adverse events of S1, one of S3.
std::vector<InputRows> driver_inputs() {
  return {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}, {"LO", ColumnType::Int}},
                {{driver_text("S1"), driver_text("S2"), driver_text("S3")},
                 {driver_number(34), Missing{}, driver_number(70)},
                 {driver_number(1), driver_number(2), driver_number(3)}}},
      InputRows{"AE",
                {{"USUBJID", ColumnType::Str}, {"AESEQ", ColumnType::Int}},
                {{driver_text("S1"), driver_text("S1"), driver_text("S3")},
                 {driver_number(1), driver_number(2), driver_number(1)}}},
  };
}

std::string driver_spec(std::string_view keys, std::string_view body) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADAE\nkeys: [" + std::string(keys) +
         "]\ninput:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  AE: {path: ae.csv, key: [USUBJID, AESEQ]}\nbase: DM\n" +
         std::string(body);
}

// A named intermediate that reads an input's records whole, or a pair
// relation, drives rows of its own: its template reads the records' fields
// through the intermediate's name, filters them, groups them, and shares a
// column derivation with a template over the base input. Every run reads
// alike whole and in chunks.
TEST(TemplateDrivers, AnIntermediateDrivesItsTemplate) {
  struct Case {
    const char* shows;
    std::string yaml;
    const char* expected;
  };
  const Case cases[] = {
      {"one template over the intermediate's records",
       driver_spec("USUBJID, SEQ",
                   "intermediates:\n  - {id: AES, dataset: AE}\n"
                   "rows:\n  - id: events\n    dataset: AES\n"
                   "    derivations: {USUBJID: AES.USUBJID, SEQ: AES.AESEQ}\n"
                   "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
                   "  - {name: SEQ, type: int, derivation: SEQ}\n"),
       "USUBJID SEQ\nS1 1\nS1 2\nS3 1\nfindings 0\n"},
      {"a filtered template beside the base input's, one column derivation serving both",
       driver_spec("USUBJID, SEQ",
                   "intermediates:\n  - {id: AES, dataset: AE}\n"
                   "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID, SEQ: \"0\"}\n"
                   "  - id: events\n    dataset: AES\n    filter: \"AES.AESEQ > 1\"\n"
                   "    derivations: {USUBJID: AES.USUBJID, SEQ: AES.AESEQ}\n"
                   "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
                   "  - {name: SEQ, type: int, derivation: SEQ}\n"
                   "  - {name: K, type: int, derivation: \"SEQ * 2\"}\n"),
       "USUBJID SEQ K\nS1 0 0\nS2 0 0\nS3 0 0\nS1 2 4\nfindings 0\n"},
      {"a template grouped on the intermediate's field: one row per subject with events",
       driver_spec("USUBJID",
                   "intermediates:\n  - {id: AES, dataset: AE}\n"
                   "rows:\n  - id: subjects\n    dataset: AES\n    group_by: [AES.USUBJID]\n"
                   "    derivations: {USUBJID: AES.USUBJID}\n"
                   "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"),
       "USUBJID\nS1\nS3\nfindings 0\n"},
      {"a pair relation beside the base input's template: one row per matching pair",
       driver_spec("USUBJID, SEQ",
                   "intermediates:\n  - id: AES\n    dataset: DM\n    inner_join: AE\n"
                   "    key: [USUBJID]\n"
                   "    derivations: {USUBJID: {type: str, derivation: DM.USUBJID}, "
                   "AESEQ: {type: int, derivation: AE.AESEQ}, LO: {type: int, derivation: DM.LO}}\n"
                   "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID, SEQ: \"0\"}\n"
                   "  - id: events\n    dataset: AES\n"
                   "    derivations: {USUBJID: AES.USUBJID, SEQ: \"AES.AESEQ * 10 + AES.LO\"}\n"
                   "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
                   "  - {name: SEQ, type: int, derivation: SEQ}\n"),
       "USUBJID SEQ\nS1 0\nS2 0\nS3 0\nS1 11\nS1 21\nS3 13\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, driver_inputs()), c.expected) << c.shows;
  }
}

// In the plan the template is driven by the intermediate (driver kind 1)
// over AE's source, and the intermediate is a plain record source with no
// key, which two templates over it share.
TEST(TemplateDrivers, ThePlanNamesTheDrivingIntermediate) {
  auto view = testing::engine_plan_of_text(
      driver_spec("USUBJID, SEQ",
                  "intermediates:\n  - {id: AES, dataset: AE}\n"
                  "rows:\n  - id: first\n    dataset: AES\n    filter: \"AES.AESEQ = 1\"\n"
                  "    derivations: {USUBJID: AES.USUBJID, SEQ: \"1\"}\n"
                  "  - id: later\n    dataset: AES\n    filter: \"AES.AESEQ > 1\"\n"
                  "    derivations: {USUBJID: AES.USUBJID, SEQ: AES.AESEQ}\n"
                  "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
                  "  - {name: SEQ, type: int, derivation: SEQ}\n"),
      driver_inputs());
  ASSERT_TRUE(view.has_value()) << view.error();
  const std::string dump = testing::dump_resolved_plan(view->plan());
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,2) templates [0,2) bindings [0,4) intermediates [0,1) cells @0 derived [] handlers []\n"
            "source 0 (own) fields 3\n"
            "source 1 DM fields 3\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 SEQ kind 1 completion 0 bindings [0,0)\n"
            "template 0 region 0 source 2 driver 1:0 grouping none filter 1:2 name first rows [0,2)\n"
            "template 1 region 0 source 2 driver 1:0 grouping none filter 1:5 name later rows [2,4)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 2 unconvertible -\n"
            "binding 1 stage 0 column 1 SEQ templates [0] origin 0:0:1 root 1 source 2 unconvertible -\n"
            "binding 2 stage 0 column 0 USUBJID templates [1] origin 0:1:0 root 3 source 2 unconvertible -\n"
            "binding 3 stage 0 column 1 SEQ templates [1] origin 0:1:1 root 4 source 2 unconvertible -\n"
            "cells 0 1 2 3\n"
            "node 0 source_field p3 'rows.first.derivations.USUBJID' reads [1:0/0] operands [] handlers []\n"
            "node 1 literal p2 'rows.first.derivations.SEQ' reads [] operands [] handlers []\n"
            "node 2 predicate p9 'rows.first.filter' reads [1:1/0] operands [] handlers []\n"
            "node 3 source_field p3 'rows.later.derivations.USUBJID' reads [1:0/0] operands [] handlers []\n"
            "node 4 source_field p3 'rows.later.derivations.SEQ' reads [1:1/0] operands [] handlers []\n"
            "node 5 predicate p9 'rows.later.filter' reads [1:1/0] operands [] handlers []\n"
            "intermediate 0 AES origin 0 region 0 source 0:2 position 0 key [] nearest - current [] columns [] range - selection - absent - filter - derivations - pair - flag 0 bound yes\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys[1] kind key_column origin 0:0 position 1 warning 0 reads [0:1] nodes []\n"
            "check 2 keys kind keys origin 0:0 position 0 warning 0 reads [0:0 0:1] nodes []\n"
            "keys 0 1\n"
            "order\n")
      << dump;
}

// An intermediate that would hand its template other records than its
// input's (here one carrying a filter) is refused by name rather than
// driven as if it were the input.
TEST(TemplateDrivers, AnIntermediateOfOtherRecordsIsRefused) {
  rows::DatasetDescription description;
  description.base_columns = {{"USUBJID", 0}};
  description.input_columns = {{"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  binder::BoundSource input;
  input.base = binder::SourceBase::Input;
  input.name = "AE";
  binder::BoundSource filtered;
  filtered.base = binder::SourceBase::Named;
  filtered.name = "AE";
  filtered.columns = description.input_columns[0].columns;
  filtered.lookup = binder::IntermediateLookup{};
  filtered.lookup->id = "AES";
  filtered.filtered = true;
  description.bound_sources = {input, filtered};
  description.catalogued_names = {"USUBJID"};
  rows::BoundRowTemplate row;
  row.driver = rows::driver_part::Source{1, 0, rows::driver_part::BaseInput{}};
  description.row_templates.push_back(row);

  auto lowered = lower_dataset_description(
      std::make_shared<const rows::DatasetDescription>(description), {});
  ASSERT_FALSE(lowered.has_value());
  EXPECT_EQ(record_text(lowered.error()),
            "Unsupported(\"intermediate driver outside the plan: 0\")");

  filtered.filtered = false;
  description.bound_sources[1] = filtered;
  EXPECT_TRUE(lower_dataset_description(
                  std::make_shared<const rows::DatasetDescription>(description), {})
                  .has_value());
}

// An intermediate whose records are not an input's own (one appending
// derived fields, one exposing selected columns) drives no template: the
// specification is refused with a finding at the template's dataset naming
// what the intermediate declares, beside a valid template too, and nothing
// runs.
TEST(TemplateDrivers, AnIntermediateOfDerivedRecordsIsReportedAtTheTemplate) {
  struct Case {
    const char* shows;
    const char* intermediate;
    const char* fields;
  };
  const Case cases[] = {
      {"derived fields",
       "  - id: AES\n    dataset: AE\n"
       "    derivations: {SEQ2: {type: int, derivation: \"AE.AESEQ * 2\"}}\n",
       "String(\"derivations\")"},
      {"selected columns", "  - {id: AES, dataset: AE, columns: [USUBJID, AESEQ]}\n",
       "String(\"dataset\")"},
  };
  for (const Case& c : cases) {
    const std::string yaml = driver_spec(
        "USUBJID, SEQ",
        "intermediates:\n" + std::string(c.intermediate) +
            "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID, SEQ: \"0\"}\n"
            "  - id: events\n    dataset: AES\n"
            "    derivations: {USUBJID: AES.USUBJID, SEQ: AES.AESEQ}\n"
            "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
            "  - {name: SEQ, type: int, derivation: SEQ}\n");
    EXPECT_EQ(testing::run_specification_text(yaml, driver_inputs()),
              "refused: analysis: Invalid([Lookup(LookupFinding(Diagnostic { code: "
              "IntermediateDriverInvalid, spec_paths: [\"rows.events.dataset\"], context: "
              "{\"fields\": Array([" +
                  std::string(c.fields) +
                  "]), \"intermediate\": String(\"AES\")}, source_span: None, operand_route: "
                  "None }))])")
        << c.shows;
  }
}

// Declared rows read their driver's own fields by the driver's name, in a
// template and in a column derivation, whole or inside a formula.
TEST(TemplateDrivers, DeclaredRowsReadTheirDriversFields) {
  const std::string yaml = driver_spec(
      "USUBJID",
      "rows:\n  - id: subjects\n    dataset: DM\n    derivations: {USUBJID: DM.USUBJID}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: LO, type: int, derivation: DM.LO}\n"
      "  - {name: NEXT, type: int, derivation: \"DM.LO + DM.AGE\"}\n");
  EXPECT_EQ(testing::run_specification_every_way(yaml, driver_inputs()),
            "USUBJID LO NEXT\nS1 1 35\nS2 2 .\nS3 3 73\nfindings 0\n");
}

// DM and AE with a third input, VS, of weights keyed by USUBJID: S3's and
// S1's, listed in that order; S2 has none.
std::vector<InputRows> weighed_driver_inputs() {
  std::vector<InputRows> inputs = driver_inputs();
  inputs.push_back(InputRows{"VS",
                             {{"WT", ColumnType::Int}, {"USUBJID", ColumnType::Str}},
                             {{driver_number(80), driver_number(60)},
                              {driver_text("S3"), driver_text("S1")}}});
  return inputs;
}

// A template's filter reads another input through its implicit join: VS's
// record whose USUBJID is the row's. It keeps S3 (80) alone: S1 weighs 60
// and S2, with no VS record, reads a missing weight, which no comparison
// keeps. The filter may mix the joined field with the driving record's.
// A read through an implicit join keeps a run whole, in a filter as in a
// column.
TEST(TemplateDrivers, AFilterReadsAnotherInputThroughItsJoin) {
  const auto spec = [](std::string_view filter) {
    return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
           "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
           "  AE: {path: ae.csv, key: [USUBJID, AESEQ]}\n  VS: {path: vs.csv, key: [USUBJID]}\n"
           "base: DM\n"
           "rows:\n  - id: weighed\n    filter: \"" +
           std::string(filter) +
           "\"\n    derivations: {USUBJID: DM.USUBJID}\n"
           "columns:\n  - {name: USUBJID, derivation: USUBJID}\n";
  };
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"the joined field alone", spec("VS.WT > 70"),
       "USUBJID\nS3\nfindings 0\nchunks refused at rows.weighed.filter\n"},
      {"beside the driving record's", spec("VS.WT - DM.AGE > 20"),
       "USUBJID\nS1\nfindings 0\nchunks refused at rows.weighed.filter\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, weighed_driver_inputs()), c.expected)
        << c.shows;
  }
  // VS keyed by SUBJ matches the row's SUBJ, which only a column derives,
  // after the filter has run: the analysis refuses the read at the filter,
  // naming the key.
  const std::string late_key =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  VS: {path: vs.csv, key: [SUBJ]}\n"
      "base: DM\nrows:\n  - id: weighed\n    filter: \"VS.WT > 70\"\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: SUBJ, derivation: DM.USUBJID}\n";
  const std::vector<InputRows> inputs = {
      driver_inputs().front(),
      InputRows{"VS",
                {{"WT", ColumnType::Int}, {"SUBJ", ColumnType::Str}},
                {{driver_number(80)}, {driver_text("S3")}}}};
  EXPECT_EQ(testing::run_specification_every_way(late_key, inputs),
            "refused: analysis: Invalid([Scalar(Diagnostic { code: RowFilterPhaseBoundary, "
            "spec_paths: [\"rows.weighed.filter\"], context: {\"available_phase\": "
            "String(\"column_derivation\"), \"identifier\": String(\"VS.WT\"), \"lookup_match\": "
            "String(\"SUBJ\"), \"required_phase\": String(\"row_filter\"), \"row\": "
            "String(\"weighed\")}, source_span: None, operand_route: None })])");
}

}  // namespace
}  // namespace quelt::resolved
