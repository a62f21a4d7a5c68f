#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/diagnostic/record_text.h"
#include "support/check_results_json.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// A subject-level dataset whose FIRSTDOSE lookup of EX, keyed by the row's
// USUBJID and keeping only real doses, is shaped by `lookup` and read by
// the DOSEDTC column as `read`.
std::string dosing_spec(std::string_view lookup, std::string_view read = "FIRSTDOSE.EXSTDTC") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
         "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    filter: \"EX.EXDOSE > 0\"\n" +
         std::string(lookup) +
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - name: DOSEDTC\n    derivation: " +
         std::string(read) + "\n";
}

// The filter drops S1's and S3's zero doses before matching; the selection
// keeps S1's earliest or latest remaining dose; S3, left without a record,
// takes missing or the declared absent value, counted under the read's
// absent handler; S1's record kept of two counts nothing, the selection
// having chosen it. Every run reads alike whole and in chunks of 1, 3 and
// 10 rows: the lookup reads EX whole in every chunk.
TEST(DeclaredLookups, AKeyedLookupFiltersAndKeepsOneRecordPerRow) {
  struct Case {
    const char* shows;
    std::string yaml;
    const char* expected;
  };
  const Case cases[] = {
      {"keep first by date", dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: first\n"),
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"},
      {"keep last by date, read through a source mapping",
       dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: last\n",
                   "{source: {variable: FIRSTDOSE.EXSTDTC}}"),
       "USUBJID DOSEDTC\nS1 2020-01-05\nS2 2020-02-02\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"},
      {"keep first by descending date, absent value for S3",
       dosing_spec("    order_by: [{variable: EX.EXSTDTC, direction: desc}]\n    keep: first\n    "
                   "absent: NONE\n"),
       "USUBJID DOSEDTC\nS1 2020-01-05\nS2 2020-02-02\nS3 NONE\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

// A lookup that requires a match fails the run at S3's row, which its
// filter leaves without a record; S1 still matching two records with no
// rule to choose one is the other failure a lookup reports. Both name the
// dataset the lookup reads, EX, beside the lookup.
TEST(DeclaredLookups, AnUnmatchedOrAmbiguousRowFailsTheRun) {
  EXPECT_EQ(
      testing::run_specification_every_way(
          dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: first\n    require_match: true\n"),
          testing::dosing_inputs()),
      "failed: intermediates.FIRSTDOSE: lookup FIRSTDOSE finds no record in EX, and "
      "require_match is true at [S3]\nfindings 0\n");
  EXPECT_EQ(testing::run_specification_every_way(dosing_spec(""), testing::dosing_inputs()),
            "failed: intermediates.FIRSTDOSE: lookup FIRSTDOSE finds 2 matching records in EX "
            "and has no rule to choose one at [S1]\nfindings 0\n");
}

// Derived fields widen each record of EX before the lookup selects: DOSE2
// from the record's dose, DOSE3 from DOSE2 and the sequence, DOSE4 without
// a declared type, and the selection may order by a derived field. S1's two
// real doses (EXSEQ 2 on 01-05, EXSEQ 3 on 01-03) tie on DOSE2 and differ on
// DOSE3. Every run reads alike whole and in chunks, as the plain lookup
// does.
TEST(DeclaredLookups, DerivedFieldsAreReadThroughTheLookup) {
  const std::string derivations =
      "    derivations:\n"
      "      DOSE2: {type: int, derivation: \"EX.EXDOSE * 2\"}\n"
      "      DOSE3: {type: int, derivation: \"DOSE2 + EX.EXSEQ\"}\n"
      "      DOSE4: {derivation: \"EX.EXDOSE * 4\"}\n";
  const std::string by_date = "    order_by: [EX.EXSTDTC]\n    keep: first\n";
  const std::string counts = "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n";
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"a derivation of the record's field", dosing_spec(by_date + derivations, "FIRSTDOSE.DOSE2"),
       "USUBJID DOSEDTC\nS1 20\nS2 10\nS3 .\n" + counts},
      {"a derivation of the one before it", dosing_spec(by_date + derivations, "FIRSTDOSE.DOSE3"),
       "USUBJID DOSEDTC\nS1 23\nS2 11\nS3 .\n" + counts},
      {"a derivation without a declared type",
       dosing_spec(by_date + derivations, "FIRSTDOSE.DOSE4"),
       "USUBJID DOSEDTC\nS1 40\nS2 20\nS3 .\n" + counts},
      {"kept by a derived field",
       dosing_spec(
           "    order_by: [{variable: EX.DOSE3, direction: desc}]\n    keep: first\n" + derivations,
           "FIRSTDOSE.EXSTDTC"),
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n" + counts},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

// A typed derived field whose value does not convert to its type takes
// its declared substitute: S1's kept record (EXSEQ 3, dose 10) halves to
// 6.5, which no int holds; S2's (EXSEQ 1, dose 5) to 3. The handler counts
// every record of EX widened with the substitute, selected or not: S1's
// 0.5 and 6.5 and S3's 0.5. The chunks of a chunked run share the first
// one's widened records, so the handler counts them once there too.
TEST(DeclaredLookups, ADerivedFieldTakesItsUnconvertibleSubstitute) {
  const std::string yaml = dosing_spec(
      "    order_by: [EX.EXSTDTC]\n    keep: first\n"
      "    derivations:\n      HALF: {type: int, derivation: \"(EX.EXDOSE + EX.EXSEQ) / 2\", "
      "unconvertible: -1}\n",
      "FIRSTDOSE.HALF");
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "USUBJID DOSEDTC\nS1 -1\nS2 3\nS3 .\n"
            "handler columns.DOSEDTC.derivation.absent 1\n"
            "handler intermediates.FIRSTDOSE.derivations.HALF.unconvertible 3\nfindings 0\n");
}

// A lookup's derivation may read the reading row's record (DM.AGE): each
// row widens the records it matches with its own values. That read names
// a field of DM's table, not a column of the row: AGE sits at DM's field 1
// as DOSEDTC sits at column 1, which once made DOSEDTC read itself. A
// filter may read the reading record too, beside the donor's fields: five
// times the dose must exceed the subject's age, which keeps S1's two real
// doses (50 > 34) and none of S2's (25 < 51) or S3's.
TEST(DeclaredLookups, DerivationsReadTheReadingRecord) {
  const std::string by_date = "    order_by: [EX.EXSTDTC]\n    keep: first\n";
  const std::string counts = "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n";
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"the reading record's field alone",
       dosing_spec(
           by_date + "    derivations:\n      AGE2: {type: int, derivation: \"DM.AGE * 2\"}\n",
           "FIRSTDOSE.AGE2"),
       "USUBJID DOSEDTC\nS1 68\nS2 102\nS3 .\n" + counts},
      {"the reading record beside the donor's record and an earlier derivation",
       dosing_spec(by_date +
                       "    derivations:\n      DOSE2: {type: int, derivation: \"EX.EXDOSE * 2\"}\n"
                       "      MIX: {type: int, derivation: \"DOSE2 + DM.AGE\"}\n",
                   "FIRSTDOSE.MIX"),
       "USUBJID DOSEDTC\nS1 54\nS2 61\nS3 .\n" + counts},
      {"a filter reading the reading record",
       "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
       "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
       "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
       "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
       "    filter: \"EX.EXDOSE * 5 > DM.AGE\"\n" +
           by_date +
           "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
           "  - {name: DOSEDTC, derivation: FIRSTDOSE.EXSTDTC}\n",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 .\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 2\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

// A source of `first_available` may read a lookup's field, through the
// lookup's record matched to the row as a plain read takes it: S3, whose
// zero dose the filter drops, falls through to the next source or to the
// declared substitute. The sources are read in order, so the row's own
// field ahead of the lookup keeps the lookup from being read at all.
TEST(DeclaredLookups, AFirstAvailableSourceReadsTheLookupsRecord) {
  const std::string by_date = "    order_by: [EX.EXSTDTC]\n    keep: first\n";
  // The lookup's read counts S3's missing record under the source's own
  // path; S1's record kept of two is no outcome.
  const std::string lookup_counts =
      "handler columns.DOSEDTC.derivation.first_available.sources[0].absent 1\nfindings 0\n";
  struct Case {
    const char* shows;
    std::string read;
    std::string expected;
  };
  const Case cases[] = {
      {"the lookup, then the row's own field",
       "{first_available: {sources: [FIRSTDOSE.EXSTDTC, DM.USUBJID]}}",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 S3\n" + lookup_counts},
      {"the lookup alone, then the substitute",
       "{first_available: {sources: [FIRSTDOSE.EXSTDTC], missing: NONE}}",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 NONE\n"
       "handler columns.DOSEDTC.derivation.missing 1\n" +
           lookup_counts},
      {"the row's own field first", "{first_available: {sources: [DM.USUBJID, FIRSTDOSE.EXSTDTC]}}",
       "USUBJID DOSEDTC\nS1 S1\nS2 S2\nS3 S3\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(dosing_spec(by_date, c.read),
                                                   testing::dosing_inputs()),
              c.expected)
        << c.shows;
  }
}

// DM and EX with a third input, SC, of the subjects' weights keyed by
// USUBJID: S1 and S3 listed out of order, S2 without a record.
std::vector<InputRows> weighed_dosing_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  std::vector<InputRows> inputs = testing::dosing_inputs();
  inputs.push_back(InputRows{"SC",
                             {{"WT", ColumnType::Int}, {"USUBJID", ColumnType::Str}},
                             {{n(80), n(60)}, {t("S3"), t("S1")}}});
  return inputs;
}

// The FIRSTDOSE lookup of `dosing_spec` with one derivation, DOSEWT, read
// by rows that `rows` declares (none: the implicit rows over DM).
std::string weighed_dosing_spec(std::string_view derivation, std::string_view rows) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\n  SC: {path: sc.csv, key: [USUBJID]}\n"
         "base: DM\n"
         "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    filter: \"EX.EXDOSE > 0\"\n    order_by: [EX.EXSTDTC]\n    keep: first\n"
         "    derivations:\n      DOSEWT: {type: int, derivation: \"" +
         std::string(derivation) + "\"}\n" + std::string(rows) +
         "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
         "  - {name: DOSEWT, type: int, derivation: FIRSTDOSE.DOSEWT}\n";
}

// A lookup's derivation reads the reading row's own record, whichever
// input drives the row: rows driven by SC hand in SC's fields, not DM's at
// the same positions (SC's WT sits where DM's USUBJID does). The rows
// follow SC's records: S3, whose only dose the filter drops, then S1,
// whose kept dose of 10 meets a weight of 60. Every run reads alike whole
// and in chunks. A derivation reading an input that does not drive the
// rows that read the lookup is refused at the derivation.
TEST(DeclaredLookups, DerivationsReadTheRecordOfTheInputDrivingTheRow) {
  const std::string by_sc =
      "rows:\n  - id: weighed\n    dataset: SC\n    derivations: {USUBJID: SC.USUBJID}\n";
  const std::string by_dm =
      "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID}\n";
  const auto unknown = [](const char* identifier) {
    return "refused: analysis: Invalid([Lookup(LookupFinding(Diagnostic { code: "
           "IntermediateDerivationReference, spec_paths: "
           "[\"intermediates.FIRSTDOSE.derivations.DOSEWT\"], context: {\"identifier\": "
           "String(\"" +
           std::string(identifier) +
           "\"), \"intermediate\": String(\"FIRSTDOSE\")}, source_span: None, operand_route: "
           "None }))])";
  };
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"the driving SC record beside the donor's record",
       weighed_dosing_spec("EX.EXDOSE * SC.WT", by_sc),
       "USUBJID DOSEWT\nS3 .\nS1 600\nhandler columns.DOSEWT.derivation.absent 1\nfindings 0\n"},
      {"the driving SC record alone", weighed_dosing_spec("SC.WT + 1", by_sc),
       "USUBJID DOSEWT\nS3 .\nS1 61\nhandler columns.DOSEWT.derivation.absent 1\nfindings 0\n"},
      {"DM's record, which drives no row that reads the lookup",
       weighed_dosing_spec("EX.EXDOSE * DM.AGE", by_sc), unknown("DM.AGE")},
      {"SC's record under rows driven by DM", weighed_dosing_spec("EX.EXDOSE * SC.WT", by_dm),
       unknown("SC.WT")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, weighed_dosing_inputs()), c.expected)
        << c.shows;
  }
}

