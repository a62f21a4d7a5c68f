// Specification texts whose forms the check admits, checked and run as the
// host calls them: each case answers the same check text and the same output
// whether the run takes the whole table or cuts it into chunks of one and of
// two rows. Refused forms answer their issue, with its place, from the check
// and from the run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/large_blocks.h"
#include "facade/runs/checks.h"
#include "facade/texts/display_text.h"
#include "facade/runs/specification_runs.h"
#include "registry_world.h"
#include "support/public_table_text.h"

namespace quelt {
namespace {

using testing::World;
using testing::public_table_text;

// The issues as "line:column: message [condition, rule]", one a line.
std::string admitted_issues_text(const std::vector<Issue>& issues) {
  std::string text;
  for (const Issue& issue : issues) {
    std::string line = issue_text(issue);
    const std::string file = "/p/spec.yaml:";
    if (line.starts_with(file)) line.erase(0, file.size());
    text += line + "\n";
  }
  return text;
}

World admitted_world(const std::string& spec,
               const std::vector<std::pair<std::string, std::string>>& files) {
  World world;
  world.add("spec.yaml", spec);
  for (const auto& [name, text] : files) world.add(name, text);
  return world;
}

// "ok" or the check's issues.
std::string admitted_check_text(const World& world) {
  auto check = check_specification(world.request());
  if (!check) return "check failed: " + check.error().message;
  const std::vector<Issue> issues = gather_member_issues(*check);
  return issues.empty() ? "ok" : admitted_issues_text(issues);
}

// The output table, or the run's issues.
std::string admitted_run_text(const World& world, HostExecution execution) {
  CallHostContext settings = world.settings();
  settings.execution = execution;
  SpecificationRequest request = world.request();
  request.host = build_host_context(std::move(settings));
  auto outcome = run_specification(request);
  if (!outcome) return "run failed: " + outcome.error().message;
  if (!outcome->issues.empty() || outcome->output_table == nullptr) {
    return admitted_issues_text(outcome->issues);
  }
  return public_table_text(*outcome->output_table);
}

struct AdmittedCase {
  const char* name;
  std::string spec;
  std::vector<std::pair<std::string, std::string>> files;
  // The check's issues ("ok" for none) and the run's output or issues.
  std::string check;
  std::string run;
};

// The case checked once and run whole and in chunks of one and two rows.
void expect_admitted_case(const AdmittedCase& form) {
  SCOPED_TRACE(form.name);
  const World world = admitted_world(form.spec, form.files);
  EXPECT_EQ(admitted_check_text(world), form.check);
  EXPECT_EQ(admitted_run_text(world, HostExecution{0, 0, ExecutionMode::WholeTable}), form.run);
  for (const std::uint64_t rows : {1, 2}) {
    SCOPED_TRACE("chunks of " + std::to_string(rows));
    EXPECT_EQ(admitted_run_text(world, HostExecution{rows, 1, ExecutionMode::ByChunksUnlessPrevented}),
              form.run);
  }
}

constexpr const char* kAdmittedDm =
    "USUBJID,ARM,RFSTDTC\nS1,A,2024-01-10\nS2,B,2024-02-01\nS3,A,2024-03-05\n";
constexpr const char* kAdmittedEx =
    "USUBJID,EXSEQ,EXSTDTC,EXENDTC,EXDOSE\nS1,1,2024-01-05,2024-01-11,10\n"
    "S1,2,2024-01-12,2024-01-19,20\nS1,3,2024-01-20,2024-01-30,30\n"
    "S2,1,2024-02-01,2024-02-03,5\nS3,1,2024-03-01,2024-03-02,7\n";

// The inputs of the admitted ADSL specifications: dm as the base, ex keyed
// by subject.
constexpr const char* kAdmittedInputs =
    "input:\n"
    "  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
    "  ex: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int, EXSTDTC: date, EXENDTC: date, "
    "EXDOSE: int}}\n"
    "base: dm\n";

std::string admitted_adsl(const std::string& columns, const std::string& output,
                          const std::string& intermediates = "") {
  return std::string(testing::kHeader) +
         "domain: ADSL\nkeys: [USUBJID]\n" + kAdmittedInputs +
         intermediates +
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n" +
         columns + "output: {path: adsl.csv, columns: [USUBJID, " + output + "]}\n";
}

// The aggregates' range values, read from the base input's record, from a
// column of the row, qualified and plain.
TEST(AdmittedForms, AggregateRangesReadTheRowOrItsBaseRecord) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const AdmittedCase cases[] = {
      {"a range value read from the base input, qualified",
       admitted_adsl("  - name: NBEF\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, lower: EXSTDTC}, "
            "expr: \"COUNT(ex.EXSEQ)\"}\n"
            "  - name: DOSEA\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, upper: EXSTDTC}, "
            "expr: \"SUM(ex.EXDOSE)\"}\n",
            "NBEF, DOSEA"),
       files, "ok",
       "USUBJID NBEF DOSEA\nS1 1 50\nS2 1 5\nS3 1 .\n"},
      {"a range value of the base input in a source read through the input's join",
       admitted_adsl("  - {name: DOSE, type: int, derivation: {source: {variable: ex.EXDOSE, "
                     "between: {value: dm.RFSTDTC, lower: EXSTDTC, upper: EXENDTC}}}}\n",
                     "DOSE"),
       files, "ok", "USUBJID DOSE\nS1 10\nS2 5\nS3 .\n"},
      {"a range value of the base input in a named lookup",
       admitted_adsl("  - {name: DOSE, type: int, derivation: cur.EXDOSE}\n", "DOSE",
                     "intermediates:\n  - id: cur\n    dataset: ex\n    key: [USUBJID]\n"
                     "    between: {value: dm.RFSTDTC, lower: EXSTDTC, upper: EXENDTC}\n"),
       files, "ok", "USUBJID DOSE\nS1 10\nS2 5\nS3 .\n"},
      {"a range value of the template's driver in a column of declared rows",
       std::string(testing::kHeader) +
           "domain: ADSL\nkeys: [USUBJID]\n"
           "input:\n  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
           "  ex: {path: ex.csv, key: [USUBJID], types: {EXSTDTC: date, EXDOSE: int}}\n"
           "base: dm\n"
           "rows:\n  - id: subjects\n    dataset: dm\n    derivations: {USUBJID: dm.USUBJID}\n"
           "columns:\n  - {name: USUBJID, type: str}\n"
           "  - name: DOSEA\n    type: int\n    derivation:\n"
           "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, upper: EXSTDTC}, "
           "expr: \"SUM(ex.EXDOSE)\"}\n"
           "output: {path: adsl.csv, columns: [USUBJID, DOSEA]}\n",
       files, "ok", "USUBJID DOSEA\nS1 50\nS2 5\nS3 .\n"},
      {"a range value read from a column of the row",
       admitted_adsl("  - {name: RFSTDT, type: date, derivation: dm.RFSTDTC}\n"
            "  - name: NBEF\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: RFSTDT, lower: EXSTDTC}, "
            "expr: \"COUNT(ex.EXSEQ)\"}\n",
            "NBEF"),
       files, "ok", "USUBJID NBEF\nS1 1\nS2 1\nS3 1\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// A field of an input that does not drive the row cannot be the range's
// value: the check refuses it at the value, and the run does the same.
TEST(AdmittedForms, AnAggregateRangeOverAnotherInputIsRefusedAtItsValue) {
  const std::string spec =
      std::string(testing::kHeader) +
      "domain: ADSL\nkeys: [USUBJID]\n"
      "input:\n"
      "  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
      "  ex: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int, EXSTDTC: date}}\n"
      "  sv: {path: sv.csv, key: [USUBJID], types: {SVSTDTC: date}}\n"
      "base: dm\n"
      "columns:\n"
      "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
      "  - name: N\n    type: int\n    derivation:\n"
      "      aggregate: {key: [USUBJID], between: {value: sv.SVSTDTC, lower: EXSTDTC}, "
      "expr: \"COUNT(ex.EXSEQ)\"}\n"
      "output: {path: adsl.csv, columns: [USUBJID, N]}\n";
  const std::string refused =
      "15:45: sv.SVSTDTC is not a known field or reference at "
      "columns.N.derivation.aggregate.between.value [unknown_field, LOOKUP-9]\n";
  expect_admitted_case({"another input's field", spec,
                        {{"dm.csv", kAdmittedDm},
                         {"ex.csv", kAdmittedEx},
                         {"sv.csv", "USUBJID,SVSTDTC\nS1,2024-01-01\n"}},
                        refused, refused});
}

// Refusals that say which rule the text breaks and what it accepts: a root
// filter reads only the base input's records, so another input's column is
// no field it knows, and it is typed over their kinds; a lookup shows only
// its `columns`; and a long form that restates its short form names the
// short form.
TEST(AdmittedForms, RefusalsNameTheRuleAndWhatIsAccepted) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const std::string filtered =
      admitted_adsl("  - {name: ARM, type: str, derivation: dm.ARM}\n", "ARM")
          .insert(std::string(testing::kHeader).size(),
                                          "filter: \"ex.EXDOSE > 5\"\n");
  const std::string root_filter =
      "3:1: ex.EXDOSE is not a known field or reference at filter [unknown_field, NAME-3]\n";
  const std::string long_path =
      std::string(testing::kHeader) +
      "domain: ADSL\nkeys: [USUBJID]\ninput:\n  dm: {path: dm.csv}\nbase: dm\n"
      "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
      "output: {path: adsl.csv, columns: [USUBJID]}\n";
  const std::string long_path_issue =
      "6:3: the long form of path only restates its shorthand dm.csv "
      "[redundant_long_form, SCHEMA-15]\n";
  const std::string long_aggregate = admitted_adsl(
      "  - {name: N, type: int, derivation: {aggregate: {expr: \"COUNT(ex.EXSEQ)\"}}}\n", "N");
  const std::string long_aggregate_issue =
      "11:39: the long form of expr only restates its shorthand COUNT(ex.EXSEQ) "
      "[redundant_long_form, SCHEMA-15]\n";
  const std::string like_filter =
      admitted_adsl("  - {name: ARM, type: str, derivation: dm.ARM}\n", "ARM")
          .insert(std::string(testing::kHeader).size(), "filter: \"dm.RFSTDTC LIKE '2024%'\"\n");
  const std::string like_filter_issue =
      "3:1: filter reads a value of type date, which it does not accept "
      "[incompatible_input_type, FORMULA-5]\n";
  const std::string shown = admitted_adsl(
      "  - {name: D, type: int, derivation: \"LEX.EXSEQ + 1\"}\n", "D",
      "intermediates:\n  - {id: LEX, dataset: ex, key: [USUBJID], order_by: [ex.EXSEQ], keep: last, "
      "columns: [EXDOSE]}\n");
  const std::string shown_issue =
      "13:26: LEX.EXSEQ is not a known field or reference at columns.D.derivation "
      "[unknown_field, LOOKUP-11]\n";
  const AdmittedCase cases[] = {
      {"a root filter over another input", filtered, files, root_filter, root_filter},
      {"a root filter's LIKE over a date", like_filter, files, like_filter_issue, like_filter_issue},
      {"an expression reading a field its lookup's columns leave out", shown, files, shown_issue,
       shown_issue},
      {"an input's long form", long_path, files, long_path_issue, long_path_issue},
      {"an aggregate's long form", long_aggregate, files, long_aggregate_issue,
       long_aggregate_issue},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

constexpr const char* kAdmittedLb =
    "USUBJID,LBSEQ,LBTESTCD,LBSTRESN\nS1,1,HGB,13\nS1,2,ALT,30\nS1,3,HGB,\nS1,4,HGB,14\n"
    "S2,1,HGB,12\n";

std::string admitted_adlb(const std::string& type, const std::string& derivation) {
  return std::string(testing::kHeader) +
         "domain: ADLB\nkeys: [USUBJID, LBSEQ]\n"
         "input:\n  lb: {path: lb.csv, types: {LBSEQ: int, LBSTRESN: float}}\n"
         "base: lb\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
         "  - {name: LBSEQ, type: int, derivation: lb.LBSEQ}\n"
         "  - {name: AVAL, type: float, derivation: lb.LBSTRESN}\n"
         "  - name: W\n    type: " + type + "\n    derivation: " + derivation + "\noutput: {path: adlb.csv, columns: [USUBJID, LBSEQ, W]}\n";
}

// A window reads the fields of the row's own source qualified by its name
// in its group_by, order_by, filter and operands, as it reads the columns
// of the row.
TEST(AdmittedForms, WindowsReadTheRowsOwnSourceQualified) {
  const std::vector<std::pair<std::string, std::string>> files = {{"lb.csv", kAdmittedLb}};
  const AdmittedCase cases[] = {
      {"row_number over a qualified order and filter",
       admitted_adlb("int", "{row_number: {window: {group_by: [lb.USUBJID], order_by: [lb.LBSEQ], "
                     "filter: \"lb.LBTESTCD = 'HGB'\"}}}"),
       files, "ok",
       "USUBJID LBSEQ W\nS1 1 1\nS1 2 .\nS1 3 2\nS1 4 3\nS2 1 1\n"},
      {"row_number over a qualified descending order",
       admitted_adlb("int", "{row_number: {window: {group_by: [USUBJID], "
                     "order_by: [{variable: lb.LBSEQ, direction: desc}]}}}"),
       files, "ok",
       "USUBJID LBSEQ W\nS1 1 4\nS1 2 3\nS1 3 2\nS1 4 1\nS2 1 1\n"},
      {"locf of a qualified source",
       admitted_adlb("float", "{locf: {source: lb.LBSTRESN, window: {group_by: [USUBJID], "
                     "order_by: [lb.LBSEQ], filter: \"lb.LBTESTCD = 'HGB'\"}}}"),
       files, "ok",
       "USUBJID LBSEQ W\nS1 1 13\nS1 2 .\nS1 3 13\nS1 4 14\nS2 1 12\n"},
      {"row_value of a qualified source",
       admitted_adlb("str", "{row_value: {source: lb.LBTESTCD, offset: -1, window: {group_by: [USUBJID], "
                     "order_by: [LBSEQ]}}}"),
       files, "ok",
       "USUBJID LBSEQ W\nS1 1 .\nS1 2 HGB\nS1 3 ALT\nS1 4 HGB\nS2 1 .\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// ADSL over dm and ex with the named intermediates `intermediates`, its
// columns after USUBJID `columns` and output `output` after USUBJID.
std::string admitted_pair_adsl(const std::string& intermediates, const std::string& columns,
                               const std::string& output) {
  return std::string(testing::kHeader) +
         "domain: ADSL\nkeys: [USUBJID]\n" + kAdmittedInputs + "intermediates:\n" +
         intermediates +
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n" +
         columns + "output: {path: adsl.csv, columns: [USUBJID, " + output + "]}\n";
}

// DOSED, dm paired with `right` (ex, or an intermediate over it) on
// `key`, with `more` lines after the key; LAST, each subject's latest pair.
std::string admitted_dosed(const std::string& left, const std::string& right,
                           const std::string& key, const std::string& more = "") {
  return "  - id: DOSED\n    dataset: " + left + "\n    inner_join: " + right + "\n    key: " + key +
         "\n" + more +
         "    derivations:\n"
         "      USUBJID: {type: str, derivation: " + left + ".USUBJID}\n"
         "      DAY: {type: date, derivation: " + right + ".EXSTDTC}\n"
         "      DOSE: {type: int, derivation: " + right + ".EXDOSE}\n"
         "      LOAD: {type: int, derivation: \"DOSE * 2 + " + right + ".EXSEQ\"}\n"
         "  - id: LAST\n    dataset: DOSED\n    key: [USUBJID]\n    order_by: [DOSED.DAY]\n"
         "    keep: last\n";
}

// Pair relations in the forms the check admits, read through a lookup
// over them: S1's three doses (10, 20, 30; the last on 2024-01-20), S2's
// and S3's one each. A side over an intermediate that verifies its records
// is refused at the check, where the run used to refuse it as internal.
TEST(AdmittedForms, PairRelationsRunAsTheCheckAdmitsThem) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const std::string last = "  - {name: LASTDOSE, type: int, derivation: LAST.DOSE}\n"
                           "  - {name: LOAD, type: int, derivation: LAST.LOAD}\n";
  const std::string latest = "USUBJID LASTDOSE LOAD\nS1 30 63\nS2 5 11\nS3 7 15\n";
  const std::string whole_ex = "  - {id: EXS, dataset: ex}\n";
  const AdmittedCase cases[] = {
      {"a listed key", admitted_pair_adsl(admitted_dosed("dm", "ex", "[USUBJID]"), last,
                                          "LASTDOSE, LOAD"),
       files, "ok", latest},
      {"a key mapped to the left side's column",
       admitted_pair_adsl(admitted_dosed("dm", "ex", "{USUBJID: dm.USUBJID}"), last,
                          "LASTDOSE, LOAD"),
       files, "ok", latest},
      {"a filter over the joined records",
       admitted_pair_adsl(admitted_dosed("dm", "ex", "[USUBJID]", "    filter: \"ex.EXDOSE < 25\"\n"),
                          last, "LASTDOSE, LOAD"),
       files, "ok", "USUBJID LASTDOSE LOAD\nS1 20 42\nS2 5 11\nS3 7 15\n"},
      {"exposed columns narrowed and a unique verification",
       admitted_pair_adsl(admitted_dosed("dm", "ex", "[USUBJID]",
                                         "    columns: [USUBJID, DAY, DOSE, LOAD]\n"
                                         "    verifications:\n      - unique: [USUBJID, DAY]\n"),
                          last, "LASTDOSE, LOAD"),
       files, "ok", latest},
      {"the right side an intermediate over the whole input",
       admitted_pair_adsl(whole_ex + admitted_dosed("dm", "EXS", "[USUBJID]"), last,
                          "LASTDOSE, LOAD"),
       files, "ok", latest},
      {"the left side an intermediate over the whole input",
       admitted_pair_adsl("  - {id: DMS, dataset: dm}\n" + admitted_dosed("DMS", "ex", "[USUBJID]"),
                          last, "LASTDOSE, LOAD"),
       files, "ok", latest},
      {"a lookup over the pair with a range over the base input",
       admitted_pair_adsl(admitted_dosed("dm", "ex", "[USUBJID]") +
                              "  - id: CUR\n    dataset: DOSED\n    key: [USUBJID]\n"
                              "    between: {value: dm.RFSTDTC, lower: DAY}\n"
                              "    order_by: [DOSED.DAY]\n    keep: last\n",
                          "  - {name: CURDOSE, type: int, derivation: CUR.DOSE}\n", "CURDOSE"),
       files, "ok", "USUBJID CURDOSE\nS1 10\nS2 5\nS3 7\n"},
      {"a side over an intermediate that verifies its records",
       admitted_pair_adsl("  - {id: EXS, dataset: ex, verifications: [{unique: [USUBJID, EXSEQ]}]}\n" +
                              admitted_dosed("dm", "EXS", "[USUBJID]"),
                          last, "LASTDOSE, LOAD"),
       files,
       "13:5: intermediate EXS drives rows, so it cannot declare verifications "
       "[invalid_intermediate_driver, LOOKUP-27]\n",
       "13:5: intermediate EXS drives rows, so it cannot declare verifications "
       "[invalid_intermediate_driver, LOOKUP-27]\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// ADEX built by the row templates `rows` over DOSED (dm paired with ex, or
// with `left` in place of dm) with `more` lines after the pair's key, and
// the further columns `columns` (their names `output`).
std::string admitted_pair_rows(const std::string& rows, const std::string& columns = "",
                               const std::string& output = "", const std::string& more = "",
                               const std::string& left = "dm") {
  const std::string whole_dm = left == "dm" ? "" : "  - {id: " + left + ", dataset: dm}\n";
  return std::string(testing::kHeader) + "domain: ADEX\nkeys: [USUBJID, DOSE]\n" + kAdmittedInputs +
         "intermediates:\n" + whole_dm + admitted_dosed(left, "ex", "[USUBJID]", more) +
         "  - {id: SUBJ, dataset: dm, key: [USUBJID]}\n" + "rows:\n" + rows +
         "columns:\n  - {name: USUBJID, type: str}\n  - {name: DOSE, type: int}\n" + columns +
         "output: {path: adex.csv, columns: [USUBJID, DOSE" + output + "]}\n";
}

// A template over DOSED's records deriving each dose, with `more` lines.
std::string admitted_per_dose(const std::string& more = "") {
  return "  - id: doses\n    dataset: DOSED\n" + more +
         "    derivations: {USUBJID: DOSED.USUBJID, DOSE: DOSED.DOSE}\n";
}

// A pair relation drives a row template with its own records: one row per
// matching pair (S4, with no dose, has none), read through the pair's name
// by the template's derivations, filter and group keys and by the columns
// the template leaves to the column derivations, beside lookups, windows,
// aggregates and a template over the base input; a window reads the pair's
// fields in the pair's order, not in its left input's. The left input is
// read by its own name only through its key, as any other input is.
TEST(AdmittedForms, PairRelationsDriveRowTemplates) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"dm.csv", std::string(kAdmittedDm) + "S4,B,2024-04-01\n"}, {"ex.csv", kAdmittedEx}};
  const std::string every = "USUBJID DOSE\nS1 10\nS1 20\nS1 30\nS2 5\nS3 7\n";
  const std::string dm_unkeyed =
      "32:28: the lookup of dm has no applicable key (declare `key` on the input) "
      "[no_applicable_keys, LOOKUP-5]\n";
  const std::string pair_unkeyed =
      "35:29: the lookup of DOSED has no applicable key (read it through a named intermediate or "
      "an aggregate with a `key` of its own) [no_applicable_keys, LOOKUP-5]\n";
  const std::string base_record =
      "35:45: dm.RFSTDTC is not a known field or reference at "
      "columns.NBEF.derivation.aggregate.between.value [unknown_field, LOOKUP-9]\n";
  const AdmittedCase cases[] = {
      {"one row per pair", admitted_pair_rows(admitted_per_dose()), files, "ok", every},
      {"the left side an intermediate over the whole input",
       admitted_pair_rows(admitted_per_dose(), "", "", "", "DMS"), files, "ok", every},
      {"the pair's filter and the template's, over a field and a derived column",
       admitted_pair_rows(admitted_per_dose("    filter: \"DOSE < 20 AND DOSED.LOAD > 11\"\n"), "",
                          "", "    filter: \"ex.EXDOSE < 25\"\n"),
       files, "ok", "USUBJID DOSE\nS1 10\nS3 7\n"},
      {"columns over the pair's fields, a lookup, a window and an aggregate",
       admitted_pair_rows(admitted_per_dose(),
                          "  - {name: LOAD, type: int, derivation: DOSED.LOAD}\n"
                          "  - {name: ARM, type: str, derivation: SUBJ.ARM}\n"
                          "  - {name: NTH, type: int, derivation: {row_number: {window: "
                          "{group_by: [USUBJID], order_by: [{variable: DOSE, direction: desc}]}}}}\n"
                          "  - {name: PREV, type: int, derivation: {row_value: {source: DOSED.LOAD, "
                          "offset: -1, window: {group_by: [USUBJID], order_by: [DOSED.DAY]}}}}\n"
                          "  - name: TOT\n    type: int\n    derivation:\n"
                          "      aggregate: {key: [USUBJID], expr: \"SUM(ex.EXDOSE)\"}\n",
                          ", LOAD, ARM, NTH, PREV, TOT"),
       files, "ok",
       "USUBJID DOSE LOAD ARM NTH PREV TOT\nS1 10 21 A 3 . 60\nS1 20 42 A 2 21 60\n"
       "S1 30 63 A 1 42 60\nS2 5 11 B 1 . 5\nS3 7 15 A 1 . 7\n"},
      {"grouped on the pair's field",
       admitted_pair_rows("  - id: subjects\n    dataset: DOSED\n    group_by: [DOSED.USUBJID]\n"
                          "    derivations: {USUBJID: DOSED.USUBJID, DOSE: {aggregate: "
                          "\"SUM(DOSED.DOSE)\"}}\n"),
       files, "ok", "USUBJID DOSE\nS1 60\nS2 5\nS3 7\n"},
      {"beside a template over the base input",
       admitted_pair_rows("  - id: subjects\n    dataset: dm\n"
                          "    derivations: {USUBJID: dm.USUBJID, DOSE: \"0\"}\n" +
                          admitted_per_dose()),
       files, "ok", "USUBJID DOSE\nS1 0\nS2 0\nS3 0\nS4 0\n" + every.substr(13)},
      {"the left input read by its name, without a key",
       admitted_pair_rows(admitted_per_dose(), "  - {name: ARM, type: str, derivation: dm.ARM}\n",
                          ", ARM"),
       files, dm_unkeyed, dm_unkeyed},
      {"an aggregate's range value read from the base input's record",
       admitted_pair_rows(admitted_per_dose(),
                          "  - name: NBEF\n    type: int\n    derivation:\n"
                          "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, "
                          "lower: EXSTDTC}, expr: \"COUNT(ex.EXSEQ)\"}\n",
                          ", NBEF"),
       files, base_record, base_record},
      {"the pair read from the base input's rows",
       admitted_pair_rows("  - id: subjects\n    dataset: dm\n"
                          "    derivations: {USUBJID: dm.USUBJID, DOSE: \"0\"}\n" +
                              admitted_per_dose(),
                          "  - {name: LOAD, type: int, derivation: DOSED.LOAD}\n", ", LOAD"),
       files, pair_unkeyed, pair_unkeyed},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// ADSL built by the row template `rows` over dm and ex (ex keyed by
// USUBJID), `base` its base input, with the template's N and TOT and the
// further columns `columns` (their names `output`).
std::string admitted_grouped(const std::string& base, const std::string& rows,
                             const std::string& columns = "", const std::string& output = "") {
  return std::string(testing::kHeader) +
         "domain: ADSL\nkeys: [USUBJID]\ninput:\n"
         "  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
         "  ex: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int, EXSTDTC: date, EXENDTC: date, "
         "EXDOSE: int}}\n"
         "base: " + base + "\n" + "rows:\n" + rows +
         "columns:\n  - {name: USUBJID, type: str}\n  - {name: N, type: int}\n"
         "  - {name: TOT, type: int}\n" + columns +
         "output: {path: adsl.csv, columns: [USUBJID, N, TOT" + output + "]}\n";
}

// A template of one row per subject over ex, grouped by `group_key`,
// counting and summing each subject's doses, with `more` lines.
std::string admitted_by_subject(const std::string& group_key, const std::string& more = "") {
  return "  - id: subj\n    dataset: ex\n    group_by: [ex.USUBJID]\n" + more +
         "    derivations:\n"
         "      USUBJID: " + group_key + "\n"
         "      N: {aggregate: \"COUNT(ex.EXSEQ)\"}\n"
         "      TOT: {aggregate: \"SUM(ex.EXDOSE)\"}\n";
}

// Grouped row templates in the forms the check admits: S1's three doses
// (60 in all), S2's 5 and S3's 7, with the base input the driver or another
// input, the group key read qualified or plain, a filter over the group's
// answers, and output columns reading the template's values, a lookup, a
// window over the built rows or an aggregate of their own.
TEST(AdmittedForms, GroupedRowTemplatesRunAsTheCheckAdmitsThem) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const std::string every = "USUBJID N TOT\nS1 3 60\nS2 1 5\nS3 1 7\n";
  const AdmittedCase cases[] = {
      {"driven by the base input", admitted_grouped("ex", admitted_by_subject("ex.USUBJID")), files,
       "ok", every},
      {"driven by another input than the base",
       admitted_grouped("dm", admitted_by_subject("ex.USUBJID")), files, "ok", every},
      {"the group key read plain", admitted_grouped("ex", admitted_by_subject("USUBJID")), files,
       "ok", every},
      {"a filter over the group's answers",
       admitted_grouped("ex", admitted_by_subject("ex.USUBJID", "    filter: \"N >= 2\"\n")), files,
       "ok", "USUBJID N TOT\nS1 3 60\n"},
      {"columns over the template's values, a lookup, a window and an aggregate",
       admitted_grouped("ex", admitted_by_subject("ex.USUBJID"),
                        "  - {name: TWICE, type: int, derivation: \"TOT * 2\"}\n"
                        "  - {name: ARM, type: str, derivation: sub.ARM}\n"
                        "  - {name: RANK, type: int, derivation: {row_number: {window: "
                        "{order_by: [{variable: TOT, direction: desc}]}}}}\n"
                        "  - name: MX\n    type: int\n    derivation:\n"
                        "      aggregate: {key: [USUBJID], expr: \"MAX(ex.EXDOSE)\"}\n",
                        ", TWICE, ARM, RANK, MX")
           .insert(std::string(testing::kHeader).size(),
                   "intermediates:\n  - {id: sub, dataset: dm, key: [USUBJID]}\n"),
       files, "ok",
       "USUBJID N TOT TWICE ARM RANK MX\nS1 3 60 120 A 1 30\nS2 1 5 10 B 3 5\n"
       "S3 1 7 14 A 2 7\n"},
      {"a range in a grouped aggregate",
       admitted_grouped("ex", "  - id: subj\n    dataset: ex\n    group_by: [ex.USUBJID]\n"
                              "    derivations:\n      USUBJID: ex.USUBJID\n"
                              "      N: {aggregate: \"COUNT(ex.EXSEQ)\"}\n"
                              "      TOT: {aggregate: {expr: \"SUM(ex.EXDOSE)\", "
                              "between: {value: ex.EXSTDTC, lower: EXSTDTC}}}\n"),
       files,
       "16:49: SUM(ex.EXDOSE) is not allowed here: a grouped row aggregate has no separate right "
       "side [invalid_aggregate_context, LOOKUP-18]\n",
       "16:49: SUM(ex.EXDOSE) is not allowed here: a grouped row aggregate has no separate right "
       "side [invalid_aggregate_context, LOOKUP-18]\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}


// A pair relation holds several records for one subject and no key that
// matches the reading row, so it is read through a lookup over it: a read
// of it by name elsewhere is refused at the check, where the run used to
// refuse it as internal.
TEST(AdmittedForms, APairRelationIsReadOnlyThroughALookupOverIt) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const std::string dosed = admitted_dosed("dm", "ex", "[USUBJID]");
  const auto refused = [](const std::string& place) {
    return place + ": the lookup of DOSED has no applicable key (read it through a named "
                   "intermediate or an aggregate with a `key` of its own) "
                   "[no_applicable_keys, LOOKUP-5]\n";
  };
  const AdmittedCase cases[] = {
      {"a column copying a field of the pair",
       admitted_pair_adsl(dosed, "  - {name: DOSE, type: int, derivation: DOSED.DOSE}\n", "DOSE"),
       files, refused("26:29"), refused("26:29")},
      {"an expression over a field of the pair",
       admitted_pair_adsl(dosed, "  - {name: DOSE, type: int, derivation: \"DOSED.DOSE + 1\"}\n",
                          "DOSE"),
       files, refused("26:29"), refused("26:29")},
      {"a case predicate over a field of the pair",
       admitted_pair_adsl(dosed,
                          "  - name: BIG\n    type: str\n    derivation:\n      case:\n"
                          "        - {when: \"DOSED.DOSE > 5\", then: \"'Y'\"}\n",
                          "BIG"),
       files, refused("30:12"), refused("30:12")},
      {"a row template copying a field of the pair",
       std::string(testing::kHeader) + "domain: ADSL\nkeys: [USUBJID]\n" + kAdmittedInputs +
           "intermediates:\n" + dosed +
           "rows:\n  - id: subjects\n    dataset: dm\n"
           "    derivations: {USUBJID: dm.USUBJID, DOSE: DOSED.DOSE}\n"
           "columns:\n  - {name: USUBJID, type: str}\n  - {name: DOSE, type: int}\n"
           "output: {path: adsl.csv, columns: [USUBJID, DOSE]}\n",
       files, refused("27:40"),
       refused("27:40")},
      // An aggregate reads declared inputs and the row's own driver only.
      {"an aggregate over the pair",
       admitted_pair_adsl(dosed,
                          "  - name: TOT\n    type: int\n    derivation:\n"
                          "      aggregate: {key: [USUBJID], expr: \"SUM(DOSED.DOSE)\"}\n",
                          "TOT"),
       files,
       "29:35: DOSED.DOSE is not a known field or reference at "
       "columns.TOT.derivation.aggregate.expr [unknown_field, NAME-3]\n",
       "29:35: DOSED.DOSE is not a known field or reference at "
       "columns.TOT.derivation.aggregate.expr [unknown_field, NAME-3]\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// A pair relation's key reads its sides' fields as every other read does:
// a field no `types` entry declares is read as text, so check and run
// admit it alike, and refuse it alike where the other side declares
// another type.
TEST(AdmittedForms, APairKeyReadsUndeclaredFieldsAsTheRunDoes) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  // ex2 declares neither USUBJID nor a key; P pairs dm with it and LAST
  // keeps each subject's highest dose.
  const auto paired = [](const std::string& left, const std::string& key) {
    return std::string(testing::kHeader) +
           "domain: ADSL\nkeys: [USUBJID]\ninput:\n"
           "  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
           "  ex: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int}}\n"
           "  ex2: {path: ex.csv, types: {EXDOSE: int}}\n"
           "base: dm\nintermediates:\n"
           "  - id: P\n    dataset: " + left + "\n    inner_join: ex2\n    key: " + key + "\n"
           "    derivations:\n"
           "      USUBJID: {type: str, derivation: " + left + ".USUBJID}\n"
           "      DOSE: {type: int, derivation: ex2.EXDOSE}\n"
           "  - {id: LAST, dataset: P, key: [USUBJID], order_by: [P.DOSE], keep: last}\n"
           "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
           "  - {name: DOSE, type: int, derivation: LAST.DOSE}\n"
           "output: {path: adsl.csv, columns: [USUBJID, DOSE]}\n";
  };
  const std::string last = "USUBJID DOSE\nS1 30\nS2 5\nS3 7\n";
  // LAST reads the refused pair, so its read is reported too.
  const std::string mismatch =
      "14:5: intermediates.P.key reads a value of type str, which it does not accept "
      "[incompatible_input_type, LOOKUP-27]\n"
      "21:29: LAST.DOSE is not a known field or reference at columns.DOSE.derivation.source "
      "[unknown_field, NAME-3]\n";
  const AdmittedCase cases[] = {
      {"a listed key over undeclared fields", paired("dm", "[USUBJID]"), files, "ok", last},
      {"a mapped key over an undeclared right field", paired("dm", "{USUBJID: dm.USUBJID}"),
       files, "ok", last},
      {"an undeclared right field against a declared int",
       paired("ex", "[USUBJID, EXSEQ]"), files, mismatch, mismatch},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

// ADLB over lb with PARAMCD and AVAL, the further columns `columns` and the
// output columns `output` after USUBJID and LBSEQ.
std::string admitted_lab(const std::string& columns, const std::string& output) {
  return std::string(testing::kHeader) +
         "domain: ADLB\nkeys: [USUBJID, LBSEQ]\n"
         "input:\n  lb: {path: lb.csv, types: {LBSEQ: int, LBSTRESN: float}}\nbase: lb\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
         "  - {name: LBSEQ, type: int, derivation: lb.LBSEQ}\n"
         "  - {name: PARAMCD, type: str, derivation: lb.LBTESTCD}\n"
         "  - {name: AVAL, type: float, derivation: lb.LBSTRESN}\n" +
         columns + "output: {path: adlb.csv, columns: [USUBJID, LBSEQ, " + output + "]}\n";
}

// Specifications a new user writes over the admitted forms, with the
// answers worked out by hand from the data: S1's doses 10, 20, 30 from
// 2024-01-05 (day 19727) to 2024-01-30 (19752), S2's 5 on 2024-02-01
// (19754 to 19756), S3's 7 on 2024-03-01 (19783 to 19784); S1's HGB 13,
// missing and 14 and ALT 30, S2's HGB 12. An aggregate over no records is
// missing.
TEST(AdmittedForms, NewSpecificationsRunAsTheirAuthorsWorkedThemOut) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"dm.csv", kAdmittedDm}, {"ex.csv", kAdmittedEx}, {"lb.csv", kAdmittedLb}};
  const AdmittedCase cases[] = {
      {"date, mean and filtered count reductions",
       admitted_adsl("  - name: FDOSDT\n    type: date\n"
                     "    derivation: {aggregate: {key: [USUBJID], expr: \"MIN(ex.EXSTDTC)\"}}\n"
                     "  - name: LDOSDT\n    type: date\n"
                     "    derivation: {aggregate: {key: [USUBJID], expr: \"MAX(ex.EXENDTC)\"}}\n"
                     "  - name: MDOSE\n    type: float\n"
                     "    derivation: {aggregate: {key: [USUBJID], expr: \"MEAN(ex.EXDOSE)\"}}\n"
                     "  - name: NHIGH\n    type: int\n"
                     "    derivation: {aggregate: {key: [USUBJID], filter: \"ex.EXDOSE >= 10\", "
                     "expr: \"COUNT(ex.EXSEQ)\"}}\n",
                     "FDOSDT, LDOSDT, MDOSE, NHIGH"),
       files, "ok",
       "USUBJID FDOSDT LDOSDT MDOSE NHIGH\nS1 19727 19752 20 3\nS2 19754 19756 5 .\n"
       "S3 19783 19784 7 .\n"},
      {"a per-record derivation and an ordered join",
       admitted_adsl("  - name: MX2\n    type: int\n    derivation:\n      aggregate:\n"
                     "        key: [USUBJID]\n"
                     "        derivations: {D2: {type: int, derivation: \"ex.EXDOSE * 2\"}}\n"
                     "        expr: \"MAX(D2)\"\n"
                     "  - name: SEQS\n    type: str\n    derivation:\n"
                     "      aggregate: {key: [USUBJID], expr: \"STR_JOIN(ex.EXSEQ)\", "
                     "order_by: [{variable: ex.EXSEQ, direction: desc}], separator: \"-\"}\n",
                     "MX2, SEQS"),
       files, "ok", "USUBJID MX2 SEQS\nS1 60 3-2-1\nS2 10 1\nS3 14 1\n"},
      {"grouped reductions over the output rows",
       admitted_lab("  - name: MX\n    type: float\n    derivation: {aggregate: {group_by: "
                    "[USUBJID, PARAMCD], expr: \"MAX(AVAL)\"}}\n"
                    "  - name: NHI\n    type: int\n    derivation: {aggregate: {group_by: "
                    "[USUBJID, PARAMCD], filter: \"AVAL > 12\", expr: \"COUNT(AVAL)\"}}\n",
                    "MX, NHI"),
       files, "ok",
       "USUBJID LBSEQ MX NHI\nS1 1 14 2\nS1 2 30 1\nS1 3 14 2\nS1 4 14 2\nS2 1 12 .\n"},
      {"lookups kept by order, by a filter with an absent answer, and by nearness",
       admitted_adsl("  - {name: TOPDOSE, type: int, derivation: TOP.EXDOSE}\n"
                     "  - {name: TOPSEQ, type: int, derivation: TOP.EXSEQ}\n"
                     "  - {name: BIGDOSE, type: int, derivation: BIG.EXDOSE}\n"
                     "  - {name: NEARSEQ, type: int, derivation: NEAR.EXSEQ}\n",
                     "TOPDOSE, TOPSEQ, BIGDOSE, NEARSEQ",
                     "intermediates:\n"
                     "  - {id: TOP, dataset: ex, key: [USUBJID], order_by: [{variable: ex.EXDOSE, "
                     "direction: desc}], keep: first}\n"
                     "  - {id: BIG, dataset: ex, key: [USUBJID], filter: \"ex.EXDOSE > 15\", "
                     "order_by: [ex.EXSEQ], keep: first, absent: -1}\n"
                     "  - id: NEAR\n    dataset: ex\n    key: [USUBJID]\n"
                     "    nearest: {source: EXSTDTC, to: dm.RFSTDTC, unit: day}\n"),
       files, "ok",
       "USUBJID TOPDOSE TOPSEQ BIGDOSE NEARSEQ\nS1 30 3 20 2\nS2 5 1 -1 1\nS3 7 1 -1 1\n"},
      {"a pair filter over both sides read through a lookup",
       admitted_pair_adsl(admitted_dosed("dm", "ex", "[USUBJID]",
                                         "    filter: \"ex.EXSTDTC >= dm.RFSTDTC\"\n"),
                          "  - {name: LASTDOSE, type: int, derivation: LAST.DOSE}\n", "LASTDOSE"),
       files, "ok", "USUBJID LASTDOSE\nS1 30\nS2 5\nS3 .\n"},
      {"a rank over a filtered window and the next row's value",
       admitted_lab("  - name: RK\n    type: int\n    derivation: {rank: {window: {group_by: "
                    "[USUBJID, PARAMCD], order_by: [{variable: AVAL, direction: desc}], "
                    "filter: \"lb.LBSTRESN > 0\"}}}\n"
                    "  - name: NEXTV\n    type: float\n    derivation: {row_value: {source: AVAL, "
                    "offset: 1, window: {group_by: [USUBJID], order_by: [LBSEQ]}}}\n",
                    "RK, NEXTV"),
       files, "ok",
       "USUBJID LBSEQ RK NEXTV\nS1 1 2 30\nS1 2 1 .\nS1 3 . 14\nS1 4 1 .\nS2 1 1 .\n"},
      {"the last earlier value and a dense rank",
       admitted_lab("  - name: PREV\n    type: float\n    derivation: {locf: {source: AVAL, "
                    "include_current: false, window: {group_by: [USUBJID], order_by: [LBSEQ]}}}\n"
                    "  - name: DR\n    type: int\n    derivation: {rank: {method: dense, "
                    "window: {order_by: [USUBJID]}}}\n",
                    "PREV, DR"),
       files, "ok", "USUBJID LBSEQ PREV DR\nS1 1 . 1\nS1 2 13 1\nS1 3 30 1\nS1 4 30 1\nS2 1 . 2\n"},
      {"a window over an aggregate's answers",
       admitted_adsl("  - name: TOT\n    type: int\n"
                     "    derivation: {aggregate: {key: [USUBJID], expr: \"SUM(ex.EXDOSE)\"}}\n"
                     "  - name: RK\n    type: int\n    derivation: {row_number: {window: "
                     "{order_by: [{variable: TOT, direction: desc}]}}}\n",
                     "TOT, RK"),
       files, "ok", "USUBJID TOT RK\nS1 60 1\nS2 5 3\nS3 7 2\n"},
      {"a template grouped on two keys",
       std::string(testing::kHeader) +
           "domain: ADLB\nkeys: [USUBJID, PARAMCD]\n"
           "input:\n  lb: {path: lb.csv, types: {LBSEQ: int, LBSTRESN: float}}\nbase: lb\n"
           "rows:\n  - id: bytest\n    dataset: lb\n    group_by: [lb.USUBJID, lb.LBTESTCD]\n"
           "    derivations:\n      USUBJID: lb.USUBJID\n      PARAMCD: lb.LBTESTCD\n"
           "      N: {aggregate: \"COUNT(lb.LBSTRESN)\"}\n"
           "      MX: {aggregate: \"MAX(lb.LBSTRESN)\"}\n"
           "columns:\n  - {name: USUBJID, type: str}\n  - {name: PARAMCD, type: str}\n"
           "  - {name: N, type: int}\n  - {name: MX, type: float}\n"
           "output: {path: adlb.csv, columns: [USUBJID, PARAMCD, N, MX], "
           "order_by: [USUBJID, PARAMCD]}\n",
       files, "ok", "USUBJID PARAMCD N MX\nS1 ALT 1 30\nS1 HGB 2 14\nS2 HGB 1 12\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

}  // namespace
}  // namespace quelt
