// Specifications that read collected items from an input in the long ODM
// layout run from their file to their output: each odm read finds the one
// record of its item in the row's scope, a row whose scope holds no record
// of the item gets a missing cell, and two records in one scope fail the
// run. The rows of declared templates come out in template order.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/source_decoding/run_source_decoder.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/message_template.h"
#include "core/diagnostic/record_text.h"
#include "core/specification_run/function_binding.h"
#include "core/specification_run/host_execution.h"
#include "support/temp_tree.h"
#include "support/public_table_text.h"

namespace quelt {
namespace {

class NoOdmRunFunctions final : public ActivatedFunctions {
 public:
  const ProjectFunctionBinding* activated_binding(std::uint64_t) const override { return nullptr; }
};

constexpr const char* kOdmHeader =
    "StudyOID,MetaDataVersionOID,SubjectKey,StudyEventOID,StudyEventRepeatKey,FormOID,"
    "FormRepeatKey,ItemGroupOID,ItemGroupRepeatKey,ItemOID,Value\n";

std::string table_text(const PublicTable& table) { return testing::public_table_text(table, ","); }

// The output table, or the diagnostics of a run that failed.
std::string run_output(const testing::TempTree& tree,
                       std::optional<HostExecution> execution = std::nullopt) {
  FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  std::vector<Diagnostic> diagnostics;
  if (const auto* failure = std::get_if<FileEntryFailure>(&outcome)) {
    diagnostics = failure_diagnostics(*failure);
  } else {
    const NoOdmRunFunctions functions;
    EntryRunSettings settings;
    settings.execution = execution;
    EntryRunReport report = run_entry_report(std::get<PreparedEntry>(outcome),
                                             engine_source_decoder(), functions, settings);
    if (report.succeeded && report.output != nullptr) return table_text(*report.output);
    diagnostics = report.diagnostics;
  }
  std::string text = "failed:";
  for (const Diagnostic& diagnostic : diagnostics) {
    text += std::string(" ") + std::string(diagnostic_kind_name(diagnostic.code));
    for (const std::string& path : diagnostic.spec_paths) text += " " + path;
    text += " " + json_object_record_text(diagnostic.context) + ";";
  }
  return text;
}

struct OdmRunCase {
  const char* name;
  std::string spec;
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;
  // What a run that must cut its rows on the first two keys gives, when
  // that is not the output.
  std::optional<std::string> expected_on_two_keys = std::nullopt;
};

// `csv` with the fields of every line in reverse order (no field holds a
// comma or a quote).
std::string reversed_fields(const std::string& csv) {
  std::string reversed;
  std::size_t start = 0;
  while (start < csv.size()) {
    const std::size_t end = csv.find('\n', start);
    const std::string line = csv.substr(start, end - start);
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      fields.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    for (std::size_t at = fields.size(); at-- > 0;) reversed += fields[at] + (at ? "," : "\n");
    start = end == std::string::npos ? csv.size() : end + 1;
  }
  return reversed;
}

std::string odm_spec(const std::string& body) {
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: XX\n" + body;
}

// Two subjects' vital signs: S1 has its pulse and its weight in one record
// of the VS group, S2 only its weight.
const std::string kVitals = std::string(kOdmHeader) +
                            "ST,MDV,S1,SCR,1,VSF,1,VS,1,PULSE,72\n"
                            "ST,MDV,S1,SCR,1,VSF,1,VS,1,WEIGHT,70.5\n"
                            "ST,MDV,S2,SCR,1,VSF,1,VS,1,WEIGHT,81\n";

// Two visits: S1's pulse at both, its height (in a group of its own) at
// screening only, its weight at week 1 only, with no value; S2's pulse at
// screening.
const std::string kVisits = std::string(kOdmHeader) +
                            "ST,MDV,S1,SCR,1,VSF,1,VS,1,PULSE,72\n"
                            "ST,MDV,S1,SCR,1,VSF,1,HT,1,HEIGHT,180\n"
                            "ST,MDV,S1,WK1,1,VSF,1,VS,1,PULSE,75\n"
                            "ST,MDV,S1,WK1,1,VSF,1,VS,1,WEIGHT,\n"
                            "ST,MDV,S2,SCR,1,VSF,1,VS,1,PULSE,64\n";

// A run that must cut its rows on keys the plan cannot cut them on.
constexpr const char* kCutRefusedAt = "failed: ApplicationRejected ";
constexpr const char* kCutRefusal =
    "{\"code\": String(\"partition_global\"), \"step\": String(\"execute\")};";

TEST(OdmItemRun, ItemReadsRunToTheOutputCells) {
  const std::vector<OdmRunCase> cases = {
      // Without declared rows each row is one key of the dataset and reads
      // the items among its key's records: here one per subject and item,
      // so the row of S1's pulse holds no weight record. The keys are plain
      // copies of two coordinates, so the rows cut on both.
      {"rows keyed by subject and item read only their item's record",
       odm_spec("keys: [USUBJID, ITEM]\ninput: {odm: odm.csv}\ncolumns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: ITEM, type: str, derivation: odm.ItemOID}\n"
                "  - {name: PULSE, type: str, derivation: {odm: odm.PULSE}}\n"
                "  - {name: WEIGHT, type: str, derivation: {odm: odm.WEIGHT}}\n"
                "output: {path: out.csv, columns: [USUBJID, ITEM, PULSE, WEIGHT]}\n"),
       {{"odm.csv", kVitals}},
       "USUBJID,ITEM,PULSE,WEIGHT\nS1,PULSE,72,.\nS1,WEIGHT,.,70.5\nS2,WEIGHT,.,81\n"},
      // Grouped on the subject, a row finds the item in any of the
      // subject's records: S1's height sits in another group than its
      // first record; S1's week-1 weight has an empty value.
      {"row templates each read their own item",
       odm_spec("keys: [USUBJID, PARAMCD]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: height\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey, PARAMCD: \"'HEIGHT'\", "
                "AVALC: {odm: odm.HEIGHT}}\n"
                "  - id: weight\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey, PARAMCD: \"'WEIGHT'\", "
                "AVALC: {odm: odm.WEIGHT}}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: PARAMCD, type: str, derivation: \"'X'\"}\n"
                "  - {name: AVALC, type: str, derivation: \"'X'\"}\n"
                "output: {path: out.csv, columns: [USUBJID, PARAMCD, AVALC]}\n"),
       {{"odm.csv", kVisits}},
       "USUBJID,PARAMCD,AVALC\nS1,HEIGHT,180\nS2,HEIGHT,.\nS1,WEIGHT,.\nS2,WEIGHT,.\n",
       // The second key is no copy of a driver field: the rows cannot be cut
       // on it, as no plan's can, and the refusal names the grouping that
       // keeps them together.
       kCutRefusedAt + std::string("rows.height.group_by ") + kCutRefusal},
      // Rows grouped on two coordinates that their keys copy read the item
      // of their visit, and cut on both keys.
      {"rows grouped on two coordinates read their visit's item",
       odm_spec("keys: [USUBJID, VISIT]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: visits\n    group_by: [odm.SubjectKey, odm.StudyEventOID]\n"
                "    derivations: {USUBJID: odm.SubjectKey, VISIT: odm.StudyEventOID, "
                "PULSE: {odm: odm.PULSE}}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: VISIT, type: str, derivation: \"'X'\"}\n"
                "  - {name: PULSE, type: str, derivation: \"'X'\"}\n"
                "output: {path: out.csv, columns: [USUBJID, VISIT, PULSE]}\n"),
       {{"odm.csv", kVisits}},
       "USUBJID,VISIT,PULSE\nS1,SCR,72\nS1,WK1,75\nS2,SCR,64\n"},
      // One column derivation serves a subject template and a visit
      // template: each reads the height in its own scope, so only the
      // screening visit's row finds it.
      {"a shared column derivation reads each template's scope",
       odm_spec("keys: [USUBJID, VISIT]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: subjects\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey, VISIT: \"'ALL'\"}\n"
                "  - id: visits\n    group_by: [odm.SubjectKey, odm.StudyEventOID]\n"
                "    derivations: {USUBJID: odm.SubjectKey, VISIT: odm.StudyEventOID}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: VISIT, type: str, derivation: \"'X'\"}\n"
                "  - {name: HEIGHT, type: str, derivation: {odm: odm.HEIGHT}}\n"
                "output: {path: out.csv, columns: [USUBJID, VISIT, HEIGHT]}\n"),
       {{"odm.csv", kVisits}},
       "USUBJID,VISIT,HEIGHT\nS1,ALL,180\nS2,ALL,.\nS1,SCR,180\nS1,WK1,.\nS2,SCR,.\n",
       kCutRefusedAt + std::string("rows.subjects.group_by ") + kCutRefusal},
      // The event list narrows the subject's pulses to the week-1 one.
      {"an event list narrows the records",
       odm_spec("keys: [USUBJID]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: subjects\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: PULSE, type: str, derivation: {odm: {item: odm.PULSE, event: [WK1]}}}\n"
                "output: {path: out.csv, columns: [USUBJID, PULSE]}\n"),
       {{"odm.csv", kVisits}},
       "USUBJID,PULSE\nS1,75\nS2,.\n"},
      // So does a filter over the input's fields.
      {"a filter narrows the records",
       odm_spec("keys: [USUBJID]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: subjects\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - name: PULSE\n    type: str\n"
                "    derivation: {odm: {item: odm.PULSE, filter: \"odm.StudyEventOID = 'SCR'\"}}\n"
                "output: {path: out.csv, columns: [USUBJID, PULSE]}\n"),
       {{"odm.csv", kVisits}},
       "USUBJID,PULSE\nS1,72\nS2,64\n"},
      // Two pulses in one subject's scope: the run fails at the read.
      {"two records of the item in one scope",
       odm_spec("keys: [USUBJID]\ninput: {odm: odm.csv}\nrows:\n"
                "  - id: subjects\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: PULSE, type: str, derivation: {odm: odm.PULSE}}\n"
                "output: {path: out.csv, columns: [USUBJID, PULSE]}\n"),
       {{"odm.csv", kVisits}},
       "failed: OdmNotUnique columns.PULSE.derivation.odm {\"differ\": Object({\"StudyEventOID\": "
       "Array([String(\"SCR\"), String(\"WK1\")])}), \"item\": String(\"odm.PULSE\"), "
       "\"keys\": Array([Object({\"USUBJID\": String(\"S1\")})]), "
       "\"records\": Number(2), \"repeated\": Bool(false), \"row\": String(\"subjects\"), "
       "\"scope\": Object({\"SubjectKey\": String(\"S1\")})};"},
      // Rows driven by a named ODM input that is not the base read its
      // items.
      {"rows over a named ODM input read its items",
       odm_spec("keys: [USUBJID]\nbase: dm\ninput: {dm: dm.csv, odm: odm.csv}\nrows:\n"
                "  - id: vitals\n    dataset: odm\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey, HEIGHT: {odm: odm.HEIGHT}}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
                "  - {name: HEIGHT, type: str, derivation: \"'X'\"}\n"
                "output: {path: out.csv, columns: [USUBJID, HEIGHT]}\n"),
       {{"odm.csv", kVisits}, {"dm.csv", "USUBJID\nS1\nS2\n"}},
       "USUBJID,HEIGHT\nS1,180\nS2,.\n"},
  };
  for (const OdmRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.write("spec.yaml", c.spec);
    for (const auto& [name, text] : c.files) tree.write(name, text);
    EXPECT_EQ(run_output(tree), c.expected);
    // Cut into chunks of two driver rows by key, the run reads the same
    // items.
    EXPECT_EQ(run_output(tree, HostExecution{1, 2, ExecutionMode::ByChunksUnlessPrevented}),
              c.expected);
    // A run that must cut its rows cuts them where the plan allows, or on
    // the first two keys where the plan can.
    EXPECT_EQ(run_output(tree, HostExecution{1, 0, ExecutionMode::ByChunks}), c.expected);
    EXPECT_EQ(run_output(tree, HostExecution{1, 2, ExecutionMode::ByChunks}),
              c.expected_on_two_keys.value_or(c.expected));
    // With the ODM table's columns in reverse order, unlike the other
    // input's, the reads find the same fields by name.
    testing::TempTree reversed;
    reversed.write("spec.yaml", c.spec);
    for (const auto& [name, text] : c.files) reversed.write(name, reversed_fields(text));
    EXPECT_EQ(run_output(reversed), c.expected);
  }
}

// The messages of a specification that fails before it runs, each after
// its kind and spec paths.
std::string preparation_messages(const testing::TempTree& tree) {
  FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  const auto* failure = std::get_if<FileEntryFailure>(&outcome);
  if (failure == nullptr) return "prepared";
  std::string text;
  for (const Diagnostic& diagnostic : failure_diagnostics(*failure)) {
    text += std::string(diagnostic_kind_name(diagnostic.code));
    for (const std::string& path : diagnostic.spec_paths) text += " " + path;
    text += ": " + diagnostic_message(diagnostic) + "\n";
  }
  return text;
}

// Rows read the items of the ODM input they are read from: an item of
// another ODM input has no record in their scope, and the read is refused
// where it is written.
TEST(OdmItemRun, AnItemOfAnotherOdmInputIsRefused) {
  const struct {
    const char* name;
    std::string spec;
    std::string expected;
  } cases[] = {
      {"a column of rows over the base input",
       odm_spec("keys: [USUBJID, ITEM]\ninput: {odm: odm.csv, lab: lab.csv}\nbase: odm\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: ITEM, type: str, derivation: odm.ItemOID}\n"
                "  - {name: ALB, type: str, derivation: {odm: lab.ALB}}\n"
                "output: {path: out.csv, columns: [USUBJID, ITEM, ALB]}\n"),
       "OdmInvalidContext columns.ALB.derivation.odm: an odm read of lab is not valid in this "
       "column\n"},
      {"a row template over an ODM input",
       odm_spec("keys: [USUBJID]\ninput: {odm: odm.csv, lab: lab.csv}\nbase: odm\nrows:\n"
                "  - id: vitals\n    dataset: odm\n    group_by: [odm.SubjectKey]\n"
                "    derivations: {USUBJID: odm.SubjectKey, ALB: {odm: lab.ALB}}\n"
                "columns:\n"
                "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
                "  - {name: ALB, type: str, derivation: \"'X'\"}\n"
                "output: {path: out.csv, columns: [USUBJID, ALB]}\n"),
       "OdmInvalidContext rows.vitals.derivations.ALB.odm: an odm read of lab is not valid in "
       "this row\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.write("spec.yaml", c.spec);
    tree.write("odm.csv", kVitals);
    tree.write("lab.csv", std::string(kOdmHeader) + "ST,MDV,S1,SCR,1,LBF,1,LB,1,ALB,40\n");
    EXPECT_EQ(preparation_messages(tree), c.expected);
  }
}

}  // namespace
}  // namespace quelt