// Lab results and a reference table of units keyed by test code, each
// with its columns in an order of its own: LBTESTCD is LB's third field and
// REF's second.
std::vector<InputRows> unit_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  return {
      InputRows{"LB",
                {{"LBSEQ", ColumnType::Int}, {"USUBJID", ColumnType::Str},
                 {"LBTESTCD", ColumnType::Str}},
                {{n(1), n(2), n(3)}, {t("S1"), t("S1"), t("S2")}, {t("HGB"), t("ALT"), t("XYZ")}}},
      InputRows{"REF",
                {{"UNIT", ColumnType::Str}, {"LBTESTCD", ColumnType::Str}},
                {{t("g/dL"), t("U/L")}, {t("HGB"), t("ALT")}}},
      InputRows{"DM", {{"USUBJID", ColumnType::Str}}, {{t("S1"), t("S2")}}},
  };
}

std::string unit_spec(std::string_view key) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [LBSEQ]\n"
         "input:\n  LB: {path: lb.csv, key: [LBSEQ]}\n  REF: {path: ref.csv, key: [LBTESTCD]}\n"
         "  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n"
         "intermediates:\n  - id: UNITS\n    dataset: REF\n    key: " +
         std::string(key) +
         "\ncolumns:\n  - {name: LBSEQ, derivation: LB.LBSEQ}\n"
         "  - {name: UNIT, derivation: UNITS.UNIT}\n";
}

// A lookup's key may match a field of the base record that no column of
// the row holds (LB.LBTESTCD): each row is matched on its own record's
// value, read at LB's position of the field, not REF's. A key over another
// input's record is refused at the key's entry, whose path the refusal
// names.
TEST(DeclaredLookups, AKeyMatchesAFieldOfTheBaseRecord) {
  struct Case {
    const char* shows;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"the base record's field", "{LBTESTCD: LB.LBTESTCD}",
       "LBSEQ UNIT\n1 g/dL\n2 U/L\n3 .\nhandler columns.UNIT.derivation.absent 1\nfindings 0\n"
       "chunks refused at keys\n"},
      {"another input's field", "{LBTESTCD: DM.USUBJID}",
       "refused: lowering: Unsupported(\"lookup UNITS key over another record outside the plan: 1 "
       "(at intermediates.UNITS.key)\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(unit_spec(c.key), unit_inputs()), c.expected)
        << c.shows;
  }
}

// A lookup's unique verifications judge the records its filter keeps
// (EXSEQ 2 and 3 of S1, EXSEQ 1 of S2) before any row is built, and leave
// their result among the run's findings: S1's two doses repeat USUBJID and
// EXDOSE 10 (the zero doses the filter drops would repeat EXDOSE 0 as well,
// a second group), and USUBJID with EXSEQ repeats nothing. A repeat fails the
// run once its rows are built, however it is chunked; a warning lets the run
// finish and hands back its finding: one repeated group of two, S1's.
TEST(DeclaredLookups, AVerifiedLookupChecksItsFilteredRecords) {
  struct Case {
    const char* shows;
    const char* verification;
    std::string expected;
  };
  const std::string repeated =
      "failed: failure 20\nhandler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"
      "failing intermediates.FIRSTDOSE.verifications[0].unique 1 of 2\n";
  const Case cases[] = {
      {"no repeat", "[USUBJID, EXSEQ]",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 1\n"},
      {"a repeated subject", "[USUBJID]", repeated},
      {"a repeated dose among the kept records only", "[EXDOSE]", repeated},
      {"a warning", "{columns: [USUBJID], severity: warning}",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 1\n"
       "warning intermediates.FIRSTDOSE.verifications[0].unique 1 of 2 [S1]\n"},
      {"a warning that holds", "{columns: [USUBJID, EXSEQ], severity: warning}",
       "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n"
       "handler columns.DOSEDTC.derivation.absent 1\nfindings 1\n"
       "warning intermediates.FIRSTDOSE.verifications[0].unique 0 of 3\n"},
  };
  for (const Case& c : cases) {
    const std::string yaml =
        dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: first\n    verifications:\n"
                    "      - unique: " +
                    std::string(c.verification) + "\n");
    EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs(),
                                                   testing::execution_result_findings_text),
              c.expected)
        << c.shows;
  }
}

// A lookup that no column reads verifies its records all the same: S1's
// kept doses repeat the subject.
TEST(DeclaredLookups, AnUnreadLookupIsVerifiedAllTheSame) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
      "intermediates:\n  - id: DOSES\n    dataset: EX\n    key: [USUBJID]\n"
      "    filter: \"EX.EXDOSE > 0\"\n    verifications: [{unique: [USUBJID]}]\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs(),
                                                 testing::execution_result_findings_text),
            "failed: failure 20\nfindings 0\n"
            "failing intermediates.DOSES.verifications[0].unique 1 of 2\n");
}

// The run's text, with the diagnostic of a check that ended the run.
std::string lookup_verified_result_text(const EnginePlanView& plan, const ExecutionResult& result) {
  std::string text = testing::execution_result_text(plan, result);
  if (!result.outcome) {
    if (const auto* ended = result.outcome.error().get_if<execution_failure::CheckDiagnostic>()) {
      text += diagnostic_record_text(ended->diagnostic) + "\n";
    }
  }
  return text;
}

// The dataset's verifications read through FIRSTDOSE, bound again against
// the lookup as the analysis planned it: a field the lookup does not offer,
// or does not let be read, refuses its verification, which ends the run
// with that refusal when its turn comes (a chunked run, which the dataset's
// unique check refuses, falls back to the whole run); a field it offers is
// read from the record matched to each output row (S3 has none, so its
// `require` is unknown and fails the assertion).
TEST(DeclaredLookups, DatasetVerificationsReadTheLookupAsPlanned) {
  struct Case {
    const char* shows;
    const char* selection;
    const char* require;
    std::string expected;
  };
  const std::string refused =
      "failed: failure 16\n"
      "handler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"
      "Diagnostic { code: VerificationUnknownReference, spec_paths: "
      "[\"verifications[1].assert.require\"], context: {\"identifier\": String(\"FIRSTDOSE.";
  const Case cases[] = {
      {"a field the lookup does not have", "", "FIRSTDOSE.NOPE > 0",
       refused + "NOPE\")}, source_span: None, operand_route: None }\n"
                 "chunks refused at verifications[0].unique\n"},
      {"a field the lookup's columns leave out", "    columns: [EXSTDTC]\n", "FIRSTDOSE.EXDOSE > 0",
       refused + "EXDOSE\")}, source_span: None, operand_route: None }\n"
                 "chunks refused at verifications[0].unique\n"},
      {"a field the lookup offers", "", "FIRSTDOSE.EXDOSE > 0",
       "failed: failure 20\nhandler columns.DOSEDTC.derivation.absent 1\nfindings 0\n"
       "chunks refused at verifications[0].unique\n"},
  };
  for (const Case& c : cases) {
    const std::string yaml =
        dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: first\n" + std::string(c.selection)) +
        "verifications:\n  - unique: [USUBJID, DOSEDTC]\n  - assert: {require: \"" + c.require +
        "\"}\n";
    EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs(),
                                                   lookup_verified_result_text),
              c.expected)
        << c.shows;
  }
}

// The run's text with one "finding <id> <failures>/<evaluated>" line per
// check result, the keys of its failing rows after it, those a failed
// verification carries included.
std::string lookup_findings_text(const EnginePlanView& plan, const ExecutionResult& result) {
  std::string text = testing::execution_result_text(plan, result);
  CheckResults findings = result.findings;
  if (!result.outcome) {
    if (const auto* failed = result.outcome.error().get_if<execution_failure::Verification>()) {
      findings.insert(findings.end(), failed->results.begin(), failed->results.end());
    }
  }
  for (const CheckResult& finding : findings) {
    text += "finding " + finding.id + " " + std::to_string(finding.failure_count) + "/" +
            std::to_string(finding.evaluated);
    for (const FailingKey& key : finding.failing_keys) {
      for (const OwnedCell& cell : key.key) text += " " + testing::cell_json(cell);
    }
    text += "\n";
  }
  return text;
}

// Dataset verifications whose predicates read FIRSTDOSE's fields, matched
// to each output row by its USUBJID: S1's first real dose is EXSEQ 3
// (10 mg on 2020-01-03), S2's EXSEQ 1 (5 mg), S3 has none, so each of its
// reads is missing; a check reads the record to decide and counts no
// outcome of the lookup. A `when` unknown for S3 leaves it out; a
// `require` unknown for it fails it; a row count's filter keeps the rows
// its lookup read selects. Lookup fields and output columns are read side
// by side, in either order. A check reading a lookup refuses chunked runs,
// which run whole.
TEST(DeclaredLookups, DatasetVerificationsReadTheLookupMatchedToEachRow) {
  struct Case {
    const char* kind;
    const char* verification;
    const char* findings;
  };
  const char* const rows =
      "USUBJID DOSEDTC\nS1 2020-01-03\nS2 2020-02-02\nS3 .\n"
      "handler columns.DOSEDTC.derivation.absent 1\n";
  const Case cases[] = {
      {"assert", "assert: {when: \"FIRSTDOSE.EXSEQ > 0\", require: \"FIRSTDOSE.EXDOSE > 0\"}",
       "findings 1\nfinding verifications[0].assert 0/3\n"},
      {"assert", "assert: {require: \"FIRSTDOSE.EXDOSE >= 10\", severity: warning}",
       "findings 1\n"
       "finding verifications[0].assert 2/3 \"S2\" \"S3\"\n"},
      {"assert",
       "assert: {require: \"FIRSTDOSE.EXSTDTC = DOSEDTC AND USUBJID = FIRSTDOSE.USUBJID\", "
       "severity: warning}",
       "findings 1\nfinding verifications[0].assert 1/3 \"S3\"\n"},
      {"row_count", "row_count: {filter: \"FIRSTDOSE.EXDOSE = 10\", min: 1, max: 1}",
       "findings 1\nfinding verifications[0].row_count 0/1\n"},
      {"row_count",
       "row_count: {filter: \"FIRSTDOSE.EXDOSE < 10 OR USUBJID = 'S3'\", min: 3, severity: "
       "warning}",
       "findings 1\nfinding verifications[0].row_count 1/1\n"},
  };
  // The inputs as given, and with every input's columns in reverse order,
  // so that the key sits first in one run and last in the other.
  std::vector<testing::InputRows> reversed = testing::dosing_inputs();
  for (testing::InputRows& input : reversed) {
    std::reverse(input.fields.begin(), input.fields.end());
    std::reverse(input.columns.begin(), input.columns.end());
  }
  for (const auto& inputs : {testing::dosing_inputs(), reversed}) {
    for (const Case& c : cases) {
      const std::string yaml =
          dosing_spec("    order_by: [EX.EXSTDTC]\n    keep: first\n") + "verifications:\n  - " +
          c.verification + "\n";
      EXPECT_EQ(testing::run_specification_every_way(yaml, inputs, lookup_findings_text),
                std::string(rows) + c.findings + "chunks refused at verifications[0]." + c.kind +
                    "\n")
          << c.verification;
    }
  }
}

// A lookup matched by more than the output row (a key or a filter reading
// the driving record, or derivations handed its fields) cannot be matched
// to a completed output row, and a verification reading it is refused at
// its path.
TEST(DeclaredLookups, AVerificationReadsOnlyLookupsMatchedByTheOutputRow) {
  const std::string by_date = "    order_by: [EX.EXSTDTC]\n    keep: first\n";
  const std::string require = "verifications:\n  - assert: {require: \"FIRSTDOSE.EXDOSE > 0\"}\n";
  const std::string refused = "refused: lowering: Unsupported(\"";
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"a key reading the driving record",
       "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
       "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
       "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
       "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: {USUBJID: DM.USUBJID}\n" +
           by_date +
           "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
           "  - {name: DOSEDTC, derivation: FIRSTDOSE.EXSTDTC}\n" + require,
       refused + "verification read of a lookup matched to more than the output row: 2 (at "
                 "verifications[0].assert)\")"},
      {"a filter reading the driving record",
       "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
       "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
       "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
       "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
       "    filter: \"EX.EXDOSE * 5 > DM.AGE\"\n" +
           by_date +
           "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
           "  - {name: DOSEDTC, derivation: FIRSTDOSE.EXSTDTC}\n" + require,
       refused + "verification read of a lookup matched to more than the output row: 2 (at "
                 "verifications[0].assert)\")"},
      {"derivations reading the driving record",
       dosing_spec(by_date + "    derivations:\n      AGE2: {type: int, derivation: \"DM.AGE * 2\"}\n",
                   "FIRSTDOSE.AGE2") +
           require,
       refused + "verification read of a lookup matched to more than the output row: 2 (at "
                 "verifications[0].assert)\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

}  // namespace
}  // namespace quelt::resolved
